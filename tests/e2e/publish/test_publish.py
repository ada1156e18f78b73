"""dezez-publish as a publisher meets it: real folders, the real minisign
checking what it wrote, and refusals that must leave the folder exactly as it
was (names, bytes, modes, inodes and times).

    test_publish.py --publish BIN --key DEMO_KEY --public-key DEMO_PUB [unittest args]
"""
import fcntl
import os
import re
import shutil
import subprocess
import tempfile
import time
import unittest

from dezez_e2e import cli

# Bounds on the programs run here; they only keep a broken run from hanging.
PUBLISH_TIMEOUT_S = 120.0
MINISIGN_TIMEOUT_S = 120.0
PASSWORD = 'correct horse'


def run(argv, stdin=b''):
    return subprocess.run(argv, input=stdin, capture_output=True, timeout=PUBLISH_TIMEOUT_S)


def minisign(*args, stdin=b''):
    r = subprocess.run(['minisign', *args], input=stdin, capture_output=True, timeout=MINISIGN_TIMEOUT_S)
    if r.returncode != 0:
        raise AssertionError(f'minisign {args} failed: {r.stderr.decode(errors="replace")}')
    return r.stdout.decode()


def write(path, data):
    with open(path, 'wb') as f:
        f.write(data)


def read(path):
    with open(path, 'rb') as f:
        return f.read()


def package_bytes(seed, size=300_000):
    out = bytearray()
    i = 0
    while len(out) < size:
        out += f'{seed}:{i}\n'.encode()
        i += 1
    return bytes(out[:size])


def snapshot(folder):
    """Everything a reader could tell apart about the folder's entries."""
    out = {}
    for name in sorted(os.listdir(folder)):
        st = os.lstat(os.path.join(folder, name))
        data = read(os.path.join(folder, name)) if os.path.isfile(os.path.join(folder, name)) else None
        out[name] = (data, st.st_mode, st.st_ino, st.st_mtime_ns)
    return out


def wait_for_next_second():
    """Timestamps are whole seconds and each release must be newer."""
    start = int(time.time())
    while int(time.time()) == start:
        time.sleep(0.02)


class PublishCase(unittest.TestCase):
    options = None  # set by main() from the command line

    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix='dezez-publish-test.')
        self.public = os.path.join(self.tmp, 'public')
        os.mkdir(self.public)

    def tearDown(self):
        shutil.rmtree(self.tmp, ignore_errors=True)

    def package(self, name, seed=None):
        path = os.path.join(self.tmp, 'out', name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        write(path, package_bytes(seed or name))
        return path

    def publish(self, package, key=None, stdin=b''):
        return run([self.options.publish, '--key', key or self.options.key, '--public', self.public, package], stdin)

    def assert_published(self, r, name):
        self.assertEqual(r.returncode, 0, r.stderr.decode(errors='replace'))
        self.assertEqual(r.stderr, b'')
        self.assert_release(name)

    def assert_release(self, name):
        """The real minisign accepts the package and the version file with the
        demo public key, each signature naming its file with a timestamp, and
        the version file's last line names the package."""
        for file in (name, 'verzija1.txt'):
            out = minisign('-V', '-p', self.options.public_key, '-m', os.path.join(self.public, file))
            comment = re.search(r'Trusted comment: (.*)', out).group(1)
            fields = comment.split('\t')
            self.assertIn(f'file:{file}', fields, comment)
            self.assertTrue(any(re.fullmatch(r'timestamp:\d+', f) for f in fields), comment)
            self.assertEqual(os.stat(os.path.join(self.public, file)).st_mode & 0o777, 0o644, file)
        self.assertEqual(read(os.path.join(self.public, 'verzija1.txt')).splitlines()[-1], name.encode())
        self.assertEqual([n for n in os.listdir(self.public) if n.startswith('.')], [], 'staging left behind')


class Publishing(PublishCase):
    def test_releases_one_after_another(self):
        first = self.package('dezez-client-1.0.jar')
        r = self.publish(first)
        self.assert_published(r, 'dezez-client-1.0.jar')
        self.assertEqual(r.stdout.decode().splitlines()[0], 'package dezez-client-1.0.jar: written, 300000 bytes')
        self.assertEqual(len(r.stdout.decode().splitlines()), 4, 'one line per file')
        self.assertEqual(read(os.path.join(self.public, 'dezez-client-1.0.jar')), read(first))
        one = snapshot(self.public)

        # A new client: a new package beside the old one, whose files stay as
        # they were; the version file keeps its history.
        wait_for_next_second()
        self.assert_published(self.publish(self.package('dezez-client-2.0.jar')), 'dezez-client-2.0.jar')
        two = snapshot(self.public)
        for name in ('dezez-client-1.0.jar', 'dezez-client-1.0.jar.minisig'):
            self.assertEqual(two[name], one[name], name)
        self.assertEqual(read(os.path.join(self.public, 'verzija1.txt')),
                         b'dezez-client-1.0.jar\ndezez-client-2.0.jar\n')

        # Users back on the earlier client: the same package again, kept as it
        # is, under a newer version file.
        wait_for_next_second()
        r = self.publish(first)
        self.assert_published(r, 'dezez-client-1.0.jar')
        self.assertIn('package dezez-client-1.0.jar: kept', r.stdout.decode())
        self.assertEqual(snapshot(self.public)['dezez-client-1.0.jar'], one['dezez-client-1.0.jar'])

    def test_a_version_file_from_before_signing_is_continued(self):
        write(os.path.join(self.public, 'verzija1.txt'), b'Dezez\r\nold-client.jar')
        self.assert_published(self.publish(self.package('new-client.jar')), 'new-client.jar')
        self.assertEqual(read(os.path.join(self.public, 'verzija1.txt')), b'Dezez\r\nold-client.jar\nnew-client.jar\n')

    def test_a_password_protected_key(self):
        # minisign -C puts a password on a copy of the demo key.
        key = os.path.join(self.tmp, 'protected.key')
        shutil.copy(self.options.key, key)
        minisign('-C', '-s', key, stdin=f'{PASSWORD}\n{PASSWORD}\n'.encode())
        self.assertIn('encrypted', read(key).decode())
        before = snapshot(self.public)
        r = self.publish(self.package('client.jar'), key=key, stdin=b'not the password\n')
        self.assertEqual(r.returncode, 1)
        self.assertIn(b'password does not open this key', r.stderr)
        self.assertEqual(snapshot(self.public), before)
        self.assert_published(self.publish(self.package('client.jar'), key=key, stdin=f'{PASSWORD}\n'.encode()),
                              'client.jar')


class Refusals(PublishCase):
    """Each refusal exits 1, says why, and leaves the folder as it was."""

    def setUp(self):
        super().setUp()
        # A release in place, which every refusal must leave alone.
        self.assert_published(self.publish(self.package('client-1.jar')), 'client-1.jar')
        wait_for_next_second()

    def assert_refused(self, package, reason, key=None):
        before = snapshot(self.public)
        r = self.publish(package, key=key)
        self.assertEqual((r.returncode, r.stdout), (1, b''), r.stderr.decode(errors='replace'))
        self.assertIn(reason, r.stderr.decode(errors='replace'))
        self.assertIn('nothing changed', r.stderr.decode(errors='replace'))
        self.assertEqual(snapshot(self.public), before)

    def test_another_key(self):
        other = os.path.join(self.tmp, 'other')
        minisign('-G', '-W', '-p', other + '.pub', '-s', other + '.key')
        self.assert_refused(self.package('client-2.jar'), 'launchers of this build would reject', key=other + '.key')

    def test_names_launchers_reject(self):
        rows = [
            ('client 2.jar', 'found byte 32'),          # breaks the request line
            ('client%2f2.jar', 'found byte 37'),        # the server would decode it
            ('klijent-ž.jar', 'found byte 197'),
            ('.client-2.jar', 'leftover download'),
            ('client-2.jar.minisig', "another file's signature"),
            ('verzija1.txt', "version file's name"),
            ('forms.dat', 'file of its own'),
        ]
        for name, reason in rows:
            with self.subTest(name=name):
                self.assert_refused(self.package(name), reason)

    def test_a_version_file_not_newer_than_the_one_there(self):
        # The publisher's clock is behind the release in place: launchers that
        # saw that release would refuse an earlier one.
        later = int(time.time()) + 3600
        minisign('-S', '-s', self.options.key, '-m', os.path.join(self.public, 'verzija1.txt'),
                 '-t', f'timestamp:{later}\tfile:verzija1.txt\thashed')
        self.assert_refused(self.package('client-2.jar'), f'newer than the version file\'s there, {later}')

    def test_other_bytes_under_a_published_name(self):
        self.assert_refused(self.package('client-1.jar', seed='changed'), 'a new package needs a new name')

    def test_a_version_file_signature_that_does_not_hold(self):
        with open(os.path.join(self.public, 'verzija1.txt'), 'ab') as f:
            f.write(b'client-0.jar\n')
        self.assert_refused(self.package('client-2.jar'), 'verzija1.txt.minisig to hold')

    def test_another_publish_at_work(self):
        fd = os.open(self.public, os.O_RDONLY)
        try:
            fcntl.flock(fd, fcntl.LOCK_EX)
            self.assert_refused(self.package('client-2.jar'), 'another publish into')
        finally:
            os.close(fd)


if __name__ == '__main__':
    cli.main(('publish', 'key', 'public-key'), receivers=(PublishCase,))
