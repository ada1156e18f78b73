"""What someone on the network, or another user of the machine, can no longer
do to the real launcher: forge, replay or swap the version file, choose among
signed packages, delete files, read the intranet through it, or hand it a
per-user folder they can write. Each row says what was requested, what was
started and what was written where; every run ends with exit status 0.

Runs on the harness's start_case (same command line as test_start.py).
"""
import os
import shutil
import subprocess

from dezez_e2e import start_case as sc
from dezez_e2e.start_case import StartCase, ph

PACKAGE_SIZE = 50_000
V = '/public/verzija1.txt'
VS = V + '.minisig'
# The intranet page the version file is redirected to, inside the namespace.
INTRANET = ('127.0.0.1', 8080)
SECRET = b'intranet-secret-7f3a'


def publish(site, name, timestamp=None):
    site.publish(name, ph.package_bytes(name, PACKAGE_SIZE), timestamp=timestamp)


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
        site = self.serve('client-1.jar', timestamp=1000)
        old = {n: site.read(n) for n in (ph.VERSION_FILE, ph.VERSION_FILE + '.minisig')}
        home, user = self.home()
        run = self.run_launcher

        self.assertEqual(run(home, 'client', 'client-1.jar', 'release 1'),
                         [V, VS, '/public/client-1.jar', '/public/client-1.jar.minisig'])
        publish(site, 'client-2.jar', timestamp=2000)
        self.assertEqual(run(home, 'client', 'client-2.jar', 'release 2'),
                         [V, VS, '/public/client-2.jar', '/public/client-2.jar.minisig'])
        self.assertEqual(ph.files_in(user)['forms.timestamp'], b'2000\n')

        # Someone on the path replays release 1's version file: client-1.jar
        # is still in the folder, signed, and would start with no download.
        for name, data in old.items():
            with open(site.path(name), 'wb') as f:
                f.write(data)
        self.assertEqual(run(home, 'network message', what='replayed release 1'), [V, VS])
        self.assertEqual(ph.files_in(user)['forms.timestamp'], b'2000\n')
        self.assertIn('client-1.jar', ph.files_in(user), 'nothing deleted')

        # The publisher's own way back: a newer version file naming it.
        site.set_version('client-1.jar', timestamp=3000)
        self.assertEqual(run(home, 'client', 'client-1.jar', 'publisher goes back to release 1'), [V, VS])
        self.assertEqual(ph.files_in(user)['forms.timestamp'], b'3000\n')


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


if __name__ == '__main__':
    sc.main()
