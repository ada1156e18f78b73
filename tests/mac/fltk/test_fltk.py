#!/usr/bin/env python3
"""The toolkit this build links is the one the macOS release ships: FLTK from
the tarball bundle/build-macos-dependencies pins, built by scripts/fltk/build
with the options of scripts/fltk/options.cmake (X11 alone here, no Wayland)
and the patches beside it (X11 code alone), and linked into the program
statically."""
import glob
import hashlib
import os
import re
import subprocess
import unittest

from dezez_e2e import cli


def sha256(path):
    with open(path, 'rb') as f:
        return hashlib.sha256(f.read()).hexdigest()


class Toolkit(unittest.TestCase):
    options = None  # set from the command line

    def config(self, *flags):
        return subprocess.run([self.options.fltk_config, *flags], capture_output=True, text=True,
                              check=True).stdout.strip()

    def pinned(self):
        listing = subprocess.run([self.options.deps_script, '--list-sources'], capture_output=True, text=True,
                                 check=True).stdout
        entries = [line.split() for line in listing.splitlines() if line.startswith('fltk')]
        self.assertEqual(len(entries), 1, listing)
        name, digest = entries[0]
        version = re.fullmatch(r'fltk[0-9.]*_(.*)\.orig\.tar\.\w+', name)
        self.assertIsNotNone(version, name)
        return name, digest, version.group(1)

    def test_the_build_links_the_pinned_tarball_built_with_todays_options(self):
        name, digest, version = self.pinned()
        self.assertEqual(self.config('--version'), version)
        prefix = os.path.dirname(os.path.dirname(os.path.realpath(self.options.fltk_config)))
        with open(os.path.join(prefix, '.dezez-build'), encoding='utf-8') as f:
            stamp = f.read().split()
        scripts = os.path.join(self.options.root, 'scripts', 'fltk')
        patches = []
        for patch in sorted(glob.glob(os.path.join(scripts, '*.patch'))):
            patches += ['patch', os.path.basename(patch), sha256(patch)]
        self.assertEqual(stamp, [name, digest, 'options', sha256(os.path.join(scripts, 'options.cmake'))] + patches,
                         'the FLTK in %s is not the pinned one with the current options and patches: '
                         'run scripts/setup' % prefix)

    def test_x11_alone_without_wayland_cairo_or_pango(self):
        include = self.config('--includedir')
        with open(os.path.join(include, 'FL', 'fl_config.h'), encoding='utf-8') as f:
            defined = set(re.findall(r'^#define (\w+) 1$', f.read(), re.M))
        self.assertIn('FLTK_USE_X11', defined)
        self.assertFalse(defined & {'FLTK_USE_WAYLAND', 'FLTK_USE_CAIRO', 'FLTK_HAVE_CAIRO'}, defined)
        libs = self.config('--use-images', '--ldstaticflags')
        self.assertNotRegex(libs, r'wayland|cairo|pango|decor|dbus')
        archive = [word for word in libs.split() if word.endswith('/libfltk.a')]
        self.assertEqual(len(archive), 1, libs)
        symbols = subprocess.run(['nm', '-C', '--defined-only', archive[0]], capture_output=True, text=True,
                                 check=True).stdout
        self.assertIn('Fl_X11_Window_Driver', symbols)
        self.assertNotIn('Fl_Wayland', symbols)

    def test_the_program_holds_fltk_itself(self):
        needed = subprocess.run(['readelf', '-d', self.options.program], capture_output=True, text=True,
                                check=True).stdout
        self.assertNotIn('fltk', needed)
        symbols = subprocess.run(['nm', '-C', self.options.program], capture_output=True, text=True,
                                 check=True).stdout
        self.assertIn('Fl_X11_Window_Driver', symbols)


if __name__ == '__main__':
    cli.main(('fltk-config', 'deps-script', 'root', 'program'), receivers=(Toolkit,))
