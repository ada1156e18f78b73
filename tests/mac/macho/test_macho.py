#!/usr/bin/env python3
"""bundle/check-macho on small Mach-O files built here with clang for an
Apple target and ld64.lld: a bundle that needs only the system and itself
passes; a Homebrew library, a run path outside the bundle, a minimum OS
above the plist's and a second architecture each fail."""
import argparse
import os
import plistlib
import shutil
import subprocess
import sys
import tempfile
import unittest

from apple_build import AppleBuild

HOMEBREW = '/opt/homebrew/opt/libsodium/lib/libsodium.23.dylib'

# name, archs built, their minimum macOS, install name of the helper library,
# run path, --arch given, the line the check must print (None: passes)
CASES = [
    ('system and bundle only', ['arm64'], '11.0', '@rpath/libhelper.dylib', '@executable_path/../Frameworks',
     ['arm64'], None),
    ('older Intel minimum', ['x86_64'], '10.13', '@executable_path/../Frameworks/libhelper.dylib', None,
     ['x86_64'], None),
    ('universal for both', ['arm64', 'x86_64'], '11.0', '@rpath/libhelper.dylib', '@loader_path/../Frameworks',
     ['arm64', 'x86_64'], None),
    ('Homebrew library', ['arm64'], '11.0', HOMEBREW, None, ['arm64'],
     f'Contents/MacOS/Duvudader (arm64): LC_LOAD_DYLIB {HOMEBREW} is outside the system and the bundle'),
    ('run path into Homebrew', ['arm64'], '11.0', '@rpath/libhelper.dylib', '/opt/homebrew/lib', ['arm64'],
     'Contents/MacOS/Duvudader (arm64): LC_RPATH /opt/homebrew/lib is outside the bundle'),
    ('minimum above the plist', ['arm64'], '12.3', '@rpath/libhelper.dylib', '@executable_path/../Frameworks',
     ['arm64'], 'Contents/MacOS/Duvudader (arm64): needs macOS 12.3, above LSMinimumSystemVersion 11.0'),
    ('two architectures in one image', ['arm64', 'x86_64'], '11.0', '@rpath/libhelper.dylib',
     '@executable_path/../Frameworks', ['arm64'],
     'Contents/MacOS/Duvudader: architectures arm64 x86_64, expected arm64'),
    ('wrong architecture', ['x86_64'], '11.0', '@rpath/libhelper.dylib', '@executable_path/../Frameworks',
     ['arm64'], 'Contents/Frameworks/libhelper.dylib: architectures x86_64, expected arm64'),
]


class MachO(unittest.TestCase):
    args = None  # set by main()

    def bundle(self, folder, archs, minimum, install_name, rpath):
        build = AppleBuild(self.args.clang, self.args.lipo, folder)
        app = os.path.join(folder, 'Duvudader.app')
        os.makedirs(os.path.join(app, 'Contents', 'Resources'))
        with open(os.path.join(app, 'Contents', 'Info.plist'), 'wb') as f:
            plistlib.dump({'LSMinimumSystemVersion': '11.0' if minimum != '10.13' else '10.13'}, f)
        helper = build.library(archs, minimum, os.path.join(app, 'Contents', 'Frameworks', 'libhelper.dylib'),
                               install_name)
        build.program(archs, minimum, os.path.join(app, 'Contents', 'MacOS', 'Duvudader'),
                      [helper] + ([f'-Wl,-rpath,{rpath}'] if rpath else []))
        # Not Mach-O, and not taken for one: a Java class file shares the
        # universal magic number.
        with open(os.path.join(app, 'Contents', 'Resources', 'Main.class'), 'wb') as f:
            f.write(b'\xca\xfe\xba\xbe\x00\x00\x00\x3d' + b'\0' * 32)
        return app

    def test_cases(self):
        for name, archs, minimum, install_name, rpath, wanted, expected in CASES:
            with self.subTest(name), tempfile.TemporaryDirectory() as folder:
                app = self.bundle(folder, archs, minimum, install_name, rpath)
                command = [sys.executable, self.args.check, app]
                for arch in wanted:
                    command += ['--arch', arch]
                result = subprocess.run(command, capture_output=True, text=True)
                if expected is None:
                    self.assertEqual((result.returncode, result.stdout), (0, ''))
                else:
                    self.assertEqual(result.returncode, 1, result.stdout)
                    self.assertIn(expected, result.stdout.splitlines())

    def test_a_bundle_without_mach_o_fails(self):
        with tempfile.TemporaryDirectory() as folder:
            app = os.path.join(folder, 'Empty.app')
            os.makedirs(os.path.join(app, 'Contents', 'MacOS'))
            with open(os.path.join(app, 'Contents', 'Info.plist'), 'wb') as f:
                plistlib.dump({'LSMinimumSystemVersion': '11.0'}, f)
            shutil.copy(sys.executable, os.path.join(app, 'Contents', 'MacOS', 'Empty'))  # an ELF file
            result = subprocess.run([sys.executable, self.args.check, app, '--arch', 'arm64'],
                                    capture_output=True, text=True)
            self.assertEqual(result.returncode, 1)
            self.assertIn('no Mach-O file at all', result.stdout)


def main():
    parser = argparse.ArgumentParser()
    for name in ('check', 'clang', 'lipo'):
        parser.add_argument('--' + name, required=True)
    MachO.args, rest = parser.parse_known_args()
    unittest.main(argv=[sys.argv[0], *rest], verbosity=2)


if __name__ == '__main__':
    main()
