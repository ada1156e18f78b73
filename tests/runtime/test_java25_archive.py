#!/usr/bin/env python3
"""The client's class archive on a Java 25 runtime, with the real
launcher: a Debian root of a suite that has JDK 25 (its binaries need that
suite's C library) with the launcher's libraries, a runtime linked in there
from its JDK by bundle/link-runtime, and the test's X server's socket bound
in. The root and the runtime are made once and kept in the user's cache
folder (~/.cache/dezez/debian-root), keyed by what makes them
(dezez_e2e.debian_root).

    test_java25_archive.py --launcher PROGRAM --client-jar JAR --link-runtime SCRIPT
                      --make-root SCRIPT --modules LIST --publisher HOST
                      [--locales LIST --jre-options OPTIONS] [unittest args]
"""
import os
import re
import shutil
import signal
import stat
import subprocess
import tempfile
import unittest

from dezez_e2e import cli
from dezez_e2e import debian_root as dr
from dezez_e2e import publisher as ph
from dezez_e2e import x11 as xh

SUITE, JDK, PACKAGES = dr.JDK25_SUITE, dr.JDK25, dr.JDK25_PACKAGES
LAUNCHER_TIMEOUT_S = 240
CLIENT_TIMEOUT_S = 120
# The archive is written as the client ends; a loaded machine takes long
# over it.
ARCHIVE_TIMEOUT_S = 300
CLIENT_LIFETIME_MS = 1500
DEMO_KEY = os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', '..', 'demo', 'keys', 'demo.key')
NGINX_TEMPLATE = os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', '..', 'demo', 'publisher', 'nginx.conf.in')
# The first bytes of a complete archive: HotSpot's dynamic archive magic,
# little-endian.
DYNAMIC_ARCHIVE_MAGIC = b'\xa8\xab\x0b\xf0'
# What the runtime would say about an archive it refuses or makes.
ARCHIVE_TALK = re.compile(r'cds|shar|archive|aot|\[warning|\[error', re.IGNORECASE)
LOAD_LINE = re.compile(r'\[class,load\] (\S+) source: (.*)$')


class Java25ClassArchive(unittest.TestCase):
    """The real launcher with a real Java 25 runtime and the demo client: the
    first start of a package has the runtime make a dynamic archive of the
    client's classes when the client ends, in the per-user folder under the
    package's name; later starts take the client's classes from it; a
    changed package, or an archive the runtime refuses, costs the client
    nothing: it starts, nobody is told, and the archive is made again. An
    ahead-of-time cache that an earlier launcher had the runtime make under
    the same name is made again as a dynamic archive."""
    options = None  # set by cli.main

    @classmethod
    def setUpClass(cls):
        o = cls.options
        # The build's module list as it is: link-runtime leaves out
        # jdk.random, which Java 23 moved into java.base, and says so.
        cls.jdk = dr.LinkedRoot(SUITE, PACKAGES, o.make_root, JDK, o.link_runtime, o.client_jar, o.modules,
                                o.locales, o.jre_options, o.publisher).make()
        print(f'root and runtime ready in {cls.jdk.root_seconds:.0f} s: {cls.jdk.folder}', flush=True)

    def test_the_builds_module_list_links_on_java_25(self):
        """The build's own list, with jdk.random, which Java 23 moved into
        java.base: linked without it, and without the debug files of the
        JDK's native libraries."""
        self.assertIn('jdk.random', self.options.modules.split(','))
        with open(os.path.join(self.jdk.root + self.jdk.jre, 'release')) as f:
            modules = next(line for line in f if line.startswith('MODULES=')).split('"')[1].split()
        self.assertIn('java.desktop', modules)
        self.assertNotIn('jdk.random', modules)
        debug = [os.path.join(d, n) for d, _, names in os.walk(self.jdk.root + self.jdk.jre)
                 for n in names if n.endswith('.debuginfo')]
        self.assertEqual(debug, [])

    def test_made_at_the_first_start_used_after_and_never_in_the_way(self):
        root = self.jdk.root
        with tempfile.TemporaryDirectory(prefix='dezez-java25-archive-') as tmp, xh.XServer(1024, 768) as x:
            ph.open_tree(tmp)
            site = ph.Site(os.path.join(tmp, 'site'), DEMO_KEY)
            name = 'dezez-client-java25.jar'
            site.publish(name, dr.read_bytes(self.options.client_jar))
            launcher = xh.bundle_with_runtime(os.path.join(tmp, 'bundle'), self.options.launcher,
                                              self.jdk.jre).executable
            home = os.path.join(tmp, 'home')
            os.makedirs(home)
            folder = os.path.join(home, 'Dezez')
            package = os.path.join(folder, name)
            env = xh.env_without_java_options(x, home)
            # The launcher and its client in the root, with the test's folder
            # and the X server's socket at their own paths; nginx outside it.
            setup = dr.mount_setup(root, tmp)
            with ph.Namespace(mount_setup=setup) as ns, \
                    ph.Nginx(ns, os.path.join(tmp, 'nginx'), site.root, *ph.publisher_address(self.options.publisher),
                             NGINX_TEMPLATE):
                def start(what, extra_env=None):
                    """One start; the client it started, still running: (pid, its JDK_JAVA_OPTIONS, out, err)."""
                    out, err = os.path.join(tmp, what + '.out'), os.path.join(tmp, what + '.err')
                    with open(out, 'wb') as o, open(err, 'wb') as e:
                        r = subprocess.run(ns.wrap(['chroot', root, launcher]), env=dict(env, **(extra_env or {})),
                                           stdin=subprocess.DEVNULL, stdout=o, stderr=e, timeout=LAUNCHER_TIMEOUT_S)
                    # A message box would wait for the user: a launcher that
                    # ended by itself showed none.
                    self.assertEqual(r.returncode, 0, what)
                    pid, options = ph.running_client(package, x, CLIENT_TIMEOUT_S)
                    self.assertTrue(pid, f'{what}: {options}')
                    return pid, options, out, err

                def end(pid, what):
                    """Ends the client as a session's end does; waits until
                    it is gone, its archive written."""
                    os.kill(pid, signal.SIGTERM)
                    self.assertTrue(xh.wait_until(lambda: ph.processes_with(package.encode()) == {},
                                                  ARCHIVE_TIMEOUT_S, 0.2), f'{what}: the client did not end')

                def said_nothing(out, err, what):
                    for path in (out, err):
                        with open(path, errors='replace') as f:
                            lines = [line for line in f if not line.startswith(('NOTE: Picked up JDK_JAVA_OPTIONS:',
                                                                               'Picked up JAVA_TOOL_OPTIONS:'))]
                        self.assertEqual([line for line in lines if ARCHIVE_TALK.search(line)], [], f'{what}: {path}')

                def caches():
                    """What the runtime and the launcher keep of the package's archive."""
                    return sorted(n for n in os.listdir(folder) if n.startswith(name + '.') and n != name + '.minisig')

                def made(what):
                    """The archive after a start that made it: complete, nothing else left."""
                    self.assertTrue(os.path.isfile(cache), f'{what}: no archive; the folder holds {caches()}')
                    with open(cache, 'rb') as f:
                        self.assertEqual(f.read(4), DYNAMIC_ARCHIVE_MAGIC, what)
                    self.assertEqual(caches(), [os.path.basename(cache)], f'{what}: what else is left')

                def mapped(what):
                    """A start that maps the archive; whether the client took its
                    own classes from it, in the runtime's own words (its class
                    loading log, asked for in the test's environment only)."""
                    classes = os.path.join(tmp, what.replace(' ', '-') + '.classes')  # one word of the variable
                    pid, options, out, err = start(what, {'JAVA_TOOL_OPTIONS': f'-Xlog:class+load=info:file={classes}'})
                    self.assertEqual(options, f'-XX:SharedArchiveFile={cache} -Xlog:cds*=off '
                                              f'\'-Xlog:cds=error:file="{refusal_log}":none:filecount=0\'', what)
                    self.assertEqual(stat.S_IMODE(os.stat(cache).st_mode), 0o600, what)
                    end(pid, what)
                    said_nothing(out, err, what)
                    with open(classes) as f:
                        sources = dict(m.groups() for m in map(LOAD_LINE.search, f) if m)
                    return sources.get('hr.dezez.democlient.Main')

                def used(what):
                    # The top layer of the archives mapped: the client's own.
                    self.assertEqual(mapped(what), 'shared objects file (top)', f'{what}: the client\'s class')
                    self.assertEqual(os.path.getsize(refusal_log), 0, f'{what}: the runtime refused the archive')

                def refused(what):
                    """A start with an archive the runtime refuses: the client
                    starts from its jar, silently; the runtime's log says why."""
                    source = mapped(what)
                    self.assertTrue(source and source.startswith('file:'), f'{what}: the client\'s class from {source}')
                    with open(refusal_log) as f:
                        self.assertIn('dynamic archive', f.read(), f'{what}: the refusal log')

                def made_anew(what):
                    """A start that makes the archive (again): the client starts, silently."""
                    pid, options, out, err = start(what)
                    self.assertEqual(options, f'-XX:ArchiveClassesAtExit={cache} -Xlog:cds*=off', what)
                    self.assertEqual([n for n in caches() if n.endswith('.jsa')], [],
                                     f'{what}: made or left before the client ended')
                    end(pid, what)
                    made(what)
                    said_nothing(out, err, what)

                # The first start: the runtime is asked to make the archive.
                pid, options, out, err = start('first')
                m = re.fullmatch(r'-XX:ArchiveClassesAtExit=(\S+) -Xlog:cds\*=off', options)
                self.assertTrue(m, options)
                cache = m.group(1)
                refusal_log = cache[:-len('.jsa')] + '.log.jsa'
                self.assertEqual(os.path.dirname(cache), folder)
                self.assertFalse(os.path.exists(cache), 'made before the client ended')
                end(pid, 'first')
                made('first')
                said_nothing(out, err, 'first')

                used('later')

                # The package changed (as the runtime sees it: its time).
                os.utime(package)
                made_anew('changed package')
                used('after the change')

                # An archive cut short, as a full disk would leave it: the
                # runtime refuses it once, and the next start makes it anew.
                with open(cache, 'r+b') as f:
                    f.truncate(os.path.getsize(cache) // 2)
                refused('truncated archive')
                made_anew('after the truncated archive')
                used('after the truncated archive was made anew')

                # What another runtime made (the root's JDK itself, for the
                # same package) under this one's name: its dynamic archive,
                # refused at the start, and its ahead-of-time cache, as an
                # earlier launcher had Java 25 make, never even offered.
                def made_by_the_jdk(option, path):
                    """The root's JDK runs the client making what option
                    names at path, then it is put at the archive's name."""
                    r = subprocess.run(dr.in_root(root, [f'{JDK}/bin/java', f'{option}={path}', f'-Duser.home={tmp}',
                                                      '-jar', package, '-url', 'x', '-t', str(CLIENT_LIFETIME_MS)],
                                                  binds=(tmp, '/tmp/.X11-unix')),
                                       env=env, stdin=subprocess.DEVNULL, capture_output=True,
                                       timeout=ARCHIVE_TIMEOUT_S)
                    self.assertEqual(r.returncode, 0, r.stderr)
                    shutil.copyfile(path, cache)
                    os.utime(cache)

                made_by_the_jdk('-XX:ArchiveClassesAtExit', os.path.join(tmp, 'foreign.jsa'))
                refused('foreign archive')
                made_anew('after the foreign archive')
                made_by_the_jdk('-XX:AOTCacheOutput', os.path.join(tmp, 'foreign.aot'))
                made_anew('after an ahead-of-time cache')


if __name__ == '__main__':
    cli.main(('launcher', 'client-jar', 'link-runtime', 'make-root', 'modules', 'publisher'),
             optional=('locales', 'jre-options'), receivers=(Java25ClassArchive,))
