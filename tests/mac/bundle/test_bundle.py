#!/usr/bin/env python3
"""The bundle as bundle/assemble lays it out: its Info.plist keys and its icon
slots pass bundle/check-bundle, and each fault the check exists for fails it."""
import argparse
import os
import plistlib
import shutil
import struct
import subprocess
import sys
import tempfile
import unittest


def icon_entries(path):
    with open(path, 'rb') as f:
        data = f.read()
    entries, pos = [], 8
    while pos < len(data):
        length = struct.unpack('>I', data[pos + 4:pos + 8])[0]
        entries.append((data[pos:pos + 4], data[pos + 8:pos + length]))
        pos += length
    return entries


def write_icon(path, entries):
    body = b''.join(kind + struct.pack('>I', 8 + len(png)) + png for kind, png in entries)
    with open(path, 'wb') as f:
        f.write(b'icns' + struct.pack('>I', 8 + len(body)) + body)


def edit_plist(app, change):
    path = os.path.join(app, 'Contents', 'Info.plist')
    with open(path, 'rb') as f:
        plist = plistlib.load(f)
    change(plist)
    with open(path, 'wb') as f:
        plistlib.dump(plist, f)


def edit_icon(app, change):
    path = os.path.join(app, 'Contents', 'Resources', 'Duvudader.icns')
    write_icon(path, change(icon_entries(path)))


def png_of(entries, kind):
    return next(png for k, png in entries if k == kind)


# name, change to the assembled bundle, the line the check must print
FAULTS = [
    ('no category', lambda app: edit_plist(app, lambda p: p.pop('LSApplicationCategoryType')),
     'Info.plist: LSApplicationCategoryType missing (expected "public.app-category.business")'),
    ('minimum below the deployment target', lambda app: edit_plist(app, lambda p: p.update(LSMinimumSystemVersion='10.13')),
     "Info.plist: LSMinimumSystemVersion is '10.13', expected the deployment target '{minimum}'"),
    ('a second name', lambda app: edit_plist(app, lambda p: p.update(CFBundleDisplayName='Duvudader')),
     "Info.plist: CFBundleDisplayName 'Duvudader' differs from CFBundleName 'Dezez'"),
    ('empty copyright', lambda app: edit_plist(app, lambda p: p.update(NSHumanReadableCopyright=' ')),
     "Info.plist: NSHumanReadableCopyright is ' ', expected a copyright line"),
    ('executable missing', lambda app: os.remove(os.path.join(app, 'Contents', 'MacOS', 'Duvudader')),
     'Contents/MacOS/Duvudader: no executable of that name'),
    ('no 1024 px slot', lambda app: edit_icon(app, lambda e: [x for x in e if x[0] != b'ic10']),
     'Duvudader.icns: slot ic10 (1024 px) missing'),
    ('16 px image in the 16@2x slot', lambda app: edit_icon(
        app, lambda e: [(k, png_of(e, b'icp4') if k == b'ic11' else p) for k, p in e]),
     'Duvudader.icns: entry ic11 is 16x16, expected 32x32'),
    ('the three 1x images of old', lambda app: edit_icon(
        app, lambda e: [x for x in e if x[0] in (b'icp4', b'icp5', b'ic07')]),
     'Duvudader.icns: slot ic11 (32 px) missing'),
    ('a slot twice', lambda app: edit_icon(app, lambda e: e + [e[0]]),
     'Duvudader.icns: entry icp4 twice'),
]


class Bundle(unittest.TestCase):
    args = None  # set by main()

    def assemble(self, folder, iconset=None):
        a = self.args
        jre = os.path.join(folder, 'jre')
        os.makedirs(os.path.join(jre, 'bin'))
        shutil.copy(a.java, os.path.join(jre, 'bin', 'java'))
        app = os.path.join(folder, 'Duvudader.app')
        result = subprocess.run([a.assemble, app, a.program, 'Duvudader', a.plist, iconset or a.iconset,
                                 'Duvudader.icns', jre], capture_output=True, text=True)
        return app, result

    def check(self, app):
        return subprocess.run([sys.executable, self.args.check, app, '--minimum-os', self.args.minimum_os],
                              capture_output=True, text=True)

    def test_assembled_bundle_passes(self):
        with tempfile.TemporaryDirectory() as folder:
            app, made = self.assemble(folder)
            self.assertEqual(made.returncode, 0, made.stderr)
            result = self.check(app)
            self.assertEqual((result.returncode, result.stdout), (0, ''))
            kinds = [k for k, _ in icon_entries(os.path.join(app, 'Contents', 'Resources', 'Duvudader.icns'))]
            self.assertEqual(len(kinds), 10)

    def test_faults_fail_the_check(self):
        with tempfile.TemporaryDirectory() as folder:
            good, made = self.assemble(folder)
            self.assertEqual(made.returncode, 0, made.stderr)
            for name, change, expected in FAULTS:
                with self.subTest(name):
                    app = os.path.join(folder, name.replace(' ', '_') + '.app')
                    shutil.copytree(good, app, symlinks=True)
                    change(app)
                    result = self.check(app)
                    self.assertEqual(result.returncode, 1, result.stdout)
                    self.assertIn(expected.format(minimum=self.args.minimum_os), result.stdout.splitlines())

    def test_an_image_of_the_wrong_size_stops_assembly(self):
        with tempfile.TemporaryDirectory() as folder:
            iconset = os.path.join(folder, 'icons.iconset')
            shutil.copytree(self.args.iconset, iconset)
            shutil.copy(os.path.join(iconset, 'icon_16x16.png'), os.path.join(iconset, 'icon_512x512@2x.png'))
            app, made = self.assemble(folder, iconset)
            self.assertNotEqual(made.returncode, 0)
            self.assertIn('icon_512x512@2x.png must be a 1024x1024 PNG, is 16x16', made.stderr)
            self.assertFalse(os.path.exists(app))


def main():
    parser = argparse.ArgumentParser()
    for name in ('assemble', 'check', 'program', 'plist', 'iconset', 'java', 'minimum-os'):
        parser.add_argument('--' + name, required=True)
    Bundle.args, rest = parser.parse_known_args()
    unittest.main(argv=[sys.argv[0], *rest], verbosity=2)


if __name__ == '__main__':
    main()
