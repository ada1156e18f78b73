"""The command line of an end-to-end test module.

    cli.main(required=('launcher', 'java'), optional=('shots',), receivers=(MyCase,))

Each module names the options it needs. The parsed values reach the classes
that use them as their `options` attribute, so nothing lives in a
module-level global; the remaining arguments (case names) go to unittest.
"""
import argparse
import sys
import unittest


def main(required, optional=(), receivers=()):
    parser = argparse.ArgumentParser()
    for name in required:
        parser.add_argument('--' + name, required=True)
    for name in optional:
        parser.add_argument('--' + name)
    options, rest = parser.parse_known_args()
    for receiver in receivers:
        receiver.options = options
    unittest.main(module='__main__', argv=[sys.argv[0], *rest], verbosity=2)
