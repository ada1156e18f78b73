#!/usr/bin/env python3
"""bundle/release-macos against stand-in codesign, xcrun, hdiutil and spctl
that record their command lines, on bundles laid out by bundle/assemble from
small Mach-O files built here for each architecture."""
import argparse
import json
import os
import plistlib
import shutil
import subprocess
import sys
import tempfile
import unittest

from apple_build import AppleBuild

HERE = os.path.dirname(os.path.abspath(__file__))
IDENTITY = 'Developer ID Application: Dezez d.o.o. (TEAM123456)'
PROFILE = 'dezez-notary'
HOMEBREW = '/opt/homebrew/opt/libsodium/lib/libsodium.23.dylib'
# The runtime's files: (path in jre/, kind); modules and release are no Mach-O.
RUNTIME = [('bin/java', 'program'), ('bin/keytool', 'program'), ('lib/jspawnhelper', 'program'),
           ('lib/libjli.dylib', 'library'), ('lib/server/libjvm.dylib', 'library'),
           ('lib/modules', 'data'), ('release', 'data')]
# What the runtime's programs are signed with: HotSpot's code cache (with and
# without MAP_JIT), and libraries signed by others (a smart card's PKCS#11
# module, a JNI library a client unpacks).
JAVA_ENTITLEMENTS = {'com.apple.security.cs.allow-jit': True,
                     'com.apple.security.cs.allow-unsigned-executable-memory': True,
                     'com.apple.security.cs.disable-library-validation': True}


class Release(unittest.TestCase):
    args = None  # set by main()

    def setUp(self):
        self.folder = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, self.folder)
        self.build = AppleBuild(self.args.clang, self.args.lipo, self.folder)
        self.bin = os.path.join(self.folder, 'bin')
        os.makedirs(self.bin)
        for tool in ('codesign', 'xcrun', 'hdiutil', 'spctl'):
            os.symlink(os.path.join(HERE, 'stand_in_tool.py'), os.path.join(self.bin, tool))
        self.log = os.path.join(self.folder, 'tools.log')
        self.out = os.path.join(self.folder, 'dist')

    def bundle(self, arch, program_extra=()):
        """A bundle as bundle/assemble lays it out, with Mach-O files of ARCH."""
        base = os.path.join(self.folder, arch)
        jre = os.path.join(base, 'jre')
        for path, kind in RUNTIME:
            target = os.path.join(jre, path)
            if kind == 'program':
                self.build.program([arch], '11.0', target)
            elif kind == 'library':
                self.build.library([arch], '11.0', target, '@rpath/' + os.path.basename(path))
            else:
                os.makedirs(os.path.dirname(target), exist_ok=True)
                with open(target, 'w', encoding='utf-8') as f:
                    f.write('not code\n')
        program = self.build.program([arch], '11.0', os.path.join(base, 'Duvudader'), program_extra)
        app = os.path.join(base, 'Duvudader.app')
        subprocess.run([self.args.assemble, app, program, 'Duvudader', self.args.plist, self.args.iconset,
                        'Duvudader.icns', jre], check=True)
        return app

    def release(self, *options, env=None):
        environment = dict(os.environ, PATH=self.bin + os.pathsep + os.environ['PATH'], STAND_IN_LOG=self.log,
                           DEZEZ_SIGN_IDENTITY=IDENTITY, DEZEZ_NOTARY_PROFILE=PROFILE)
        for name in ('DEZEZ_PUBLISHER_HOST', 'DEZEZ_PUBLISHER_KEY', 'DEZEZ_VERSION_SIGNATURE', 'DEZEZ_JDK_ARM64',
                     'DEZEZ_JDK_X86_64', 'DEZEZ_MACOS_SOURCES'):
            environment.pop(name, None)
        environment.update(env or {})
        environment = {k: v for k, v in environment.items() if v is not None}
        return subprocess.run([self.args.release, '--out', self.out, *options], env=environment,
                              capture_output=True, text=True)

    def calls(self):
        if not os.path.exists(self.log):
            return []
        with open(self.log, encoding='utf-8') as f:
            return [json.loads(line) for line in f]

    def test_both_architectures_signed_inside_out_packed_notarized_stapled_assessed(self):
        apps = {arch: self.bundle(arch) for arch in ('arm64', 'x86_64')}
        result = self.release('--prebuilt', f'arm64={apps["arm64"]}', '--prebuilt', f'x86_64={apps["x86_64"]}')
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(sorted(os.listdir(self.out)), ['Duvudader-1.0-arm64.dmg', 'Duvudader-1.0-x86_64.dmg',
                                                        'notarization-1.0-arm64.json', 'notarization-1.0-x86_64.json'])
        calls = self.calls()
        dmgs = [c[-1] for c in calls if c[:2] == ['xcrun', 'stapler'] and c[2] == 'staple']
        self.assertEqual([os.path.basename(d) for d in dmgs], ['Duvudader-1.0-arm64.dmg', 'Duvudader-1.0-x86_64.dmg'])
        split = next(i for i, c in enumerate(calls) if 'stage-x86_64' in c[-1])
        for arch, part in (('arm64', calls[:split]), ('x86_64', calls[split:])):
            with self.subTest(arch):
                self.check_one_architecture(arch, part)

    def check_one_architecture(self, arch, calls):
        app = os.path.join(self.out, f'stage-{arch}', 'Duvudader.app')
        dmg = os.path.join(self.out, f'Duvudader-1.0-{arch}.dmg')
        runtime = [os.path.join(app, 'Contents', 'jre', p) for p, kind in RUNTIME if kind != 'data']
        launcher = os.path.join(app, 'Contents', 'MacOS', 'Duvudader')
        signed = [c for c in calls if c[0] == 'codesign' and '--sign' in c and c[-1] != dmg]
        # Inside out: every Mach-O of the runtime once, then the launcher, then the app.
        self.assertEqual(sorted(c[-1] for c in signed[:len(runtime)]), sorted(runtime))
        self.assertEqual([c[-1] for c in signed[len(runtime):]], [launcher, app])
        for c in signed:
            for flag in ('--force', '--timestamp'):
                self.assertIn(flag, c)
            self.assertEqual(c[c.index('--options') + 1], 'runtime', c)
            self.assertEqual(c[c.index('--sign') + 1], IDENTITY, c)
            wants = '/jre/bin/' in c[-1]
            self.assertEqual('--entitlements' in c, wants, c)
            if wants:
                self.assertEqual(c[c.index('--entitlements') + 1], self.args.entitlements)
                with open(self.args.entitlements, 'rb') as f:
                    self.assertEqual(plistlib.load(f), JAVA_ENTITLEMENTS)
        # Then the checks of the signature, the image, notarization, staple, assessment.
        rest = calls[calls.index(signed[-1]) + 1:]
        steps = [c[:2] if c[0] != 'xcrun' else c[:3] for c in rest]
        self.assertEqual(steps, [['codesign', '--verify'], ['hdiutil', 'create'], ['codesign', '--force'],
                                 ['xcrun', 'notarytool', 'submit'], ['xcrun', 'notarytool', 'log'],
                                 ['xcrun', 'stapler', 'staple'],
                                 ['xcrun', 'stapler', 'validate'], ['spctl', '--assess'], ['spctl', '--assess']])
        self.assertEqual(rest[1][rest[1].index('-o') + 1], dmg)
        self.assertEqual(rest[2][-1], dmg)
        self.assertNotIn('--entitlements', rest[2])
        submit = rest[3]
        self.assertEqual((submit[3], submit[submit.index('--keychain-profile') + 1]), (dmg, PROFILE))
        self.assertIn('--wait', submit)
        log = rest[4]
        self.assertEqual((log[3], log[log.index('--keychain-profile') + 1], log[-1]),
                         ('2d4f6a1e-0000-4000-8000-000000000000', PROFILE,
                          os.path.join(self.out, f'notarization-1.0-{arch}.json')))
        self.assertEqual([rest[7][-1], rest[8][-1]], [dmg, app])
        self.assertEqual(rest[7][rest[7].index('--type') + 1], 'open')
        self.assertEqual(rest[8][rest[8].index('--type') + 1], 'execute')

    def test_ad_hoc_signing_for_a_test_run_has_no_timestamp(self):
        app = self.bundle('arm64')
        environment = dict(os.environ, PATH=self.bin + os.pathsep + os.environ['PATH'], STAND_IN_LOG=self.log)
        subprocess.run([self.args.sign, app, '-'], env=environment, check=True)
        signed = [c for c in self.calls() if '--sign' in c]
        self.assertEqual(len(signed), 7)  # five of the runtime, the launcher, the app
        for c in signed:
            self.assertEqual(c[c.index('--sign') + 1], '-')
            self.assertIn('--timestamp=none', c)
            self.assertNotIn('--timestamp', c)

    def test_refusals_before_any_tool_runs(self):
        app = self.bundle('arm64')
        jdk = os.path.join(self.folder, 'jdk')
        os.makedirs(os.path.join(jdk, 'bin'))
        with open(os.path.join(jdk, 'bin', 'jlink'), 'w') as f:
            f.write('#!/bin/sh\nexit 1\n')
        os.chmod(os.path.join(jdk, 'bin', 'jlink'), 0o755)
        cases = [
            ('no identity', {'DEZEZ_SIGN_IDENTITY': None}, ['--prebuilt', f'arm64={app}'], 'DEZEZ_SIGN_IDENTITY is not set'),
            ('empty identity', {'DEZEZ_SIGN_IDENTITY': ''}, ['--prebuilt', f'arm64={app}'], 'DEZEZ_SIGN_IDENTITY is not set'),
            ('no notary profile', {'DEZEZ_NOTARY_PROFILE': None}, ['--prebuilt', f'arm64={app}'],
             'DEZEZ_NOTARY_PROFILE is not set'),
            ('a build without publisher settings', {}, ['--arch', 'arm64'], 'DEZEZ_PUBLISHER_HOST and DEZEZ_PUBLISHER_KEY'),
            ('a build without the JDK', {'DEZEZ_PUBLISHER_HOST': 'www.publisher.hr', 'DEZEZ_PUBLISHER_KEY': 'RWQ'},
             ['--arch', 'x86_64'], 'DEZEZ_JDK_X86_64 must name the x86_64 JDK'),
            ('a build without the libraries\' sources',
             {'DEZEZ_PUBLISHER_HOST': 'www.publisher.hr', 'DEZEZ_PUBLISHER_KEY': 'RWQ', 'DEZEZ_JDK_ARM64': jdk},
             ['--arch', 'arm64'], 'DEZEZ_MACOS_SOURCES must name'),
            ('an unknown architecture', {}, ['--arch', 'ppc'], 'unknown architecture ppc'),
        ]
        for name, env, options, expected in cases:
            with self.subTest(name):
                result = self.release(*options, env=env)
                self.assertEqual(result.returncode, 1, result.stderr)
                self.assertIn(expected, result.stderr)
                self.assertEqual(self.calls(), [])

    def test_a_rejected_notarization_is_neither_stapled_nor_shipped(self):
        app = self.bundle('arm64')
        result = self.release('--arch', 'arm64', '--prebuilt', f'arm64={app}', env={'STAND_IN_NOTARY_STATUS': 'Invalid'})
        self.assertEqual(result.returncode, 1)
        self.assertIn("notarization ended with status 'Invalid'", result.stderr)
        tools = [c[:2] for c in self.calls()]
        self.assertIn(['xcrun', 'notarytool'], tools)
        self.assertNotIn(['xcrun', 'stapler'], tools)
        self.assertNotIn('spctl', [c[0] for c in self.calls()])

    def test_the_notarization_log_is_kept_and_any_issue_in_it_stops_the_release(self):
        app = self.bundle('arm64')
        warning = [{'severity': 'warning', 'path': 'Duvudader-1.0-arm64.dmg/Duvudader.app/Contents/jre/lib/libjli.dylib',
                    'message': 'The signature does not include a secure timestamp.'}]
        cases = [('a warning in an accepted submission', 'Accepted', warning,
                  'warning: Duvudader-1.0-arm64.dmg/Duvudader.app/Contents/jre/lib/libjli.dylib: '
                  'The signature does not include a secure timestamp.'),
                 ('a rejection', 'Invalid', warning, "notarization ended with status 'Invalid'")]
        for name, status, issues, expected in cases:
            with self.subTest(name):
                shutil.rmtree(self.out, ignore_errors=True)
                if os.path.exists(self.log):
                    os.remove(self.log)
                result = self.release('--arch', 'arm64', '--prebuilt', f'arm64={app}',
                                      env={'STAND_IN_NOTARY_STATUS': status, 'STAND_IN_NOTARY_ISSUES': json.dumps(issues)})
                self.assertEqual(result.returncode, 1, result.stderr)
                self.assertIn(expected, result.stderr)
                with open(os.path.join(self.out, 'notarization-1.0-arm64.json'), encoding='utf-8') as f:
                    self.assertEqual(json.load(f)['issues'], issues)
                self.assertNotIn(['xcrun', 'stapler'], [c[:2] for c in self.calls()])

    def test_a_homebrew_library_stops_the_release_before_signing(self):
        library = self.build.library(['arm64'], '11.0', os.path.join(self.folder, 'libsodium.dylib'), HOMEBREW)
        app = self.bundle('arm64', [library])
        result = self.release('--arch', 'arm64', '--prebuilt', f'arm64={app}')
        self.assertEqual(result.returncode, 1)
        self.assertIn(f'LC_LOAD_DYLIB {HOMEBREW} is outside the system and the bundle', result.stdout)
        self.assertEqual(self.calls(), [])


def main():
    parser = argparse.ArgumentParser()
    for name in ('release', 'sign', 'assemble', 'plist', 'iconset', 'entitlements', 'clang', 'lipo'):
        parser.add_argument('--' + name, required=True)
    Release.args, rest = parser.parse_known_args()
    unittest.main(argv=[sys.argv[0], *rest], verbosity=2)


if __name__ == '__main__':
    main()
