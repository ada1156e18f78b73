"""What dezez-check predicts is what the launcher does: one table of states,
each made afresh (a release put out by dezez-publish and served by nginx in a
private network namespace, a home, a bundle copy holding both programs), in
which dezez-check runs first and the real launcher after it in Xvfb. Row by
row: the outcome the check predicts (the client started on which package,
or which message, or a wait) is the one the launcher came to, the requests
the check says it made are the ones the server saw, the launcher made the
same requests, and the check left the user's folder as it was.

A new state is one more Row in ROWS: its name, what it changes, the outcome
and the requests it must come to. Rows about the client itself run the
bundle's real runtime (--jre), the others the stand-in.

    test_agreement.py --check BIN --publish BIN [--jre DIR] [start_case options] [unittest args]
"""
import fcntl
import os
import shutil
import subprocess
import time
from collections import namedtuple

from dezez_e2e import cli
from dezez_e2e import start_case as sc
from dezez_e2e.start_case import StartCase, ph, xh

PACKAGE = 'client-1.jar'
PACKAGE_SIZE = 60_000
V = '/public/verzija1.txt'
VS = V + '.minisig'
P = '/public/' + PACKAGE
PS = P + '.minisig'
RUN_TIMEOUT_S = 120.0
# The check's own deadline where a start waits for another's lock: it ends
# there, since the lock is held for as long as the row lasts.
WAIT_DEADLINE_S = 3
# How long a launcher that took the lock file is given to go wrong by going
# on while another start holds the lock. It only makes the row weaker under
# load, never fail.
HELD_LOCK_GRACE_S = 1.0


class World:
    """One row's state: the site, the bundle, the home and its per-user
    folder, and whether both programs run as the unprivileged user."""

    def __init__(self, case, name):
        self.case = case
        self.root = case.folder(name)
        self.site = case.published_site(self.root)
        self.bundle = xh.make_bundle(self.root, case.options.launcher, case.options.java)
        shutil.copy2(case.options.check, os.path.join(self.bundle.contents, 'MacOS', 'dezez-check'))
        ph.open_tree(self.bundle.java)
        self.home = os.path.join(self.root, 'home')
        os.makedirs(self.home)
        self.user = os.path.join(self.home, 'Dezez')
        self.unprivileged = False
        self.lock_holder = None  # a held start lock, released once the check has run
        self.real_runtime = False

    def use_real_runtime(self):
        """The bundle's jre/ becomes the jlink'd runtime, which really loads
        the client (the stand-in records its start and nothing more)."""
        if not self.case.options.jre:
            self.case.skipTest('no --jre given: the row needs the real runtime')
        shutil.rmtree(os.path.dirname(os.path.dirname(self.bundle.java)))
        os.symlink(os.path.abspath(self.case.options.jre), os.path.join(self.bundle.contents, 'jre'))
        self.real_runtime = True

    def served(self, name):
        return self.site.path(name)

    def earlier_start(self, state_timestamp=None):
        """What a good start left in the per-user folder, its state included."""
        os.makedirs(self.user, mode=0o700)
        for name, to in ((ph.VERSION_FILE, 'forms.dat'), (ph.VERSION_FILE + '.minisig', 'forms.dat.minisig'),
                         (PACKAGE, PACKAGE), (PACKAGE + '.minisig', PACKAGE + '.minisig')):
            shutil.copy(self.site.path(name), os.path.join(self.user, to))
        stamp = self.site.version_timestamp() if state_timestamp is None else state_timestamp
        with open(os.path.join(self.user, 'forms.timestamp'), 'w') as f:
            f.write(f'{stamp}\n')


# -- the states

def fresh_home(w):
    pass


def good_release(w):
    w.earlier_start()


def replayed_version_file(w):
    # This user has already accepted a newer one.
    w.earlier_start(w.site.version_timestamp() + 60)


def tampered_package(w):
    ph.flip_first_byte(w.served(PACKAGE))


def missing_signature(w):
    os.remove(w.served(PACKAGE + '.minisig'))


def unwritable_home(w):
    # root's, 0755: the unprivileged user cannot make Dezez in it.
    os.chmod(w.home, 0o755)
    w.unprivileged = True


def folder_others_may_write(w):
    os.makedirs(w.user)
    os.chmod(w.user, 0o777)


def untrusted_runtime(w):
    os.chmod(os.path.dirname(w.bundle.java), 0o777)


def package_over_its_signed_size(w):
    with open(w.served(PACKAGE), 'ab') as f:
        f.write(b'one byte more than was signed: ')


def lock_file_not_a_plain_file(w):
    os.makedirs(w.user, mode=0o700)
    os.mkdir(os.path.join(w.user, ph.START_LOCK), 0o700)


def client_the_runtime_cannot_start(w, package):
    """A release that dezez-publish would refuse, signed by the publisher's
    key all the same (an older tool, or signed by hand), on the real runtime:
    the runtime ends the client at once, during the six seconds."""
    w.site.publish(PACKAGE, package)
    w.use_real_runtime()


def client_built_for_a_newer_java(w):
    # Class-file version 65 (Java 21): the bundle's runtime refuses the main class.
    newer = ph.JAVA17_CLASS_HEADER[:6] + (21 + 44).to_bytes(2, 'big')
    client_the_runtime_cannot_start(w, ph.jar_bytes([('META-INF/MANIFEST.MF', ph.PACKAGE_MANIFEST),
                                                     ('client/Main.class', newer)]))


def client_that_is_not_a_jar(w):
    # An error page where the package should be, signed as the package.
    client_the_runtime_cannot_start(w, b'<html><body><h1>404 Not Found</h1></body></html>\n')


def lock_file_a_folder_that_holds_something(w):
    os.makedirs(os.path.join(w.user, ph.START_LOCK, 'kept'), mode=0o700)
    os.chmod(w.user, 0o700)


def lock_held_by_another_start(w):
    os.makedirs(w.user, mode=0o700)
    fd = os.open(os.path.join(w.user, ph.START_LOCK), os.O_RDONLY | os.O_CREAT, 0o600)
    fcntl.flock(fd, fcntl.LOCK_EX)
    w.lock_holder = fd


def bytes_changed_beneath_the_file_system(w):
    """A package an earlier start verified, whose bytes then changed without
    the file system noticing (its identity and times as recorded): the record
    of that check still matches, so the launcher starts it unread, and the
    real runtime meets a jar whose first entry is damaged and ends at once.
    The check reads it as the runtime would."""
    w.earlier_start()
    w.use_real_runtime()
    package = os.path.join(w.user, PACKAGE)
    ph.flip_first_byte(package)
    with open(package + '.minisig', 'rb') as f:
        signature = f.read()
    with open(os.path.join(w.user, ph.VERIFIED_RECORD), 'wb') as f:
        f.write(verified_record(PACKAGE, w.case.public_key(), os.stat(package), signature))


def unreadable_state(w):
    """A state file that holds no timestamp, with the version file accepted
    last gone: nothing tells an old release from a new one."""
    w.earlier_start()
    with open(os.path.join(w.user, 'forms.timestamp'), 'w') as f:
        f.write('damaged\n')
    os.remove(os.path.join(w.user, 'forms.dat'))


def unreadable_state_beside_the_version_file_accepted_last(w):
    w.earlier_start()
    with open(os.path.join(w.user, 'forms.timestamp'), 'w') as f:
        f.write('damaged\n')


def package_others_may_write(w):
    w.earlier_start()
    os.chmod(os.path.join(w.user, PACKAGE), 0o666)


Row = namedtuple('Row', 'name change outcome requests')

# (state, its change, the outcome both must come to, the requests both make).
# 'waits' is a start that waits for the start lock while another start holds it.
ROWS = [
    Row('a fresh home', fresh_home, 'client', [V, VS, P, PS]),
    Row('a good release', good_release, 'client', [V, VS]),
    Row('a replayed version file', replayed_version_file, 'network message', [V, VS]),
    Row('a tampered package', tampered_package, 'launch failure', [V, VS, P, PS]),
    Row('a missing signature', missing_signature, 'launch failure', [V, VS, P, PS]),
    Row('a home folder the user cannot write', unwritable_home, 'network message', []),
    Row('a per-user folder others may write', folder_others_may_write, 'network message', []),
    Row('a runtime that is not trusted', untrusted_runtime, 'launch failure', [V, VS, P, PS]),
    Row('a package over its signed size', package_over_its_signed_size, 'launch failure', [V, VS, P]),
    Row('a lock file that is not a plain file', lock_file_not_a_plain_file, 'client', [V, VS, P, PS]),
    Row('a lock file that is a folder holding something', lock_file_a_folder_that_holds_something,
        'network message', []),
    Row('another start holding the lock', lock_held_by_another_start, 'waits', []),
    Row('a package whose bytes changed beneath the file system', bytes_changed_beneath_the_file_system,
        'launch failure', [V, VS]),
    Row('a state file that cannot be read', unreadable_state, 'network message', [V, VS]),
    Row('a state file that cannot be read beside the version file accepted last',
        unreadable_state_beside_the_version_file_accepted_last, 'client', [V, VS]),
    Row('a package others may write', package_others_may_write, 'client', [V, VS, P, PS]),
    Row('a client the runtime cannot start: built for a newer Java', client_built_for_a_newer_java,
        'launch failure', [V, VS, P, PS]),
    Row('a client the runtime cannot start: not a jar', client_that_is_not_a_jar, 'launch failure', [V, VS, P, PS]),
]


# -- helpers

def verified_record(name, public_key, st, signature):
    """The launcher's record of a verified package, for this file identity."""
    def stamp(ns):
        return f'{ns // 10**9}.{ns % 10**9}'
    return (b'dezez verified package 1\n' + f'{len(name)} {name}\n{len(public_key)} {public_key}\n'.encode() +
            f'{st.st_dev} {st.st_ino} {st.st_size} {stamp(st.st_mtime_ns)} {stamp(st.st_ctime_ns)}\n'.encode() +
            f'{len(signature)}\n'.encode() + signature)


def predicted(lines):
    """The outcome a dry run's last line predicts, in the launcher's terms,
    and the package it names when the client starts."""
    last = lines[-1] if lines else ''
    # The launcher starts the client, and the user meets the message once
    # the runtime has ended it.
    if last.startswith('result: a launcher would start ') and 'launch-failure message' in last:
        return 'launch failure', None
    if last.startswith('result: a launcher would start '):
        return 'client', last[len('result: a launcher would start '):]
    for words, kind in (('network message', 'network message'), ('launch-failure message', 'launch failure'),
                        ('still be waiting', 'waits'), ('splash for six seconds and no client', 'exited')):
        if last.startswith('result: a launcher would') and words in last:
            return kind, None
    return f'no prediction ({last!r})', None


def request_paths(lines, publisher):
    prefix = f'request  http://{publisher}'
    return [line[len(prefix):] for line in lines if line.startswith(prefix)]


class Agreement:
    """Runs the rows of ROWS named by `rows`: a mixin of the test classes
    below, so that it is no test class itself (one with no rows would run
    nothing)."""

    rows = ()

    def published_site(self, root):
        """A release of PACKAGE put out by dezez-publish (which signs its size)."""
        site, r = ph.publish_with_the_tool(self.options.publish, self.options.key, root, PACKAGE,
                                           ph.package_bytes('one', PACKAGE_SIZE), RUN_TIMEOUT_S)
        self.assertEqual(r.returncode, 0, r.stderr.decode(errors='replace'))
        return site

    def public_key(self):
        with open(os.path.splitext(self.options.key)[0] + '.pub') as f:
            return f.read().splitlines()[1]

    def dry_run(self, ns, w):
        scratch = self.folder(f'{os.path.basename(w.root)}-scratch')
        os.chmod(scratch, 0o1777)
        env = {'PATH': os.environ.get('PATH', '/usr/bin:/bin'), 'HOME': w.home, 'TMPDIR': scratch}
        argv = [os.path.join(w.bundle.contents, 'MacOS', 'dezez-check'), '--deadline', str(WAIT_DEADLINE_S)]
        if w.lock_holder is None:
            argv = argv[:1]
        r = subprocess.run(ns.wrap((ph.UNPRIVILEGED if w.unprivileged else []) + argv), env=env,
                           capture_output=True, timeout=RUN_TIMEOUT_S)
        self.assertEqual(r.stderr, b'')
        self.assertEqual(os.listdir(scratch), [], 'scratch folder left behind')
        return r.returncode, r.stdout.decode(errors='replace').splitlines()

    def launch(self, ns, w, web):
        """The launcher's outcome kind, its client's package and its requests."""
        records = self.folder(f'{os.path.basename(w.root)}-records')
        os.chmod(records, 0o777)
        record = os.path.join(records, 'client.record')
        before = len(web.requests())
        bundle, self.bundle = self.bundle, w.bundle  # outcome() checks the client's argv against it
        try:
            run = self.start(ns, w.home, record, unprivileged=w.unprivileged)
            if w.lock_holder is not None:
                return self.launch_while_the_lock_is_held(run, record, w, web, before)
            o = self.outcome(run, record)
            if w.real_runtime:
                # The launcher's standard error is a file here, so the real
                # client's words go there, as they are meant to.
                o.err = b''
            self.assertEqual(self.outcome_faults(o, o.kind, os.path.join(w.user, PACKAGE)), [], str(o))
        finally:
            self.bundle = bundle
        package = os.path.basename(o.record['argv'][2].decode()) if o.kind == 'client' and o.record else None
        return o.kind, package, [r[1] for r in web.requests()[before:]]

    def launch_while_the_lock_is_held(self, run, record, w, web, before):
        """A start meeting a held lock: it opens the lock file and then asks
        for nothing and shows nothing but its splash until the lock is let go;
        then it goes on and starts the client."""
        lock = os.path.realpath(os.path.join(w.user, ph.START_LOCK))

        def has_the_lock_file_open():
            try:
                return any(os.path.realpath(os.path.join(f'/proc/{run.pid}/fd', fd)) == lock
                           for fd in os.listdir(f'/proc/{run.pid}/fd'))
            except OSError:
                return False

        opened = xh.wait_until(lambda: has_the_lock_file_open() or not run.running(), sc.SHOW_TIMEOUT_S, 0.05)
        self.assertTrue(opened and run.running(), 'the launcher never took up the start lock')
        time.sleep(HELD_LOCK_GRACE_S)
        windows = self.x.windows_of_pid(run.pid)
        waiting = run.running() and len(windows) <= 1 and len(web.requests()) == before
        kind = 'waits' if waiting else f'went on: windows {windows}, requests {web.requests()[before:]}'
        os.close(w.lock_holder)
        w.lock_holder = None
        after = self.outcome(run, record)
        self.assertEqual(after.kind, 'client', f'once the lock was let go: {after}')
        self.assertEqual([r[1] for r in web.requests()[before:]], [V, VS, P, PS])
        return kind, None, []

    def test_the_check_predicts_what_the_launcher_does(self):
        unknown = set(self.rows) - {r.name for r in ROWS}
        self.assertTrue(self.rows and not unknown, f'rows named that ROWS does not hold: {sorted(unknown)}')
        for row in [r for r in ROWS if r.name in self.rows]:
            with self.subTest(row.name), ph.Namespace() as ns:
                w = World(self, row.name.replace(' ', '-'))
                row.change(w)
                try:
                    with ph.Nginx(ns, os.path.join(w.root, 'nginx'), w.site.root, self.host, self.port,
                                  self.options.nginx_template) as web:
                        before = ph.snapshot(w.user)
                        code, lines = self.dry_run(ns, w)
                        text = '\n'.join(lines)
                        seen_by_server = [r[1] for r in web.requests()]
                        self.assertEqual(ph.snapshot(w.user), before, f'the check changed the user\'s folder\n{text}')
                        kind, package = predicted(lines)
                        said = request_paths(lines, self.options.publisher)
                        launcher_kind, launcher_package, launcher_requests = self.launch(ns, w, web)
                finally:
                    if w.lock_holder is not None:
                        os.close(w.lock_holder)
                # Row by row: the prediction is what the launcher did, and
                # both are what the state must come to.
                self.assertEqual((kind, package), (launcher_kind, launcher_package), text)
                self.assertEqual(said, seen_by_server, f'the requests the check reports\n{text}')
                self.assertEqual(seen_by_server, launcher_requests, f'the check\'s requests and the launcher\'s\n{text}')
                self.assertEqual((launcher_kind, launcher_requests), (row.outcome, row.requests), text)
                self.assertEqual(code, 0 if kind == 'client' else 1, text)


# The rows, in two classes that run side by side (each has an X server of
# its own); a row added to ROWS runs in the second.
class ReleaseStates(Agreement, StartCase):
    rows = ('a fresh home', 'a good release', 'a replayed version file', 'a tampered package',
            'a missing signature', 'a package over its signed size')


class OtherStates(Agreement, StartCase):
    rows = tuple(r.name for r in ROWS if r.name not in ReleaseStates.rows)


if __name__ == '__main__':
    cli.main(sc.REQUIRED_OPTIONS + ('check', 'publish'), sc.OPTIONAL_OPTIONS + ('jre',),
             receivers=(StartCase,))
