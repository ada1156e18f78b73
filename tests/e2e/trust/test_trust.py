"""What someone on the network, or another user of the machine, can no longer
do to the real launcher: forge, replay or swap the version file, choose among
signed packages, delete files, read the intranet through it, or hand it a
per-user folder they can write. Each row says what was requested, what was
started and what was written where; every run ends with exit status 0.

Runs on the harness's start_case (same command line as test_start.py).
"""
import os
import shutil
import stat
import subprocess
import threading
import time

from dezez_e2e import start_case as sc
from dezez_e2e import x11 as xh
from dezez_e2e.start_case import StartCase, ph

PACKAGE_SIZE = 50_000
V = '/public/verzija1.txt'
VS = V + '.minisig'
# Only a start that never ends waits this long for something it expects.
DEADLINE_S = 120.0
# The intranet page the version file is redirected to, inside the namespace.
INTRANET = ('127.0.0.1', 8080)
SECRET = b'intranet-secret-7f3a'


def publish(site, name, timestamp=None):
    site.publish(name, ph.package_bytes(name, PACKAGE_SIZE), timestamp=timestamp)


def build_floor(launcher):
    """The floor timestamp compiled into the launcher: no version file signed
    before it is accepted."""
    folder = os.path.dirname(os.path.abspath(launcher))
    while not os.path.exists(os.path.join(folder, 'CMakeCache.txt')):
        folder = os.path.dirname(folder)
    return int(ph.build_cache_value(folder, 'DEZEZ_FLOOR_TIMESTAMP'))


def other_key(folder):
    key = os.path.join(folder, 'other.key')
    if not os.path.exists(key):
        subprocess.run(['minisign', '-G', '-W', '-p', os.path.join(folder, 'other.pub'), '-s', key],
                       check=True, capture_output=True, stdin=subprocess.DEVNULL)
    return key


class TrustCase(StartCase):
    """Each test's world: folders of its own (and so a site, a server log and
    records), a network namespace in which the publisher's site is served
    (serve), and starts of the launcher that must end in a given way (run_launcher)."""

    def folder(self, name):
        return super().folder(f'{self._testMethodName}-{name}')

    def serve(self, *packages, timestamp=None, handler=None):
        """A site that publishes each package in turn (the last one named by
        the version file, signed with this timestamp), served in a namespace
        of its own by nginx, or by a scripted server answering with
        handler(site). Sets self.ns and self.web; returns the site."""
        self.ns = self.namespace()
        site = self.site()
        for name in packages:
            publish(site, name, timestamp)
        if handler:
            self.web = self._enter(ph.ScriptedServer(self.ns, self.host, self.port, handler(site)))
        else:
            self.web = self.nginx(self.ns, site)
        return site

    def home(self, name='home'):
        """A home folder and the per-user folder the launcher keeps in it."""
        home = self.folder(name)
        return home, os.path.join(home, 'Dezez')

    def run_launcher(self, home, kind, package=None, what='', unprivileged=False):
        """Starts the launcher with this home and checks that it ended as kind
        (for 'client': started on package in the per-user folder); returns
        the paths the publisher was asked for during the run."""
        before = len(self.web.requests())
        record = self.record_path()
        o = self.outcome(self.start(self.ns, home, record, unprivileged=unprivileged), record)
        self.assert_outcome(o, kind, package and os.path.join(home, 'Dezez', package), what)
        return [r[1] for r in self.web.requests()[before:]]


class VersionFileRefused(TrustCase):
    def test_forged_unsigned_and_foreign_version_files(self):
        # client-2.jar is signed and served, but not what the publisher names now.
        site = self.serve('client-2.jar', 'client-1.jar')
        keys = self.folder('keys')

        def changed_after_signing():
            with open(site.path(ph.VERSION_FILE), 'wb') as f:
                f.write(b'Dezez\nclient-2.jar\n')

        def without_signature():
            site.set_version('client-2.jar')
            os.remove(site.path(ph.VERSION_FILE + '.minisig'))

        rows = [
            ('changed after signing', changed_after_signing, [V, VS]),
            ('without its signature', without_signature, [V, VS]),
            ('signed by another key', lambda: site.set_version('client-2.jar', key=other_key(keys)), [V, VS]),
        ]
        for name, change, requests in rows:
            with self.subTest(name):
                change()
                home, user = self.home('home-' + name.replace(' ', '-'))
                self.assertEqual(self.run_launcher(home, 'network message', what=name), requests,
                                 'no package requested')
                left = ph.files_in(user)
                self.assertNotIn('forms.timestamp', left, 'nothing accepted')
                self.assertFalse([n for n in left if n.startswith('client-')], left)


class Rollback(TrustCase):
    def test_a_replayed_older_version_file_is_refused_a_newer_one_naming_the_same_package_is_not(self):
        t = build_floor(self.options.launcher)  # each release newer than the build's own
        site = self.serve('client-1.jar', timestamp=t + 1000)
        old = {n: site.read(n) for n in (ph.VERSION_FILE, ph.VERSION_FILE + '.minisig')}
        home, user = self.home()
        run = self.run_launcher

        self.assertEqual(run(home, 'client', 'client-1.jar', 'release 1'),
                         [V, VS, '/public/client-1.jar', '/public/client-1.jar.minisig'])
        publish(site, 'client-2.jar', timestamp=t + 2000)
        self.assertEqual(run(home, 'client', 'client-2.jar', 'release 2'),
                         [V, VS, '/public/client-2.jar', '/public/client-2.jar.minisig'])
        self.assertEqual(ph.files_in(user)['forms.timestamp'], b'%d\n' % (t + 2000))

        # Someone on the path replays release 1's version file: client-1.jar
        # is still in the folder, signed, and would start with no download.
        for name, data in old.items():
            with open(site.path(name), 'wb') as f:
                f.write(data)
        self.assertEqual(run(home, 'network message', what='replayed release 1'), [V, VS])
        self.assertEqual(ph.files_in(user)['forms.timestamp'], b'%d\n' % (t + 2000))
        self.assertIn('client-1.jar', ph.files_in(user), 'nothing deleted')

        # A state file that cannot be read is not taken for none: release 2,
        # kept beside it, still says how new the last release was.
        state = os.path.join(user, 'forms.timestamp')
        for what, damage in (('empty', b''), ('garbage', b'garbage\n'), ('thirty nines', b'9' * 30 + b'\n'),
                             ('a FIFO', None)):
            with self.subTest(what):
                os.remove(state)
                if damage is None:
                    os.mkfifo(state, 0o600)
                else:
                    with open(state, 'wb') as f:
                        f.write(damage)
                self.assertEqual(run(home, 'network message', what=f'replayed release 1, the state {what}'), [V, VS])
                # A refusal records nothing: the damaged file stays.
                if damage is None:
                    self.assertTrue(stat.S_ISFIFO(os.lstat(state).st_mode))
                else:
                    self.assertEqual(ph.files_in(user)['forms.timestamp'], damage)
        os.remove(state)
        with open(state, 'wb') as f:
            f.write(b'%d\n' % (t + 2000))

        # The publisher's own way back: a newer version file naming it.
        site.set_version('client-1.jar', timestamp=t + 3000)
        self.assertEqual(run(home, 'client', 'client-1.jar', 'publisher goes back to release 1'), [V, VS])
        self.assertEqual(ph.files_in(user)['forms.timestamp'], b'%d\n' % (t + 3000))


class PackageBinding(TrustCase):
    def test_a_package_signature_that_names_no_file_is_refused(self):
        site = self.serve('client-1.jar')
        ph.sign(site.key, site.path('client-1.jar'), comment='timestamp:1\thashed')
        home, user = self.home()
        self.assertEqual(self.run_launcher(home, 'launch failure', what='no file: in the package signature'),
                         [V, VS, '/public/client-1.jar', '/public/client-1.jar.minisig'])
        self.assertEqual(ph.files_in(user), site.landed(), 'the refused pair deleted')

    def test_a_forged_version_file_cannot_get_a_kept_file_deleted(self):
        # The forged version file names a file the client keeps in the
        # folder and the server serves junk as its signature.
        site = self.serve('client-1.jar')
        genuine_signature = site.read(ph.VERSION_FILE + '.minisig')
        with open(site.path(ph.VERSION_FILE), 'wb') as f:
            f.write(b'Dezez\nnotes.txt\n')
        with open(site.path(ph.VERSION_FILE + '.minisig'), 'wb') as f:
            f.write(genuine_signature)
        with open(site.path('notes.txt.minisig'), 'wb') as f:
            f.write(b'junk\n')
        home, user = self.home()
        ph.copy_tree_files({'notes.txt': b'the user\'s notes'}, user)
        os.chmod(user, 0o700)
        self.assertEqual(self.run_launcher(home, 'network message', what='forged version file naming a kept file'),
                         [V, VS])
        self.assertEqual(ph.files_in(user)['notes.txt'], b'the user\'s notes')


class IntranetRedirect(TrustCase):
    def test_a_redirected_version_file_leaks_nothing_to_the_publisher(self):
        def redirecting(site):
            files = ph.static_files(site.public)

            def publisher(server, conn, path):
                if path == V:
                    return conn.sendall(ph.http_response(302, b'', [f'Location: http://{INTRANET[0]}:{INTRANET[1]}/status']))
                return files(server, conn, path)
            return publisher

        def intranet(server, conn, path):
            conn.sendall(ph.http_response(200, b'status: ok\n' + SECRET + b'\n'))

        self.serve('client-1.jar', handler=redirecting)
        inside = self._enter(ph.ScriptedServer(self.ns, *INTRANET, intranet))
        home, _ = self.home()
        self.assertEqual(self.run_launcher(home, 'network message', what='version file redirected into the intranet'),
                         [V, VS])
        self.assertEqual(inside.paths, ['/status'])
        for _, target, head in self.web.requests() + inside.requests():
            self.assertNotIn(SECRET.decode(), head, 'the secret went out in a request')


class FolderOwnership(TrustCase):
    """A per-user folder someone else made or may write is not used: nothing
    is written there or into the bundle, and nothing is requested."""

    def test_another_users_folder_and_one_others_may_write(self):
        self.serve('client-1.jar')
        records = self.folder('records')
        os.chmod(records, 0o777)

        def bundle_files():
            out = {}
            for folder, _, names in os.walk(self.bundle.root):
                for n in names:
                    p = os.path.join(folder, n)
                    out[p] = os.path.getsize(p)
            return out

        rows = [
            # As in a shared temporary folder: root made Dezez first, open to all.
            ('made first by another user', 0o1777, 0, 0o777, True),
            # Ours, but someone else may put files into it.
            ('others may write', 0o755, 0, 0o777, False),
            ('group may write', 0o755, ph.UNPRIVILEGED_UID, 0o770, True),
            ('another user\'s, closed', 0o755, ph.UNPRIVILEGED_UID, 0o700, False),
        ]
        for name, home_mode, owner, mode, unprivileged in rows:
            with self.subTest(name):
                home, user = self.home('home-' + name.replace(' ', '-').replace('\'', ''))
                os.chmod(home, home_mode)
                os.makedirs(user)
                os.chown(user, owner, owner)
                os.chmod(user, mode)
                before = bundle_files()
                self.assertEqual(self.run_launcher(home, 'network message', what=name, unprivileged=unprivileged), [])
                self.assertEqual(os.listdir(user), [], 'nothing written into the folder')
                self.assertEqual(bundle_files(), before, 'nothing written into the bundle')


class Modes(TrustCase):
    """What the launcher writes is its user's alone whatever the umask, and
    what an older launcher left open to others is not used."""

    def start_with_umask(self, home, mask):
        record = self.record_path()
        argv = self.ns.wrap(['sh', '-c', f'umask {mask:03o} && exec "$0"', self.bundle.executable], cwd=home)
        run = xh.Launcher(argv[0], self.x, home, args=argv[1:], isolated_network=False,
                          extra_env={'DEZEZ_STAND_IN_RECORD': record})
        self.addCleanup(run.stop)
        return self.outcome(run, record)

    def assert_private(self, user, what):
        self.assertEqual(os.stat(user).st_mode & 0o7777, 0o700, f'{what}: the folder')
        for name in os.listdir(user):
            mode = os.lstat(os.path.join(user, name)).st_mode
            self.assertEqual(mode & 0o077, 0, f'{what}: {name} is {mode & 0o7777:04o}')
            self.assertEqual(mode & 0o600, 0o600, f'{what}: {name} is {mode & 0o7777:04o}')

    def test_umask_000_leaves_nothing_open_to_others(self):
        site = self.serve('client-1.jar')
        home, user = self.home()
        # The first start fetches and checks; the second finds it all there
        # and remembers the package checked.
        for what in ('umask 000, first start', 'umask 000, second start'):
            o = self.start_with_umask(home, 0o000)
            self.assert_outcome(o, 'client', os.path.join(user, 'client-1.jar'), what)
            self.assertLessEqual(set(site.landed('client-1.jar', 'client-1.jar.minisig')), set(ph.files_in(user)), what)
            self.assert_private(user, what)
        self.assertIn(ph.VERIFIED_RECORD, os.listdir(user))

    def test_a_folder_an_older_launcher_left_open_is_closed_and_its_open_files_are_not_used(self):
        # As an older launcher left it under umask 000: the folder open to
        # read, every file in it open to all; another user could have
        # rewritten the package, and set the state back to let an old
        # release in.
        site = self.serve('client-1.jar')
        home, user = self.home()
        ph.copy_tree_files(site.landed('client-1.jar', 'client-1.jar.minisig'), user)
        with open(os.path.join(user, 'forms.timestamp'), 'wb') as f:
            f.write(b'5\n')
        os.chmod(user, 0o755)
        for name in os.listdir(user):
            # The lock was always made 0600, which no umask opens.
            os.chmod(os.path.join(user, name), 0o600 if name == ph.START_LOCK else 0o666)
        requests = self.run_launcher(home, 'client', 'client-1.jar', 'a folder left open')
        # The package was fetched again rather than trusted, and the state
        # written anew.
        self.assertEqual(requests, [V, VS, '/public/client-1.jar', '/public/client-1.jar.minisig'])
        self.assertEqual(ph.files_in(user)['client-1.jar'], site.read('client-1.jar'))
        self.assertEqual(ph.files_in(user)['forms.timestamp'], b'%d\n' % site.version_timestamp())
        self.assert_private(user, 'after a start')


class SmallFaults(TrustCase):
    def test_a_failing_link_goes_and_the_next_start_fetches_the_package(self):
        site = self.serve('client-1.jar')
        home, user = self.home()
        target = os.path.join(self.folder('elsewhere'), 'client-1.jar')
        with open(target, 'wb') as f:
            f.write(b'not the package')
        ph.copy_tree_files({'client-1.jar.minisig': site.read('client-1.jar.minisig')}, user)
        os.symlink(target, os.path.join(user, 'client-1.jar'))

        self.assertEqual(self.run_launcher(home, 'launch failure', what='a link to the wrong bytes'), [V, VS])
        self.assertFalse(os.path.lexists(os.path.join(user, 'client-1.jar')), 'the link is gone')
        with open(target, 'rb') as f:
            self.assertEqual(f.read(), b'not the package', 'its target untouched')

        self.assertEqual(self.run_launcher(home, 'client', 'client-1.jar', 'the start after'),
                         [V, VS, '/public/client-1.jar', '/public/client-1.jar.minisig'])

    def test_a_signature_that_does_not_arrive_keeps_the_package(self):
        site = self.serve('client-1.jar')
        signature = site.path('client-1.jar.minisig')
        shutil.move(signature, signature + '.held')
        home, user = self.home()

        self.assertEqual(self.run_launcher(home, 'launch failure', what='signature 404'),
                         [V, VS, '/public/client-1.jar', '/public/client-1.jar.minisig'])
        self.assertEqual(ph.files_in(user), site.landed('client-1.jar'), 'the package kept')

        shutil.move(signature + '.held', signature)
        self.assertEqual(self.run_launcher(home, 'client', 'client-1.jar', 'signature back'),
                         [V, VS, '/public/client-1.jar.minisig'])

    def test_a_fifo_as_a_signature_never_blocks(self):
        site = self.serve('client-1.jar')
        home, user = self.home()
        ph.copy_tree_files({'client-1.jar': site.read('client-1.jar')}, user)
        os.mkfifo(os.path.join(user, 'client-1.jar.minisig'))
        # Not a regular file, so not a signature: it is fetched and replaces
        # the FIFO, and the start goes on.
        self.assertEqual(self.run_launcher(home, 'client', 'client-1.jar', 'a FIFO where the signature goes'),
                         [V, VS, '/public/client-1.jar.minisig'])
        self.assertEqual(ph.files_in(user), site.landed('client-1.jar', 'client-1.jar.minisig'))



def wait_until(condition, what):
    deadline = time.monotonic() + DEADLINE_S
    while not condition():
        if time.monotonic() > deadline:
            raise AssertionError(f'gave up waiting for {what}')
        time.sleep(0.02)


def sign_version(site, comment):
    """Signs the site's version file with this trusted comment."""
    ph.sign(site.key, site.path(ph.VERSION_FILE), comment=comment)


class TwoStartsAtOnce(TrustCase):
    def test_the_second_start_waits_and_a_refused_version_file_never_counts(self):
        # The user has release 1, signed; the publisher's current release is
        # 2. A second start, while the first is still fetching release 2,
        # is handed an unsigned version file naming release 1.
        forged = b'Dezez\nclient-1.jar\n'

        second_waits = threading.Event()

        def two_faces(site):
            files = ph.static_files(site.public)
            genuine = site.read(ph.VERSION_FILE)
            versions_served = []

            def respond(server, conn, path):
                if path == V:
                    versions_served.append(path)
                    return conn.sendall(ph.http_response(200, genuine if len(versions_served) == 1 else forged))
                if path == '/public/client-2.jar':
                    data = site.read('client-2.jar')
                    conn.sendall(b'HTTP/1.0 200 OK\r\nContent-Length: %d\r\n\r\n' % len(data))
                    # Half the package, then the rest only once the second
                    # start is waiting for the lock.
                    conn.sendall(data[:len(data) // 2])
                    second_waits.wait(DEADLINE_S)
                    conn.sendall(data[len(data) // 2:])
                    return None
                return files(server, conn, path)
            return respond

        site = self.serve('client-1.jar', 'client-2.jar', handler=two_faces)
        home, user = self.home()
        ph.copy_tree_files({n: site.read(n) for n in ('client-1.jar', 'client-1.jar.minisig')}, user)
        os.chmod(user, 0o700)
        genuine = site.read(ph.VERSION_FILE)

        # forms.dat is looked at all along: it never holds the forged bytes.
        seen = set()
        stop = threading.Event()

        def watch():
            while not stop.is_set():
                try:
                    with open(os.path.join(user, 'forms.dat'), 'rb') as f:
                        seen.add(f.read())
                except OSError:
                    pass
                time.sleep(0.005)
        watcher = threading.Thread(target=watch)
        watcher.start()
        try:
            first_record = self.record_path()
            first = self.start(self.ns, home, first_record)
            # The second comes while the first is fetching the package.
            wait_until(lambda: '/public/client-2.jar' in self.web.paths, 'the first start to ask for the package')
            second_record = self.record_path()
            second = self.start(self.ns, home, second_record)
            try:
                wait_until(lambda: ph.lock_waiters(os.path.join(user, 'forms.lock')) > 0,
                           'the second start to wait for the lock the first holds')
            finally:
                second_waits.set()
            outcomes = {}
            threads = [threading.Thread(target=lambda k, r, rec: outcomes.__setitem__(k, self.outcome(r, rec)),
                                        args=(k, r, rec))
                       for k, r, rec in (('first', first, first_record), ('second', second, second_record))]
            for t in threads:
                t.start()
            for t in threads:
                t.join()
        finally:
            stop.set()
            watcher.join()

        self.assert_outcome(outcomes['first'], 'client', os.path.join(user, 'client-2.jar'), 'the first start')
        self.assert_outcome(outcomes['second'], 'network message', what='the second start, handed the forged file')
        # The second asked for nothing until the first had its package and
        # had started it.
        paths = self.web.paths
        self.assertEqual(paths, [V, VS, '/public/client-2.jar', '/public/client-2.jar.minisig', V, VS])
        self.assertNotIn(forged, seen, 'refused bytes stood under forms.dat')
        self.assertEqual(ph.files_in(user), site.landed('client-1.jar', 'client-1.jar.minisig', 'client-2.jar',
                                                        'client-2.jar.minisig'))
        self.assertEqual(ph.files_in(user)['forms.dat'], genuine)


class ForeignRuntime(TrustCase):
    def test_a_runtime_someone_else_could_have_put_there_is_not_started(self):
        self.serve('client-1.jar')
        # The bundle lies in a folder every user may write (mode 1777), as
        # "Duvudader.app-2.0/Duvudader.app"; another user has made a
        # "Duvudader.app" beside it, whose runtime the bundle name leads to.
        shared = self.folder('shared')
        os.chmod(shared, 0o1777)
        ours = xh.make_bundle(os.path.join(shared, 'Duvudader.app-2.0'), self.options.launcher, self.options.java)
        ph.open_tree(ours.java)
        foreign = xh.make_bundle(shared, self.options.launcher, self.options.java)
        for folder, _, names in os.walk(foreign.root):
            os.chown(folder, ph.UNPRIVILEGED_UID, ph.UNPRIVILEGED_UID)
            for n in names:
                os.chown(os.path.join(folder, n), ph.UNPRIVILEGED_UID, ph.UNPRIVILEGED_UID)
        ph.open_tree(foreign.java)

        def start(bundle):
            record = self.record_path()
            run = ph.launch(self.ns, self.x, bundle, home, record)
            self.addCleanup(run.stop)
            return self.outcome(run, record)

        home, user = self.home()
        # The foreign program is the stand-in too: had it run, it would have
        # left a record.
        self.assert_outcome(start(ours), 'launch failure', what='the foreign runtime')
        self.assertIn('client-1.jar', ph.files_in(user), 'the package was fetched and checked')
        # Without the foreign bundle the base folder is still the one in the
        # open folder, which anyone could make: nothing is started.
        shutil.rmtree(foreign.root)
        self.assert_outcome(start(ours), 'launch failure', what='the base folder missing in an open folder')

        # A bundle of our own whose runtime folder others may write: not
        # started; closed again, it is.
        own = xh.make_bundle(self.folder('own'), self.options.launcher, self.options.java)
        ph.open_tree(own.java)
        os.chmod(os.path.dirname(own.java), 0o777)
        self.assert_outcome(start(own), 'launch failure', what='a runtime folder others may write')
        os.chmod(os.path.dirname(own.java), 0o755)
        o = start(own)
        self.assertEqual(o.kind, 'client', f'our own runtime, trusted again: {o}')
        self.assertEqual(o.record['argv'][0], own.java.encode())

    def start_bundle(self, bundle, home):
        record = self.record_path()
        run = ph.launch(self.ns, self.x, bundle, home, record)
        self.addCleanup(run.stop)
        return self.outcome(run, record)

    def test_another_users_library_in_a_runtime_folder_others_may_write_is_never_loaded(self):
        self.serve('client-1.jar')
        home, _ = self.home()
        own = xh.make_bundle(self.folder('own'), self.options.launcher, self.options.java)
        ph.open_tree(own.java)
        server = os.path.join(own.contents, 'jre', 'lib', 'server')
        os.makedirs(server)
        with open(os.path.join(server, 'libjvm.so'), 'wb') as f:
            f.write(b'the runtime\'s own')
        os.chmod(server, 0o777)
        # Another user replaces the library the program would load.
        foreign = os.path.join(server, 'libjvm.so')
        subprocess.run(ph.UNPRIVILEGED + ['sh', '-c', 'rm -f "$0" && printf foreign > "$0"', foreign], check=True,
                       timeout=DEADLINE_S)
        self.assertEqual(os.stat(foreign).st_uid, ph.UNPRIVILEGED_UID)
        self.assert_outcome(self.start_bundle(own, home), 'launch failure',
                            what='another user\'s libjvm.so in a folder others may write')
        # Their file gone and the folder closed, the same runtime starts.
        os.remove(foreign)
        os.chmod(server, 0o755)
        o = self.start_bundle(own, home)
        self.assertEqual(o.kind, 'client', f'the runtime, trusted again: {o}')

    def test_another_users_link_to_another_bundle_in_a_shared_folder_is_not_followed(self):
        self.serve('client-1.jar')
        home, _ = self.home()
        # Ours, in a folder all may write, as "Duvudader.app-2.0/Duvudader.app",
        # so that the bundle folder the launcher finds is "shared/Duvudader.app";
        # and an older bundle of root's elsewhere, whose runtime would leave a
        # record of its own if started.
        shared = self.folder('shared')
        os.chmod(shared, 0o1777)
        ours = xh.make_bundle(os.path.join(shared, 'Duvudader.app-2.0'), self.options.launcher, self.options.java)
        ph.open_tree(ours.java)
        older = xh.make_bundle(self.folder('older'), self.options.launcher, self.options.java)
        ph.open_tree(older.java)
        link = os.path.join(shared, 'Duvudader.app')
        subprocess.run(ph.UNPRIVILEGED + ['ln', '-s', older.root, link], check=True, timeout=DEADLINE_S)
        self.assertEqual(os.lstat(link).st_uid, ph.UNPRIVILEGED_UID)
        self.assert_outcome(self.start_bundle(ours, home), 'launch failure',
                            what='another user\'s link to an older bundle')
        # The same link made by root (who could as well have put the bundle
        # there) leads the launcher to that bundle's runtime: the link alone
        # made the difference.
        os.lchown(link, 0, 0)
        o = self.start_bundle(ours, home)
        self.assertEqual(o.kind, 'client', f'root\'s link: {o}')
        self.assertEqual(o.record['argv'][0], os.path.join(link, 'Contents', 'jre', 'bin', 'java').encode())


class Floor(TrustCase):
    def test_a_fresh_machine_refuses_a_release_older_than_the_build(self):
        floor = build_floor(self.options.launcher)
        site = self.serve('client-1.jar')
        rows = [
            ('signed at 0', 0, 'network message'),
            ('signed in 2001', 1000000000, 'network message'),
            ('signed a second before the floor', floor - 1, 'network message'),
            ('the release the build was made with', floor, 'client'),
        ]
        for name, timestamp, kind in rows:
            with self.subTest(name):
                site.set_version('client-1.jar', timestamp=timestamp)
                home, user = self.home('home-' + name.replace(' ', '-'))
                requests = self.run_launcher(home, kind, 'client-1.jar', name)
                if kind == 'client':
                    self.assertEqual(requests, [V, VS, '/public/client-1.jar', '/public/client-1.jar.minisig'])
                    self.assertEqual(ph.files_in(user), site.landed('client-1.jar', 'client-1.jar.minisig'))
                else:
                    self.assertEqual(requests, [V, VS])
                    # Checked under private names: nothing of it is kept.
                    self.assertEqual(ph.files_in(user), {ph.START_LOCK: b''})


class OwnFileNames(TrustCase):
    def test_a_signed_version_file_naming_the_launchers_own_files_deletes_nothing(self):
        site = self.serve('client-1.jar')
        home, user = self.home()
        self.run_launcher(home, 'client', 'client-1.jar', 'release 1')
        for name in ('forms.timestamp', 'forms.dat', 'forms.dat.minisig', 'forms.lock', 'forms.verified', 'verzija1.txt',
                     'client-1.jar.minisig'):
            with self.subTest(name):
                with open(site.path(name + '.minisig'), 'wb') as f:
                    f.write(b'junk\n')  # what a fetch under the name would get
                site.set_version(name)
                before = ph.files_in(user)
                self.assertEqual(self.run_launcher(home, 'launch failure', what=f'version file naming {name}'),
                                 [V, VS], 'nothing asked for under that name')
                after = ph.files_in(user)
                self.assertEqual(sorted(after), sorted(before), 'nothing deleted, nothing added')
                self.assertEqual(after['client-1.jar'], site.read('client-1.jar'))
                self.assertEqual(after['forms.timestamp'], b'%d\n' % site.version_timestamp())


class SignedSize(TrustCase):
    """The version file's signature carries the package's size: a server
    that sends more, or announces more, gets no more than that written."""

    def test_endless_and_oversized_bodies(self):
        size = PACKAGE_SIZE
        sent = {}

        def serving(body_kind):
            def handler(site):
                files = ph.static_files(site.public)

                def respond(server, conn, path):
                    if path != '/public/client-1.jar':
                        return files(server, conn, path)
                    data = site.read('client-1.jar')
                    count = 0
                    try:
                        if body_kind == 'endless':
                            conn.sendall(b'HTTP/1.0 200 OK\r\n\r\n' + data)
                            count = len(data)
                            # Until the launcher hangs up (at most 64 MiB).
                            while count < 64 << 20:
                                conn.sendall(b'x' * 65536)
                                count += 65536
                        elif body_kind == 'huge length':
                            conn.sendall(b'HTTP/1.0 200 OK\r\nContent-Length: %d\r\n\r\n' % (1 << 50) + data)
                            count = len(data)
                            while count < 64 << 20:
                                conn.sendall(b'x' * 65536)
                                count += 65536
                        else:  # the right length, then more that no one reads
                            conn.sendall(b'HTTP/1.0 200 OK\r\nContent-Length: %d\r\n\r\n' % len(data) + data + b'x' * 4096)
                            count = len(data)
                    except OSError:
                        pass
                    sent[body_kind] = count
                return respond
            return handler

        rows = [('endless', 'launch failure'), ('huge length', 'launch failure'), ('right length', 'client')]
        for body_kind, kind in rows:
            with self.subTest(body_kind):
                site = self.serve(handler=serving(body_kind))
                publish(site, 'client-1.jar')
                sign_version(site, f'timestamp:{int(time.time())}\tfile:verzija1.txt\tpackage-size:{size}\thashed')
                home, user = self.home('home-' + body_kind.replace(' ', '-'))
                requests = self.run_launcher(home, kind, 'client-1.jar', body_kind)
                left = ph.files_in(user)
                if kind == 'client':
                    self.assertEqual(left['client-1.jar'], site.read('client-1.jar'))
                else:
                    self.assertEqual(requests, [V, VS, '/public/client-1.jar'])
                    self.assertNotIn('client-1.jar', left, 'nothing kept of it')
                    self.assert_no_temporaries(user)
                    # The launcher hung up long before the server's end.
                    self.assertLess(sent.get(body_kind, 0), 64 << 20, 'the launcher read on')

    def test_a_package_whose_signature_did_not_arrive_is_kept_at_its_signed_size(self):
        site = self.serve('client-1.jar')
        sign_version(site, f'timestamp:{int(time.time())}\tfile:verzija1.txt\tpackage-size:{PACKAGE_SIZE}\thashed')
        signature = site.path('client-1.jar.minisig')
        shutil.move(signature, signature + '.held')
        home, user = self.home()
        self.run_launcher(home, 'launch failure', what='signature 404')
        self.assertEqual(len(ph.files_in(user)['client-1.jar']), PACKAGE_SIZE)
        # Bytes beyond the signed size in the kept package: fetched anew.
        with open(os.path.join(user, 'client-1.jar'), 'ab') as f:
            f.write(b'junk appended')
        shutil.move(signature + '.held', signature)
        self.assertEqual(self.run_launcher(home, 'client', 'client-1.jar', 'signature back'),
                         [V, VS, '/public/client-1.jar', '/public/client-1.jar.minisig'])
        self.assertEqual(ph.files_in(user)['client-1.jar'], site.read('client-1.jar'))


class RelativeHome(TrustCase):
    def test_a_relative_home_writes_nothing_into_the_bundle(self):
        self.serve('client-1.jar')
        temp = self.folder('temp')

        def bundle_tree():
            out = {}
            for folder, dirs, names in os.walk(self.bundle.root):
                for n in dirs + names:
                    p = os.path.join(folder, n)
                    out[p] = os.lstat(p).st_mtime_ns if n in names else None
            return out

        def start(env):
            record = self.record_path()
            argv = self.ns.wrap([self.bundle.executable], cwd=temp)
            run = xh.Launcher(argv[0], self.x, temp, args=argv[1:], isolated_network=False,
                              extra_env={'DEZEZ_STAND_IN_RECORD': record, **env})
            self.addCleanup(run.stop)
            return self.outcome(run, record)

        before = bundle_tree()
        # HOME, TEMP and TMP relative: unset, so the first absolute one counts.
        env = {'HOME': '.', 'TEMP': 'Dezez-temp', 'TMP': './x', 'TMPDIR': temp}
        o = start(env)
        self.assert_outcome(o, 'client', os.path.join(temp, 'Dezez', 'client-1.jar'), 'HOME=.')
        self.assertIn('client-1.jar', ph.files_in(os.path.join(temp, 'Dezez')))
        self.assertEqual(bundle_tree(), before, 'nothing written into the bundle')
        self.assertFalse(os.path.exists(os.path.join(temp, '.fltk')))


class RelativeHomeMessage(TrustCase):
    def test_a_message_box_with_a_relative_home_leaves_no_preferences_anywhere(self):
        # No server: the network message, the toolkit's message box with it.
        self.ns = self.namespace()
        temp = self.folder('temp')
        before = sorted(os.listdir(self.bundle.contents))
        record = self.record_path()
        argv = self.ns.wrap([self.bundle.executable], cwd=temp)
        run = xh.Launcher(argv[0], self.x, temp, args=argv[1:], isolated_network=False,
                          extra_env={'DEZEZ_STAND_IN_RECORD': record, 'HOME': '.', 'TMPDIR': temp})
        self.addCleanup(run.stop)
        self.assert_outcome(self.outcome(run, record), 'network message', what='HOME=., no server')
        self.assertEqual(sorted(os.listdir(self.bundle.contents)), before, 'nothing written into the bundle')
        for folder in (self.bundle.contents, temp, os.path.join(temp, 'Dezez')):
            self.assertFalse(os.path.exists(os.path.join(folder, '.fltk')), folder)


if __name__ == '__main__':
    sc.main()
