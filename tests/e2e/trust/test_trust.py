"""What someone on the network, or another user of the machine, can no longer
do to the real launcher: forge, replay or swap the version file, choose among
signed packages, delete files, read the intranet through it, or hand it a
per-user folder they can write. Each row says what was requested, what was
started and what was written where; every run ends with exit status 0.

Uses the harness of ../start (same command line as test_start.py).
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
    """Folders (and so a site, a server log and records) of their own for
    each test of a class."""

    def folder(self, name):
        return super().folder(f'{self._testMethodName}-{name}')


class VersionFileRefused(TrustCase):
    def test_forged_unsigned_and_foreign_version_files(self):
        ns = self.namespace()
        site = self.site()
        publish(site, 'client-1.jar')
        publish(site, 'client-2.jar')  # signed and served, but not what the publisher names now
        site.set_version('client-1.jar')
        web = self.nginx(ns, site)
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
                web.clear_log()
                home = self.folder('home-' + name.replace(' ', '-'))
                record = self.record_path()
                o = self.outcome(self.start(ns, home, record), record)
                self.assert_outcome(o, 'network message', what=name)
                self.assertEqual([p for _, p, _ in web.requests()], requests, 'no package requested')
                left = ph.files_in(os.path.join(home, 'Dezez'))
                self.assertNotIn('forms.timestamp', left, 'nothing accepted')
                self.assertFalse([n for n in left if n.startswith('client-')], left)


class Rollback(TrustCase):
    def test_a_replayed_older_version_file_is_refused_a_newer_one_naming_the_same_package_is_not(self):
        ns = self.namespace()
        site = self.site()
        publish(site, 'client-1.jar', timestamp=1000)
        old = {n: site.read(n) for n in (ph.VERSION_FILE, ph.VERSION_FILE + '.minisig')}
        web = self.nginx(ns, site)
        home = self.folder('home')
        user = os.path.join(home, 'Dezez')

        def run(what, kind, package=None):
            web.clear_log()
            record = self.record_path()
            o = self.outcome(self.start(ns, home, record), record)
            self.assert_outcome(o, kind, package and os.path.join(user, package), what)
            return [p for _, p, _ in web.requests()]

        self.assertEqual(run('release 1', 'client', 'client-1.jar'),
                         [V, VS, '/public/client-1.jar', '/public/client-1.jar.minisig'])
        publish(site, 'client-2.jar', timestamp=2000)
        self.assertEqual(run('release 2', 'client', 'client-2.jar'),
                         [V, VS, '/public/client-2.jar', '/public/client-2.jar.minisig'])
        self.assertEqual(ph.files_in(user)['forms.timestamp'], b'2000\n')

        # Someone on the path replays release 1's version file: client-1.jar
        # is still in the folder, signed, and would start with no download.
        for name, data in old.items():
            with open(site.path(name), 'wb') as f:
                f.write(data)
        self.assertEqual(run('replayed release 1', 'network message'), [V, VS])
        self.assertEqual(ph.files_in(user)['forms.timestamp'], b'2000\n')
        self.assertIn('client-1.jar', ph.files_in(user), 'nothing deleted')

        # The publisher's own way back: a newer version file naming it.
        site.set_version('client-1.jar', timestamp=3000)
        self.assertEqual(run('publisher goes back to release 1', 'client', 'client-1.jar'), [V, VS])
        self.assertEqual(ph.files_in(user)['forms.timestamp'], b'3000\n')


class PackageBinding(TrustCase):
    def test_a_package_signature_that_names_no_file_is_refused(self):
        ns = self.namespace()
        site = self.site()
        publish(site, 'client-1.jar')
        ph.sign(site.key, site.path('client-1.jar'), comment='timestamp:1\thashed')
        web = self.nginx(ns, site)
        home = self.folder('home')
        record = self.record_path()
        o = self.outcome(self.start(ns, home, record), record)
        self.assert_outcome(o, 'launch failure', what='no file: in the package signature')
        self.assertEqual([p for _, p, _ in web.requests()],
                         [V, VS, '/public/client-1.jar', '/public/client-1.jar.minisig'])
        self.assertEqual(ph.files_in(os.path.join(home, 'Dezez')), site.landed(), 'the refused pair deleted')

    def test_a_forged_version_file_cannot_get_a_kept_file_deleted(self):
        # The forged version file names a file the client keeps in the
        # folder and the server serves junk as its signature.
        ns = self.namespace()
        site = self.site()
        publish(site, 'client-1.jar')
        genuine_signature = site.read(ph.VERSION_FILE + '.minisig')
        with open(site.path(ph.VERSION_FILE), 'wb') as f:
            f.write(b'Dezez\nnotes.txt\n')
        with open(site.path(ph.VERSION_FILE + '.minisig'), 'wb') as f:
            f.write(genuine_signature)
        with open(site.path('notes.txt.minisig'), 'wb') as f:
            f.write(b'junk\n')
        web = self.nginx(ns, site)
        home = self.folder('home')
        user = os.path.join(home, 'Dezez')
        ph.copy_tree_files({'notes.txt': b'the user\'s notes'}, user)
        os.chmod(user, 0o700)
        record = self.record_path()
        o = self.outcome(self.start(ns, home, record), record)
        self.assert_outcome(o, 'network message', what='forged version file naming a kept file')
        self.assertEqual([p for _, p, _ in web.requests()], [V, VS])
        self.assertEqual(ph.files_in(user)['notes.txt'], b'the user\'s notes')


class IntranetRedirect(TrustCase):
    def test_a_redirected_version_file_leaks_nothing_to_the_publisher(self):
        ns = self.namespace()
        site = self.site()
        publish(site, 'client-1.jar')
        files = ph.static_files(site.public)

        def publisher(server, conn, path):
            if path == V:
                return conn.sendall(ph.http_response(302, b'', [f'Location: http://{INTRANET[0]}:{INTRANET[1]}/status']))
            return files(server, conn, path)

        def intranet(server, conn, path):
            conn.sendall(ph.http_response(200, b'status: ok\n' + SECRET + b'\n'))

        pub = self._enter(ph.ScriptedServer(ns, self.host, self.port, publisher))
        inside = self._enter(ph.ScriptedServer(ns, *INTRANET, intranet))
        home = self.folder('home')
        record = self.record_path()
        o = self.outcome(self.start(ns, home, record), record)
        self.assert_outcome(o, 'network message', what='version file redirected into the intranet')
        self.assertEqual(inside.paths, ['/status'])
        self.assertEqual(pub.paths, [V, VS])
        for _, target, head in pub.requests() + inside.requests():
            self.assertNotIn(SECRET.decode(), head, 'the secret went out in a request')


class FolderOwnership(TrustCase):
    """A per-user folder someone else made or may write is not used: nothing
    is written there or into the bundle, and nothing is requested."""

    def test_another_users_folder_and_one_others_may_write(self):
        ns = self.namespace()
        site = self.site()
        publish(site, 'client-1.jar')
        web = self.nginx(ns, site)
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
                home = self.folder('home-' + name.replace(' ', '-').replace('\'', ''))
                os.chmod(home, home_mode)
                user = os.path.join(home, 'Dezez')
                os.makedirs(user)
                os.chown(user, owner, owner)
                os.chmod(user, mode)
                before = bundle_files()
                web.clear_log()
                record = self.record_path()
                o = self.outcome(self.start(ns, home, record, unprivileged=unprivileged), record)
                self.assert_outcome(o, 'network message', what=name)
                self.assertEqual(web.requests(), [])
                self.assertEqual(os.listdir(user), [], 'nothing written into the folder')
                self.assertEqual(bundle_files(), before, 'nothing written into the bundle')


class SmallFaults(TrustCase):
    def test_a_failing_link_goes_and_the_next_start_fetches_the_package(self):
        ns = self.namespace()
        site = self.site()
        publish(site, 'client-1.jar')
        web = self.nginx(ns, site)
        home = self.folder('home')
        user = os.path.join(home, 'Dezez')
        target = os.path.join(self.folder('elsewhere'), 'client-1.jar')
        with open(target, 'wb') as f:
            f.write(b'not the package')
        ph.copy_tree_files({'client-1.jar.minisig': site.read('client-1.jar.minisig')}, user)
        os.symlink(target, os.path.join(user, 'client-1.jar'))

        record = self.record_path()
        o = self.outcome(self.start(ns, home, record), record)
        self.assert_outcome(o, 'launch failure', what='a link to the wrong bytes')
        self.assertEqual([p for _, p, _ in web.requests()], [V, VS])
        self.assertFalse(os.path.lexists(os.path.join(user, 'client-1.jar')), 'the link is gone')
        with open(target, 'rb') as f:
            self.assertEqual(f.read(), b'not the package', 'its target untouched')

        web.clear_log()
        record = self.record_path()
        o = self.outcome(self.start(ns, home, record), record)
        self.assert_outcome(o, 'client', os.path.join(user, 'client-1.jar'), 'the start after')
        self.assertEqual([p for _, p, _ in web.requests()],
                         [V, VS, '/public/client-1.jar', '/public/client-1.jar.minisig'])

    def test_a_signature_that_does_not_arrive_keeps_the_package(self):
        ns = self.namespace()
        site = self.site()
        publish(site, 'client-1.jar')
        signature = site.path('client-1.jar.minisig')
        shutil.move(signature, signature + '.held')
        web = self.nginx(ns, site)
        home = self.folder('home')
        user = os.path.join(home, 'Dezez')

        record = self.record_path()
        o = self.outcome(self.start(ns, home, record), record)
        self.assert_outcome(o, 'launch failure', what='signature 404')
        self.assertEqual(ph.files_in(user), site.landed('client-1.jar'), 'the package kept')

        shutil.move(signature + '.held', signature)
        web.clear_log()
        record = self.record_path()
        o = self.outcome(self.start(ns, home, record), record)
        self.assert_outcome(o, 'client', os.path.join(user, 'client-1.jar'), 'signature back')
        self.assertEqual([p for _, p, _ in web.requests()], [V, VS, '/public/client-1.jar.minisig'])

    def test_a_fifo_as_a_signature_never_blocks(self):
        ns = self.namespace()
        site = self.site()
        publish(site, 'client-1.jar')
        web = self.nginx(ns, site)
        home = self.folder('home')
        user = os.path.join(home, 'Dezez')
        ph.copy_tree_files({'client-1.jar': site.read('client-1.jar')}, user)
        os.mkfifo(os.path.join(user, 'client-1.jar.minisig'))
        record = self.record_path()
        o = self.outcome(self.start(ns, home, record), record)
        # Not a regular file, so not a signature: it is fetched and replaces
        # the FIFO, and the start goes on.
        self.assert_outcome(o, 'client', os.path.join(user, 'client-1.jar'), 'a FIFO where the signature goes')
        self.assertEqual([p for _, p, _ in web.requests()], [V, VS, '/public/client-1.jar.minisig'])
        self.assertEqual(ph.files_in(user), site.landed('client-1.jar', 'client-1.jar.minisig'))


if __name__ == '__main__':
    sc.main()
