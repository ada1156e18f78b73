"""The test case classes of a test module, one name a line, as unittest finds
them there (every TestCase class in the module's namespace that has a test
method). CMake's dezez_add_python_classes makes one CTest test of each, so a
class is named once, in its module, and a new one cannot be left out.

    python3 -m dezez_e2e.case_classes [--subclasses-of NAME | --not-subclasses-of NAME] MODULE.py

The module is imported, not run: its `if __name__ == '__main__'` part stays
out. A module that cannot be imported fails this, and so the configure step.
"""
import argparse
import importlib.util
import os
import sys
import unittest


def case_classes(path):
    """(name in the module, class) for each class unittest would run."""
    name = '_cases_of_' + os.path.splitext(os.path.basename(path))[0]
    spec = importlib.util.spec_from_file_location(name, path)
    module = importlib.util.module_from_spec(spec)
    sys.path.insert(0, os.path.dirname(os.path.abspath(path)))  # as when it runs as a script
    spec.loader.exec_module(module)
    loader = unittest.TestLoader()
    return [(n, c) for n, c in vars(module).items()
            if isinstance(c, type) and issubclass(c, unittest.TestCase) and loader.getTestCaseNames(c)]


def derives_from(cls, base):
    return any(b.__name__ == base for b in cls.__mro__)


def main():
    parser = argparse.ArgumentParser()
    which = parser.add_mutually_exclusive_group()
    which.add_argument('--subclasses-of', metavar='NAME')
    which.add_argument('--not-subclasses-of', metavar='NAME')
    parser.add_argument('module')
    args = parser.parse_args()
    for name, cls in case_classes(args.module):
        if args.subclasses_of and not derives_from(cls, args.subclasses_of):
            continue
        if args.not_subclasses_of and derives_from(cls, args.not_subclasses_of):
            continue
        print(name)


if __name__ == '__main__':
    main()
