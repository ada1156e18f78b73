"""dezez-publish as a publisher meets it: real folders, the real minisign
checking what it wrote, refusals that must leave the folder exactly as it was
(names, bytes, modes, inodes and times), and releases served by nginx with
the demo publisher's configuration to the real launcher, also while a
publish runs.

    test_publish.py --publish BIN --publish-at BIN --key DEMO_KEY
                    --public-key DEMO_PUB
                    [the start tests' options, for the served cases]
                    [unittest args]

--publish-at is the tool with its clock standing where the test puts it
(publish_at_clock SECONDS ARGS): the tests set the publisher's clock instead
of waiting for it.
"""
import fcntl
import hashlib
import http.client
import os
import re
import shutil
import signal
import subprocess
import tempfile
import threading
import time
import unittest

from dezez_e2e import cli
from dezez_e2e import inotify
from dezez_e2e import start_case as sc
from dezez_e2e.start_case import StartCase, ph

# Bounds on the programs run here; they only keep a broken run from hanging.
# A password-protected key costs minisign and dezez-publish a deliberately
# slow key derivation (scrypt, a gigabyte of memory), which a loaded machine
# was seen to stretch beyond two minutes.
PUBLISH_TIMEOUT_S = 600.0
MINISIGN_TIMEOUT_S = 600.0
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
    return ph.package_bytes(seed, size)


def snapshot(folder):
    """Everything a reader could tell apart about the folder's entries."""
    out = {}
    for name in sorted(os.listdir(folder)):
        st = os.lstat(os.path.join(folder, name))
        data = read(os.path.join(folder, name)) if os.path.isfile(os.path.join(folder, name)) else None
        out[name] = (data, st.st_mode, st.st_ino, st.st_mtime_ns)
    return out


class FolderEvents:
    """What happens to a folder's entries, in order, by inotify: the names
    created, written and moved in."""

    KINDS = ((inotify.IN_CREATE, 'created'), (inotify.IN_CLOSE_WRITE, 'written'), (inotify.IN_MOVED_TO, 'moved in'))

    def __init__(self, folder):
        self._watch = inotify.Watch()
        self._watch.add(folder, inotify.IN_CLOSE_WRITE | inotify.IN_MOVED_TO | inotify.IN_CREATE)

    def close(self):
        self._watch.close()

    def read(self):
        """[(kind, name)] since the last read; kind is 'created', 'written' or 'moved in'."""
        return [(kind, name) for _, mask, name in self._watch.take() for bit, kind in self.KINDS if mask & bit]


def private_copy(key, folder):
    """The demo key as a publisher keeps it: readable by its owner alone
    (the checkout leaves it readable by all, which dezez-publish refuses)."""
    path = os.path.join(folder, 'publisher.key')
    shutil.copy(key, path)
    os.chmod(path, 0o600)
    return path


DAY_S = 24 * 60 * 60
CENTURY_S = 100 * 365 * DAY_S
# What dezez-publish says when the clock is not after the release there.
CLOCK_BEHIND_NOTE = re.compile(rb'^dezez-publish: note: the clock, (\d+) .*, is not after the release that was '
                               rb'there, signed (\d+) .*: signed one second after that, (\d+) ')


def publish_argv(options, clock=None, ahead=False):
    """dezez-publish on the system's clock, or with its clock at `clock`."""
    argv = [options.publish] if clock is None else [options.publish_at, str(clock)]
    return argv + (['--ahead-of-clock'] if ahead else [])


def signed_at(public_key, path):
    """The timestamp of the signature beside path, by the real minisign."""
    out = minisign('-V', '-p', public_key, '-m', path)
    return int(re.search(r'Trusted comment: .*\btimestamp:(\d+)', out).group(1))


class PublishCase(unittest.TestCase):
    options = None  # set by main() from the command line

    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix='dezez-publish-test.')
        self.public = os.path.join(self.tmp, 'public')
        os.mkdir(self.public)
        self.key = private_copy(self.options.key, self.tmp)
        # The publisher's clock: it moves on a second with every publish
        # unless a test sets it.
        self.clock = int(time.time())

    def tearDown(self):
        shutil.rmtree(self.tmp, ignore_errors=True)

    def package(self, name, seed=None):
        path = os.path.join(self.tmp, 'out', name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        write(path, package_bytes(seed or name))
        return path

    def publish(self, package, key=None, stdin=b'', clock=None, ahead=False, system_clock=False):
        """A publish with the clock at `clock`, at the test's clock (then moved
        on a second), or on the system's clock."""
        if clock is None and not system_clock:
            clock, self.clock = self.clock, self.clock + 1
        argv = publish_argv(self.options, None if system_clock else clock, ahead)
        return run(argv + ['--key', key or self.key, '--public', self.public, package], stdin)

    def assert_published(self, r, name, signed=None, clock_behind=False):
        """Published, signed at `signed` when given; with the note that the
        clock was behind exactly when clock_behind."""
        self.assertEqual(r.returncode, 0, r.stderr.decode(errors='replace'))
        if clock_behind:
            self.assertRegex(r.stderr, CLOCK_BEHIND_NOTE)
            self.assertEqual(len(r.stderr.splitlines()), 1, r.stderr)
        else:
            self.assertEqual(r.stderr, b'')
        self.assert_release(name)
        if signed is not None:
            for file in (name, 'verzija1.txt'):
                if 'kept' not in r.stdout.decode() or file == 'verzija1.txt':
                    self.assertEqual(signed_at(self.options.public_key, os.path.join(self.public, file)), signed, file)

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
        # The pair are links into the current pair's folder, which one link
        # names; nothing else hidden is left.
        hidden = sorted(n for n in os.listdir(self.public) if n.startswith('.'))
        self.assertEqual(len(hidden), 2, hidden)
        self.assertEqual(hidden[0], '.dezez-release')
        self.assertRegex(hidden[1], r'^\.dezez-release\.\d+$')
        self.assertEqual(os.readlink(os.path.join(self.public, '.dezez-release')), hidden[1])
        for file in ('verzija1.txt', 'verzija1.txt.minisig'):
            self.assertEqual(os.readlink(os.path.join(self.public, file)), f'.dezez-release/{file}')
        self.assertEqual(os.stat(os.path.join(self.public, hidden[1])).st_mode & 0o777, 0o755)


class Publishing(PublishCase):
    def test_releases_one_after_another(self):
        first = self.package('dezez-client-1.0.jar')
        events = FolderEvents(self.public)
        self.addCleanup(events.close)
        r = self.publish(first)
        self.assert_published(r, 'dezez-client-1.0.jar')
        # Nothing is written in place: each file is staged and moved in whole,
        # the package and its signature before the version file and its
        # signature, which change together with the link to their folder;
        # then the names of the pair become links into it (the signature's
        # first: a version file without it is never served).
        seen = events.read()
        pair = os.readlink(os.path.join(self.public, '.dezez-release'))
        self.assertEqual([n for kind, n in seen if kind == 'moved in'],
                         ['dezez-client-1.0.jar', 'dezez-client-1.0.jar.minisig', pair, '.dezez-release',
                          'verzija1.txt.minisig', 'verzija1.txt'])
        self.assertEqual([(kind, n) for kind, n in seen if kind != 'moved in' and not n.startswith('.dezez-')], [])
        self.assertEqual(r.stdout.decode().splitlines()[0], 'package dezez-client-1.0.jar: written, 300000 bytes')
        self.assertEqual(len(r.stdout.decode().splitlines()), 4, 'one line per file')
        self.assertEqual(read(os.path.join(self.public, 'dezez-client-1.0.jar')), read(first))
        one = snapshot(self.public)

        # A new client: a new package beside the old one, whose files stay as
        # they were; the version file keeps its history.
        self.assert_published(self.publish(self.package('dezez-client-2.0.jar')), 'dezez-client-2.0.jar')
        two = snapshot(self.public)
        for name in ('dezez-client-1.0.jar', 'dezez-client-1.0.jar.minisig'):
            self.assertEqual(two[name], one[name], name)
        self.assertEqual(read(os.path.join(self.public, 'verzija1.txt')),
                         b'dezez-client-1.0.jar\ndezez-client-2.0.jar\n')

        # Users back on the earlier client: the same package again, kept as it
        # is, under a newer version file.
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
        # The password protects it, so others may read the file.
        os.chmod(key, 0o644)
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

    def assert_refused(self, package, reason, key=None, clock=None):
        before = snapshot(self.public)
        r = self.publish(package, key=key, clock=clock)
        self.assertEqual((r.returncode, r.stdout), (1, b''), r.stderr.decode(errors='replace'))
        self.assertIn(reason, r.stderr.decode(errors='replace'))
        self.assertIn('nothing changed', r.stderr.decode(errors='replace'))
        self.assertEqual(snapshot(self.public), before)

    def test_another_key(self):
        other = os.path.join(self.tmp, 'other')
        minisign('-G', '-W', '-p', other + '.pub', '-s', other + '.key')
        self.assert_refused(self.package('client-2.jar'), 'launchers of this build would reject', key=other + '.key')

    def test_an_unprotected_key_others_may_read(self):
        # Each mode lets someone besides the owner read a key without a
        # password; the sentence says how to fix it.
        for mode in (0o644, 0o640, 0o604, 0o660):
            with self.subTest(mode=oct(mode)):
                os.chmod(self.key, mode)
                self.assert_refused(self.package('client-2.jar'), f'its group or others may read it (mode {mode:04o})')
                before = snapshot(self.public)
                r = self.publish(self.package('client-2.jar'))
                self.assertIn(f'chmod 600 {self.key}', r.stderr.decode())
                self.assertIn(f'minisign -C -s {self.key}', r.stderr.decode())
                self.assertEqual(snapshot(self.public), before)
        # Write or execute bits for others do not expose the key's bytes.
        os.chmod(self.key, 0o622)
        self.assert_published(self.publish(self.package('client-2.jar')), 'client-2.jar')

    def test_names_launchers_reject(self):
        rows = [
            ('client 2.jar', 'found byte 32'),          # breaks the request line
            ('client%2f2.jar', 'found byte 37'),        # the server would decode it
            ('klijent-ž.jar', 'found byte 197'),
            ('.client-2.jar', 'leftover download'),
            ('client-2.jar.minisig', "another file's signature"),
            ('verzija1.txt', "version file's name"),
            ('forms.dat', 'file of its own'),
            ('forms.timestamp', 'file of its own'),
        ]
        for name, reason in rows:
            with self.subTest(name=name):
                self.assert_refused(self.package(name), reason)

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


class WrongClock(PublishCase):
    """The publisher's clock set back, set ahead, or standing still: every
    later release lands, signed after the one there, so that launchers that
    saw that one accept it; only a release more than a day ahead of the
    clock needs to be asked for, and without that it is refused as any
    refusal is."""

    def setUp(self):
        super().setUp()
        self.first = self.clock
        self.assert_published(self.publish(self.package('client-1.jar')), 'client-1.jar', signed=self.first)

    assert_refused = Refusals.assert_refused

    def test_a_clock_set_back_signs_one_second_after_the_release_there(self):
        back = self.first - DAY_S
        r = self.publish(self.package('client-2.jar'), clock=back)
        self.assert_published(r, 'client-2.jar', signed=self.first + 1, clock_behind=True)
        self.assertEqual([int(n) for n in CLOCK_BEHIND_NOTE.match(r.stderr).groups()],
                         [back, self.first, self.first + 1])
        # A second later by that clock: still behind.
        self.assert_published(self.publish(self.package('client-3.jar'), clock=back + 1), 'client-3.jar',
                              signed=self.first + 2, clock_behind=True)
        # The clock right again, ahead of the releases: its own time.
        self.assert_published(self.publish(self.package('client-4.jar'), clock=self.first + 60), 'client-4.jar',
                              signed=self.first + 60)

    def test_two_publishes_in_the_same_second_both_land(self):
        self.assert_published(self.publish(self.package('client-2.jar'), clock=self.first), 'client-2.jar',
                              signed=self.first + 1, clock_behind=True)
        self.assert_published(self.publish(self.package('client-3.jar'), clock=self.first), 'client-3.jar',
                              signed=self.first + 2, clock_behind=True)
        self.assertEqual(read(os.path.join(self.public, 'verzija1.txt')),
                         b'client-1.jar\nclient-2.jar\nclient-3.jar\n')
        # The tool itself, twice in a row on the system's clock (most often
        # within one second): both land, each signed after the one before.
        signed = [signed_at(self.options.public_key, os.path.join(self.public, 'verzija1.txt'))]
        for name in ('client-4.jar', 'client-5.jar'):
            r = self.publish(self.package(name), system_clock=True)
            self.assertEqual(r.returncode, 0, r.stderr.decode(errors='replace'))
            if r.stderr:
                self.assertRegex(r.stderr, CLOCK_BEHIND_NOTE)
            self.assert_release(name)
            signed.append(signed_at(self.options.public_key, os.path.join(self.public, 'verzija1.txt')))
        self.assertLess(signed[0], signed[1])
        self.assertLess(signed[1], signed[2])

    def test_a_clock_a_century_ahead_once(self):
        ahead = self.first + CENTURY_S
        # Nothing tells a clock a century ahead from a right one.
        self.assert_published(self.publish(self.package('client-2.jar'), clock=ahead), 'client-2.jar', signed=ahead)
        # The clock right again: the next release would be signed a century
        # ahead of it, which is refused unless asked for...
        right = self.first + 10
        self.assert_refused(self.package('client-3.jar'), 'publish with --ahead-of-clock', clock=right)
        r = self.publish(self.package('client-3.jar'), clock=right)
        self.assertIn(f'found it signed {ahead} '.encode(), r.stderr)
        # ...and lands when it is.
        self.assert_published(self.publish(self.package('client-3.jar'), clock=right, ahead=True), 'client-3.jar',
                              signed=ahead + 1, clock_behind=True)
        # A release there a day ahead of the clock is not yet "more than a
        # day": a clock set back by a day needs nothing asked for.
        self.assert_published(self.publish(self.package('client-4.jar'), clock=ahead + 1 - DAY_S), 'client-4.jar',
                              signed=ahead + 2, clock_behind=True)
        self.assert_refused(self.package('client-5.jar'), 'publish with --ahead-of-clock', clock=ahead + 1 - DAY_S)


class ServedCase(StartCase):
    """A site published by dezez-publish and served by nginx in a namespace."""

    def publish_into(self, site, name, seed, size, clock=None, ahead=False):
        """Publishes on the system's clock, or with the clock at `clock`."""
        path = os.path.join(self.folder('out'), name)
        write(path, package_bytes(seed, size))
        key = private_copy(self.options.key, self.folder('key'))
        r = run(publish_argv(self.options, clock, ahead) + ['--key', key, '--public', site.public, path])
        self.assertEqual(r.returncode, 0, r.stderr.decode(errors='replace'))
        return read(path)

    def response_headers(self, ns, path):
        def get():
            conn = http.client.HTTPConnection(self.host, self.port, timeout=10)
            try:
                conn.request('GET', path)
                response = conn.getresponse()
                response.read()
                return response.status, {k.lower(): v for k, v in response.getheaders()}
            finally:
                conn.close()
        return ns.call(get)


class ServedAfterWrongClocks(ServedCase):
    def test_launchers_accept_every_release_after_a_clock_set_back_or_ahead(self):
        ns = self.namespace()
        site = self.site()
        self.nginx(ns, site)
        home = self.folder('home')
        now = int(time.time())
        rows = [
            ('the clock right', 'client-1.jar', now, False),
            ('the clock a day behind', 'client-2.jar', now - DAY_S, False),
            ('the clock a century ahead', 'client-3.jar', now + CENTURY_S, False),
            ('the clock right again, asked for', 'client-4.jar', now + 1, True),
            ('the same second again', 'client-5.jar', now + 1, True),
        ]
        signed = []
        for what, name, clock, ahead in rows:
            package = self.publish_into(site, name, what, 20_000, clock=clock, ahead=ahead)
            signed.append(signed_at(self.options.public_key, site.path('verzija1.txt')))
            record = self.record_path()
            o = self.outcome(self.start(ns, home, record), record)
            self.assert_outcome(o, 'client', os.path.join(home, 'Dezez', name), what)
            self.assertEqual(read(os.path.join(home, 'Dezez', name)), package, what)
            self.assertEqual(read(os.path.join(home, 'Dezez', 'forms.timestamp')), b'%d\n' % signed[-1], what)
        self.assertEqual(signed, [now, now + 1, now + CENTURY_S, now + CENTURY_S + 1, now + CENTURY_S + 2])


class ServedRelease(ServedCase):
    def test_the_launcher_starts_what_was_published(self):
        ns = self.namespace()
        site = self.site()
        package = self.publish_into(site, 'dezez-client-1.0.jar', 'one', 200_000)
        web = self.nginx(ns, site)

        # The version file and its signature are asked for again by every
        # cache on the way, HTTP/1.0 ones included; packages may be kept.
        for path in ('/public/verzija1.txt', '/public/verzija1.txt.minisig'):
            status, headers = self.response_headers(ns, path)
            self.assertEqual(status, 200, path)
            self.assertEqual(headers.get('cache-control'), 'no-cache', path)
            self.assertIn('1970', headers.get('expires', ''), path)
        for path in ('/public/dezez-client-1.0.jar', '/public/dezez-client-1.0.jar.minisig'):
            status, headers = self.response_headers(ns, path)
            self.assertEqual(status, 200, path)
            self.assertRegex(headers.get('cache-control', ''), r'^max-age=[1-9]\d*$', path)
        web.clear_log()

        home = self.folder('home')
        user = os.path.join(home, 'Dezez')
        record = self.record_path()
        o = self.outcome(self.start(ns, home, record), record)
        self.assert_outcome(o, 'client', os.path.join(user, 'dezez-client-1.0.jar'), 'published release')
        self.assertEqual(read(os.path.join(user, 'dezez-client-1.0.jar')), package)
        self.assertEqual(read(os.path.join(user, 'forms.dat')), read(site.path('verzija1.txt')))
        self.assertIn(('GET', '/public/dezez-client-1.0.jar', 200), web.requests())


# Large enough that copying a package into place takes a while, so that a
# publish that named a package before it was whole would be seen.
RACE_PACKAGE_SIZE = 24 * 1024 * 1024
RACE_LAUNCHERS = 3
RACE_ROUNDS = 3
RACE_RELEASES_PER_ROUND = 2


class PublishDuringStarts(ServedCase):
    def test_launchers_see_the_old_release_or_the_new_one(self):
        ns = self.namespace()
        site = self.site()
        packages = {'client-1.jar': self.publish_into(site, 'client-1.jar', 'release 1', RACE_PACKAGE_SIZE)}
        self.nginx(ns, site)

        # New releases for as long as the launchers run, a few in each round
        # of starts (each taken as soon as the one before is out).
        stop = threading.Event()
        releases = threading.Semaphore(0)
        published = []  # names in the order they were put out
        failures = []

        def publisher():
            n = 1
            try:
                while not stop.is_set():
                    if not releases.acquire(timeout=0.05):
                        continue
                    n += 1
                    name = f'client-{n}.jar'
                    packages[name] = self.publish_into(site, name, f'release {n}', RACE_PACKAGE_SIZE)
                    published.append(name)
            except BaseException as e:  # reported by the test's thread
                failures.append(e)
        thread = threading.Thread(target=publisher)
        thread.start()
        try:
            homes = [self.folder(f'home{i}') for i in range(RACE_LAUNCHERS)]
            outcomes = []
            for round_ in range(RACE_ROUNDS):
                releases.release(RACE_RELEASES_PER_ROUND)
                runs = []
                for home in homes:
                    record = self.record_path()
                    runs.append((home, record, self.start(ns, home, record)))
                results = [None] * len(runs)

                def finish(i, record, run):
                    results[i] = self.outcome(run, record)
                waiters = [threading.Thread(target=finish, args=(i, r, run)) for i, (_, r, run) in enumerate(runs)]
                for t in waiters:
                    t.start()
                for t in waiters:
                    t.join()
                # The version file a run read is the one there until the next
                # run in that home.
                outcomes += [(round_, home, o, read(os.path.join(home, 'Dezez', 'forms.dat')))
                             for (home, _, _), o in zip(runs, results)]
        finally:
            stop.set()
            thread.join()
        self.assertEqual(failures, [])
        self.assertGreaterEqual(len(published), 2, 'releases put out while the launchers ran')

        started = set()
        for round_, home, o, version_file in outcomes:
            what = f'round {round_}, {os.path.basename(home)}: {o}'
            user = os.path.join(home, 'Dezez')
            # A version file and a signature of two releases are refused as
            # a network fault; anything else but a whole release started is
            # a mix.
            if o.kind == 'network message':
                self.assert_outcome(o, 'network message', what=what)
                continue
            self.assertEqual(o.kind, 'client', what)
            name = os.path.basename(o.record['argv'][2].decode())
            self.assert_outcome(o, 'client', os.path.join(user, name), what)
            self.assertEqual(read(os.path.join(user, name)), packages[name], what)
            history = list(packages)[:list(packages).index(name) + 1]
            self.assertEqual(version_file, ''.join(f'{n}\n' for n in history).encode(), what)
            started.add(name)
        self.assertTrue(started, 'no launcher started a client')


def served(folder):
    """What a web server serving folder hands out: name -> bytes of every
    visible name that leads to a regular file (links followed)."""
    out = {}
    for name in sorted(os.listdir(folder)):
        path = os.path.join(folder, name)
        if not name.startswith('.') and os.path.isfile(path):
            out[name] = read(path)
    return out


class KilledAtEveryStep(ServedCase):
    """dezez-publish's own code killed before each of its changes to the
    folder in turn (each folder and file made, block written, flush, rename,
    link and removal): every folder it leaves is the old release or the new
    one to the real launcher, and the next publish completes."""

    def test_every_step_of_a_publish_from_plain_files_and_from_links(self):
        key = private_copy(self.options.key, self.folder('key'))
        out = self.folder('out')
        packages = {}

        def package(name):
            path = os.path.join(out, name)
            if not os.path.exists(path):
                write(path, package_bytes(name, 40_000))
                packages[name] = read(path)
            return path

        def publish_into(public, name, stop_at=None):
            argv = ([self.options.stopped_at, str(stop_at)] if stop_at else [self.options.publish])
            return run(argv + ['--key', key, '--public', public, package(name)])

        # Release 1 as plain files (signed by hand, as before this tool linked
        # the pair), and release 1 as this tool leaves it.
        plain = self.site('plain')
        plain.publish('client-1.jar', read(package('client-1.jar')))
        linked = self.site('linked')
        self.assertEqual(publish_into(linked.public, 'client-1.jar').returncode, 0)

        states = {}  # what launchers are served -> the steps that left it
        for start_name, start in (('plain files', plain.public), ('links', linked.public)):
            step = 1
            while True:
                what = f'{start_name}, killed before step {step}'
                public = os.path.join(self.folder('work'), 'public')
                shutil.rmtree(public, ignore_errors=True)
                shutil.copytree(start, public, symlinks=True)
                old = served(public)
                r = publish_into(public, 'client-2.jar', stop_at=step)
                if r.returncode == 0:
                    self.assertGreater(step, 10, f'{start_name}: too few steps: {r.stdout.decode()}')
                    break
                self.assertEqual(r.returncode, -signal.SIGKILL, f'{what}: {r.stderr.decode(errors="replace")}')
                taken = r.stdout.decode().splitlines()[-1]
                now = served(public)
                pair = ('verzija1.txt', 'verzija1.txt.minisig')
                switched = [now.get(n) for n in pair] != [old.get(n) for n in pair]
                if switched:
                    # A pair but the old one is the new one whole.
                    self.assertEqual(now.get('verzija1.txt', b'').splitlines()[-1:], [b'client-2.jar'], what)
                    self.assertIn('client-2.jar.minisig', now, what)
                # Folders that serve the same bytes are one case for a launcher.
                kind = tuple(sorted((n, hashlib.sha256(d).hexdigest()) for n, d in now.items()))
                if kind not in states:
                    copy = os.path.join(self.folder('states'), str(len(states)))
                    shutil.copytree(public, copy, symlinks=True)
                    states[kind] = {'files': now, 'steps': [], 'folder': copy}
                states[kind]['steps'].append(f'{what} ({taken})')

                # The next publish completes whatever was left, signed after
                # the release the killed one put out, if it did.
                r = publish_into(public, 'client-3.jar')
                self.assertEqual(r.returncode, 0, f'{what}, the next publish: {r.stderr.decode(errors="replace")}')
                self.assertEqual(read(os.path.join(public, 'verzija1.txt')).splitlines()[-1], b'client-3.jar', what)
                minisign('-V', '-p', self.options.public_key, '-m', os.path.join(public, 'verzija1.txt'))
                hidden = sorted(n for n in os.listdir(public) if n.startswith('.'))
                self.assertEqual(len(hidden), 2, f'{what}: leftovers {hidden}')
                step += 1
        self.assertGreaterEqual(len(states), 2, 'the kills left only one kind of folder')

        # Each kind of folder the kills left, served by nginx to the real
        # launcher: the old client or the new one starts, whole.
        for number, state in enumerate(states.values()):
            whats = '; '.join(state['steps'])
            with self.subTest(state['steps'][0]):
                site = ph.Site(self.folder(f'state-site-{number}'), self.options.key)
                os.rmdir(site.public)
                shutil.copytree(state['folder'], site.public, symlinks=True)
                ph.open_tree(site.public)
                ns = self.namespace()
                self.nginx(ns, site, name=f'nginx-{number}')
                home = self.folder(f'home-{number}')
                record = self.record_path()
                o = self.outcome(self.start(ns, home, record), record)
                name = state['files']['verzija1.txt'].splitlines()[-1].decode()
                self.assertIn(name, ('client-1.jar', 'client-2.jar'), whats)
                self.assert_outcome(o, 'client', os.path.join(home, 'Dezez', name), whats)
                self.assertEqual(read(os.path.join(home, 'Dezez', name)), packages[name], whats)


if __name__ == '__main__':
    # The start tests' options are needed by the served cases only.
    cli.main(('publish', 'publish-at', 'key', 'public-key'),
             tuple(o for o in sc.REQUIRED_OPTIONS + sc.OPTIONAL_OPTIONS if o != 'key') + ('stopped-at',),
             receivers=(PublishCase, ServedCase))
