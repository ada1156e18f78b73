#!/usr/bin/env python3
"""The macOS files compile for macOS (as far as GNUstep's AppKit shows), and
the check notices a selector AppKit does not have."""
import argparse
import glob
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))


class ObjcSyntax(unittest.TestCase):
    args = None  # set by main()

    def check(self, src, files):
        a = self.args
        return subprocess.run([sys.executable, os.path.join(HERE, 'objc_syntax.py'), '--clang', a.clang,
                               '--appkit', a.appkit, '--fltk', a.fltk, '--src', src, *files],
                              capture_output=True, text=True)

    def test_every_macos_file_compiles(self):
        files = sorted(glob.glob(os.path.join(self.args.src, '**', '*.mm'), recursive=True))
        self.assertGreaterEqual(len(files), 2, 'the macOS files are missing')
        result = self.check(self.args.src, files)
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        self.assertEqual(result.stdout.count(': ok'), len(files), result.stdout)

    def test_a_selector_appkit_lacks_fails(self):
        with tempfile.TemporaryDirectory() as scratch:
            src = os.path.join(scratch, 'src')
            shutil.copytree(self.args.src, src)
            path = os.path.join(src, 'toolkit', 'fltk', 'window_system_cocoa.mm')
            with open(path, encoding='utf-8') as f:
                text = f.read()
            self.assertIn('setCollectionBehavior:', text)
            with open(path, 'w', encoding='utf-8') as f:
                f.write(text.replace('setCollectionBehavior:', 'setCollectionBehaviour:'))
            result = self.check(src, [path])
        self.assertEqual(result.returncode, 1, result.stdout)
        self.assertIn("instance method '-setCollectionBehaviour:' not found", result.stdout)


def main():
    parser = argparse.ArgumentParser()
    for name in ('clang', 'appkit', 'fltk', 'src'):
        parser.add_argument('--' + name, required=True)
    ObjcSyntax.args, rest = parser.parse_known_args()
    unittest.main(argv=[sys.argv[0], *rest], verbosity=2)


if __name__ == '__main__':
    main()
