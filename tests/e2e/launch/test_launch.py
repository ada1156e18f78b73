"""The client launch as a user meets it: the real launcher in a real X server,
started from a copy of the bundle, against a scripted publisher that serves
the compiled-in publisher address (--publisher, a loopback HOST:PORT) inside
a network namespace of its own.

The bundle's jre/bin/java is the stand-in that records how it was started
(argument vector, working directory, standard streams, environment), except
in RealClient, which runs the jlink'd runtime on the demo client, and in
FailingClients, which runs it on clients that fail (--client-classes holds
their classes), has dezez-check (--check) explain them afterwards and
dezez-publish (--publish) refuse them.

Cases of one class run side by side, each with an X server, a publisher and
a temporary folder of its own, since every launch costs its 6 s wait.

    test_launch.py --launcher BIN --java STAND_IN --key SECRET_KEY --publisher HOST:PORT
                   [--jre DIR --client-jar JAR --client-classes DIR --publish BIN --check BIN]
                   [--shots DIR]
                   [unittest args]
"""
import concurrent.futures
import contextlib
import hashlib
import os
import shutil
import signal
import subprocess
import tempfile
import threading
import time
import unittest

from dezez_e2e import cli
from dezez_e2e import publisher as ph
from dezez_e2e import stand_in_record
from dezez_e2e import x11 as xh

SPLASH_SIZE = (692, 268)
WAIT_NS = 6_000_000_000
SCREEN = (1024, 768)
DEMO_CLIENT_CLASS = 'hr-dezez-democlient-Main'

# Bounds on waits, generous for a busy two-core machine: they only turn a
# hang into a failure. The launch itself must end within its 6 s wait plus
# LATE_EXIT_NS after the client started.
SHOW_TIMEOUT_S = 120.0
RECORD_TIMEOUT_S = 120.0
EXIT_TIMEOUT_S = 60.0
BOX_EXIT_TIMEOUT_S = 60.0
LATE_EXIT_NS = 10_000_000_000
# The splash must stay mapped until at least this long after the last request
# before the client's start, by the X server's own account of the windows
# (x11.WindowEvents): it is a fault only when a time mark proves it was
# hidden sooner.
SPLASH_SEEN_UNTIL_NS = 5_800_000_000
# How often the window watch puts a time mark into the server's events.
MARK_INTERVAL_S = 0.1
CLIENT_WINDOW_TIMEOUT_S = 120.0
# The stand-in outlives the launcher by this much in the launch cases: longer
# than the wait plus LATE_EXIT_NS, so that a launcher waiting for its client
# shows as a late exit.
CLIENT_SLEEP_MS = 30000



def file_bytes(path):
    with open(path, 'rb') as f:
        return f.read()


def tree_digest(root):
    """{relative path: sha256} of every file under root."""
    out = {}
    for folder, _, files in os.walk(root):
        for name in files:
            path = os.path.join(folder, name)
            out[os.path.relpath(path, root)] = hashlib.sha256(file_bytes(path)).hexdigest()
    return out


def proc_cmdline(pid):
    try:
        return file_bytes(f'/proc/{pid}/cmdline').split(b'\0')[:-1]
    except OSError:
        return None


def proc_state(pid):
    try:
        stat = file_bytes(f'/proc/{pid}/stat')
    except OSError:
        return None
    return stat[stat.rindex(b')') + 2:].split()[0].decode()


def end_client(pid, expected_argv0):
    """Ends a client the launcher left running, by its pid, after making
    sure the pid is still that client."""
    cmd = proc_cmdline(pid)
    if cmd and cmd[0] == expected_argv0:
        os.kill(pid, signal.SIGTERM)
        xh.wait_until(lambda: proc_state(pid) in (None, 'Z'), 60.0)


class LaunchRun:
    """One run of the launcher inside the publisher's network namespace
    (nsenter, and setpriv for the unprivileged cases, both exec, so the pid
    stays the launcher's). Its standard input is a regular file, not the null
    device, so that handing the null device to the client is the launcher's
    doing; stdout and stderr are captured into files. It keeps the
    environment it hands over and watches the server's windows (the
    launcher's alone: there is no window manager) from before its start to
    its exit. Everything is stopped by pid in stop()."""

    def __init__(self, executable, server, home, ns, as_nobody=False, extra_env=None, cwd=None, output_to_null=False):
        self.server = server
        os.makedirs(home, exist_ok=True)
        self._dir = tempfile.mkdtemp(prefix='dezez-launch-run-')
        stdin_path = os.path.join(self._dir, 'stdin')
        with open(stdin_path, 'wb') as f:
            f.write(b'not for the client\n')
        self._in = open(stdin_path, 'rb')
        # With output_to_null both go to the null device, as when the
        # launcher is started from the Finder; the files stay empty.
        self._out = open(os.path.join(self._dir, 'stdout'), 'w+b')
        self._err = open(os.path.join(self._dir, 'stderr'), 'w+b')
        self._null = open(os.devnull, 'wb') if output_to_null else None
        self.stdout_identity = stand_in_record.file_identity(self._out.fileno())
        self.stderr_identity = stand_in_record.file_identity(self._err.fileno())
        self.env = server.env
        self.env['HOME'] = home
        self.env.update(extra_env or {})
        argv = ns.wrap([*(ph.UNPRIVILEGED if as_nobody else []), executable])
        self.windows = xh.WindowEvents(server).__enter__()
        self.proc = subprocess.Popen(argv, env=self.env, cwd=cwd or home, stdin=self._in,
                                     stdout=self._null or self._out, stderr=self._null or self._err)
        self.pid = self.proc.pid
        self.exited_ns = None
        self._done = threading.Event()
        threading.Thread(target=self._reap, daemon=True).start()
        self._watcher = threading.Thread(target=self._mark, daemon=True)
        self._watcher.start()

    def _reap(self):
        self.proc.wait()
        self.exited_ns = time.monotonic_ns()
        self._done.set()

    def _mark(self):
        try:
            while not self._done.is_set():
                self.windows.mark()
                self._done.wait(MARK_INTERVAL_S)
            self.windows.stop()
        except Exception:  # the X server went away at the end of a case
            return

    def wait_for_windows(self, count, timeout_s):
        """The launcher's viewable windows once there are count of them."""
        def ready():
            if self.proc.poll() is not None:
                raise AssertionError(f'launcher exited early with status {self.proc.returncode}')
            found = self.server.windows_of_pid(self.pid)
            return found if len(found) >= count else None

        found = xh.wait_until(ready, timeout_s, 0.05)
        if not found:
            raise AssertionError(f'launcher did not show {count} windows in {timeout_s} s')
        return found

    def finish(self, timeout_s):
        """Waits for the exit and the watcher; returns (status, stdout bytes,
        stderr bytes), the status None if it still runs."""
        self._done.wait(timeout_s)
        self._watcher.join(timeout_s)
        outputs = []
        for f in (self._out, self._err):
            f.flush()
            f.seek(0)
            outputs.append(f.read())
        return (self.proc.returncode, *outputs)

    def stop(self):
        if self.proc.poll() is None:
            os.kill(self.pid, signal.SIGKILL)
            self.proc.wait()
        self._watcher.join(EXIT_TIMEOUT_S)
        self.windows.stop()
        for f in (self._in, self._out, self._err, self._null):
            if f:
                f.close()
        shutil.rmtree(self._dir, ignore_errors=True)


class Case:
    """One run's world: an X server, a network namespace with a publisher
    serving files/ as /public/, a bundle copy under a parent folder and a
    home folder, all in a temporary folder."""

    options = None  # set from the command line

    def __init__(self, stack, name, parent_name='bundle', home_name='home'):
        self.name = name
        self.tmp = tempfile.mkdtemp(prefix=f'dezez-e2e-launch-{name}-')
        stack.callback(shutil.rmtree, self.tmp, ignore_errors=True)
        os.chmod(self.tmp, 0o755)  # the unprivileged cases walk through it
        self.files = os.path.join(self.tmp, 'files')
        os.makedirs(self.files)
        self.bundle = xh.make_bundle(os.path.join(self.tmp, parent_name), self.options.launcher, self.options.java)
        self.home = os.path.join(self.tmp, home_name)
        self.server = stack.enter_context(xh.XServer(*SCREEN))
        self.ns = stack.enter_context(ph.Namespace())
        self.publisher = stack.enter_context(
            ph.ScriptedServer(self.ns, *ph.publisher_address(self.options.publisher), ph.static_files(self.files)))
        self.stack = stack

    def serve(self, name, data):
        """Serves data as /public/NAME; the version file is signed as the
        publisher signs it."""
        with open(os.path.join(self.files, name), 'wb') as f:
            f.write(data)
        if name == ph.VERSION_FILE:
            ph.sign(self.options.key, os.path.join(self.files, name))
        return os.path.join(self.files, name)

    def serve_package(self, name, data=b'PK\x03\x04 a client package\n', version_prefix=b''):
        """Serves a package signed by the demo key and a version file naming it."""
        ph.sign(self.options.key, self.serve(name, data))
        self.serve('verzija1.txt', version_prefix + os.fsencode(name) + b'\n')

    def start(self, **kw):
        run = LaunchRun(self.bundle.executable, self.server, kw.pop('home', self.home), self.ns, **kw)
        self.stack.callback(run.stop)
        return run

    @property
    def client_url(self):
        return ph.client_url(self.options.publisher).encode()

    @property
    def record_path(self):
        return self.bundle.java + '.record'

    def shot(self, label):
        if not self.options.shots:
            return None
        os.makedirs(self.options.shots, exist_ok=True)
        return os.path.join(self.options.shots, f'launch-{self.name}-{label}.png')


def run_side_by_side(test, cases):
    """Runs each (name, function) at once in threads; each function gets an
    ExitStack for what it starts and returns a list of faults."""

    def one(fn):
        with contextlib.ExitStack() as stack:
            return fn(stack)

    with concurrent.futures.ThreadPoolExecutor(max_workers=len(cases)) as pool:
        futures = {name: pool.submit(one, fn) for name, fn in cases}
    results = {}
    for name, future in futures.items():
        with test.subTest(case=name):
            faults = future.result()  # an exception fails this subtest
            results[name] = faults
            test.assertEqual(faults, [], name)
    return results


# The version file and its signature, asked for at every start.
VERSION_PATHS = ['/public/verzija1.txt', '/public/verzija1.txt.minisig']


# ---------------------------------------------------------------- checks

def splash_faults(run, start_ns, before_wait_ns):
    """The splash must be the launcher's only window, shown before start_ns
    (the client's start) and still shown SPLASH_SEEN_UNTIL_NS after
    before_wait_ns (the last request to the publisher, which comes before the
    spawn: the client's own start lags the spawn, by half a second and more
    on a loaded machine), the exit must come no sooner than 6 s after
    before_wait_ns and not much later than 6 s after start_ns.
    The windows are the X server's account of them (run.windows), so a
    loaded machine makes the time marks sparser but never hides an unmap: a
    fault is reported where the marks prove it."""
    faults = []
    if run.exited_ns is None:
        return ['the launcher did not exit']
    waited = run.exited_ns - before_wait_ns
    if waited < WAIT_NS:
        faults.append(f'exit {waited / 1e9:.4f} s after the last request, want 6 s or more')
    late = run.exited_ns - start_ns - WAIT_NS
    if late > LATE_EXIT_NS:
        faults.append(f'exit {late / 1e9:.3f} s later than 6 s after the client started')
    if run.windows.events is None:
        return faults + ['the window watch did not finish']
    shown = run.windows.shown()
    splash = [w for w in shown if w[1] == SPLASH_SIZE]
    others = [w for w in shown if w[1] != SPLASH_SIZE]
    if others:
        faults.append(f'more than the splash was shown (wid, size, mapped, unmapped): {others[:3]}')
    if len(splash) != 1:
        return faults + [f'the splash was shown {len(splash)} times, want once: {splash}']
    _, _, (mapped_after, _), unmapped = splash[0]
    if mapped_after is not None and mapped_after > start_ns:
        faults.append(f'the splash was shown {(mapped_after - start_ns) / 1e9:.3f} s or more after the client started')
    unmapped_before = unmapped[1] if unmapped else None
    if unmapped_before is not None and unmapped_before < before_wait_ns + SPLASH_SEEN_UNTIL_NS:
        faults.append(f'the splash was hidden {(unmapped_before - before_wait_ns) / 1e9:.3f} s or less after the '
                      'last request, before the client was started')
    marks_in_wait = [e for e in run.windows.events if e[0] == 'mark' and start_ns <= e[1]]
    if not marks_in_wait:
        faults.append('the window watch put no time mark into the wait')
    return faults


def clean_exit_faults(status, out, err):
    faults = []
    if status != 0:
        faults.append(f'exit status {status}')
    if out or err:
        faults.append(f'output: stdout {out[:200]!r} stderr {err[:200]!r}')
    return faults


def expect(faults, what, got, want):
    if got != want:
        faults.append(f'{what}: got {got!r}, want {want!r}')


def launched_faults(case, run, package_path, *, outlives=True):
    """Everything about one successful launch with the stand-in."""
    faults = []
    rec = stand_in_record.wait_for_record(case.record_path, RECORD_TIMEOUT_S)
    if rec is None:
        return ['the stand-in was never started']
    status, out, err = run.finish(EXIT_TIMEOUT_S)
    faults += clean_exit_faults(status, out, err)
    java = os.fsencode(case.bundle.java)
    expect(faults, 'argv', rec['argv'], [java, b'-jar', os.fsencode(package_path), b'-url', case.client_url,
                                         b'-t', b'30000'])
    expect(faults, 'working directory', rec['cwd'], os.fsencode(case.bundle.contents))
    expect(faults, 'stdin', rec['stdin'], 'null')
    expect(faults, 'stdout', rec['stdout'], run.stdout_identity)
    expect(faults, 'stderr', rec['stderr'], run.stderr_identity)
    want_env = {os.fsencode(k): os.fsencode(v) for k, v in run.env.items()}
    # The one variable added: the bundle's icon, named by the client's own pid.
    want_env[b'APP_ICON_%d' % rec['pid']] = os.fsencode(os.path.join(case.bundle.contents, 'Resources',
                                                                      'Duvudader.icns'))
    changed = {k: (rec['env'].get(k), want_env.get(k)) for k in set(rec['env']) | set(want_env)
               if rec['env'].get(k) != want_env.get(k)}
    if changed:
        faults.append(f'environment changed (name: got, want): {dict(list(changed.items())[:8])}')
    expect(faults, 'parent (started directly, no shell between)', rec['ppid'], run.pid)
    requests = case.publisher.requests()
    faults += splash_faults(run, rec['timestamp'], requests[-1][0] if requests else rec['timestamp'])
    if outlives:
        state = proc_state(rec['pid'])
        if state in (None, 'Z') or proc_cmdline(rec['pid'])[:1] != [java]:
            faults.append(f'the client did not outlive the launcher (state {state})')
        end_client(rec['pid'], java)
    return faults


# ---------------------------------------------------------------- cases

class Launch(unittest.TestCase):
    def test_arguments_directory_streams_environment_and_wait(self):
        def odd_paths(stack):
            # Blanks, quotation marks and dollar signs in the bundle's path
            # and in HOME (given without a trailing "/"); a package name holds
            # only bytes every server carries unchanged, all of them here.
            case = Case(stack, 'odd', parent_name='b ü "q" $PATH \'x\' &', home_name='h "o" $HOME m')
            name = 'Client_1.0-b+x.jar'
            case.serve_package(name, version_prefix=b'old.jar\r\n')
            run = case.start(extra_env={'DEZEZ_STAND_IN_SLEEP_MS': str(CLIENT_SLEEP_MS),
                                        'ODD_VALUE': 'a b "c" $d'})
            user = os.path.join(case.home, 'Dezez')
            faults = launched_faults(case, run, os.path.join(user, name))
            expect(faults, 'requests', case.publisher.paths, VERSION_PATHS + [f'/public/{name}', f'/public/{name}.minisig'])
            for f in ('verzija1.txt', 'verzija1.txt.minisig', name, name + '.minisig'):
                mine = os.path.join(user, f.replace('verzija1.txt', 'forms.dat'))
                if not os.path.isfile(mine) or file_bytes(mine) != file_bytes(os.path.join(case.files, f)):
                    faults.append(f'{mine} is not the served {f}')
            return faults

        def started_elsewhere(stack):
            # HOME with its "/", the package already there, started from "/".
            case = Case(stack, 'plain')
            user = os.path.join(case.home, 'Dezez')
            os.makedirs(user)
            case.serve_package('a.jar')
            for f in ('a.jar', 'a.jar.minisig'):
                shutil.copy(os.path.join(case.files, f), user)
            run = case.start(home=case.home + '/', cwd='/')
            faults = launched_faults(case, run, os.path.join(user, 'a.jar'), outlives=False)
            expect(faults, 'requests', case.publisher.paths, VERSION_PATHS)
            return faults

        run_side_by_side(self, [('odd paths', odd_paths), ('started elsewhere', started_elsewhere)])

    def test_a_package_damaged_beneath_the_file_system_is_healed_once_a_day(self):
        def damaged(stack, checked_days_ago):
            # The kept package has one byte changed while its record still
            # describes it (as a damaged disk leaves it: same inode, size and
            # times): it starts on its record, and the daily full check after
            # the wait deletes it, so the next start fetches it again.
            case = Case(stack, f'damaged-{checked_days_ago}')
            user = os.path.join(case.home, 'Dezez')
            os.makedirs(user, mode=0o700)
            good = b'PK\x03\x04 a client package, ' + b'x' * 4000 + b'\n'
            case.serve_package('a.jar', data=good)
            shutil.copy(os.path.join(case.files, 'a.jar.minisig'), user)
            with open(os.path.join(user, 'a.jar'), 'wb') as f:
                f.write(good[:100] + bytes([good[100] ^ 1]) + good[101:])
            record = os.path.join(user, ph.VERIFIED_RECORD)
            with open(record, 'wb') as f:
                f.write(verified_record(case, user, 'a.jar'))
            os.chmod(record, 0o600)
            then = time.time() - checked_days_ago * 86400
            os.utime(record, (then, then))
            run = case.start(extra_env={'DEZEZ_STAND_IN_SLEEP_MS': str(CLIENT_SLEEP_MS)})
            faults = launched_faults(case, run, os.path.join(user, 'a.jar'))
            left = sorted(os.listdir(user))
            if checked_days_ago < 1:
                for name in ('a.jar', 'a.jar.minisig', ph.VERIFIED_RECORD):
                    if name not in left:
                        faults.append(f'{name} went though the package was checked in full less than a day ago')
                return faults
            for name in ('a.jar', 'a.jar.minisig', ph.VERIFIED_RECORD):
                if name in left:
                    faults.append(f'{name} is still there after the daily check: {left}')
            os.remove(case.record_path)
            again = case.start(extra_env={'DEZEZ_STAND_IN_SLEEP_MS': str(CLIENT_SLEEP_MS)})
            faults += launched_faults(case, again, os.path.join(user, 'a.jar'))
            if file_bytes(os.path.join(user, 'a.jar')) != good:
                faults.append('the next start did not fetch the package again')
            return faults

        run_side_by_side(self, [('checked two days ago', lambda stack: damaged(stack, 2)),
                                ('checked today', lambda stack: damaged(stack, 0))])


def verified_record(case, folder, name):
    """The launcher's record of a package it verified, for the file as it is
    now (forms.verified: the name, the publisher's key, the file's device,
    inode, size and times, the signature's bytes)."""
    with open(os.path.splitext(case.options.key)[0] + '.pub', 'rb') as f:
        key = f.read().splitlines()[1]
    st = os.stat(os.path.join(folder, name))
    signature = file_bytes(os.path.join(folder, name + '.minisig'))
    times = ' '.join(f'{ns // 1_000_000_000}.{ns % 1_000_000_000}' for ns in (st.st_mtime_ns, st.st_ctime_ns))
    return (b'dezez verified package 1\n' + f'{len(name)} {name}\n'.encode() + f'{len(key)} '.encode() + key +
            f'\n{st.st_dev} {st.st_ino} {st.st_size} {times}\n{len(signature)}\n'.encode() + signature)


def box_of(run):
    windows = run.wait_for_windows(2, SHOW_TIMEOUT_S)
    boxes = [w for w in windows if (w.width, w.height) != SPLASH_SIZE]
    if len(boxes) != 1 or len(windows) != 2:
        raise AssertionError(f'want the splash and one box, got {windows}')
    return boxes[0]


def box_picture(case, box, label):
    """The box's size and a digest of its pixels once it has painted, on top
    and focused (the focus ring on its button drawn, in every case alike)."""
    look = case.server.wait_for_settled_picture(box.rect, f'the box {box}',
                                                before_look=lambda: case.server.bring_forward(box.wid),
                                                covering=lambda: case.server.windows_above(box.wid),
                                                save_as=case.shot(f'{label}-failed'))
    if not look.ok:
        raise AssertionError(str(look))
    if case.shot(label):
        look.picture.save_png(case.shot(label))
    return (box.width, box.height, hashlib.sha256(look.picture.rgb).hexdigest()[:16])


def dismissed_faults(case, run, box, key):
    case.server.send_key(key, window=box.wid)
    status, out, err = run.finish(BOX_EXIT_TIMEOUT_S)
    faults = clean_exit_faults(status, out, err)
    if os.path.exists(case.record_path):
        faults.append('the client was started')
    return faults


class LaunchFailures(unittest.TestCase):
    def test_launch_failure_message_and_nothing_started(self):
        pictures = {}

        def failing(name, setup, key, want_requests, want_user_files):
            def fn(stack):
                case = Case(stack, name.replace(' ', '-'))
                setup(case)
                run = case.start()
                box = box_of(run)
                pictures[name] = box_picture(case, box, 'box')
                faults = dismissed_faults(case, run, box, key)
                expect(faults, 'requests', case.publisher.paths, want_requests)
                user = os.path.join(case.home, 'Dezez')
                expect(faults, 'per-user folder', sorted(os.listdir(user)) if os.path.isdir(user) else None,
                       want_user_files)
                return faults
            return (name, fn)

        def bad_signature(case):
            case.serve_package('a.jar')
            ph.sign(case.options.key, os.path.join(case.files, 'a.jar'), signed_as=os.path.join(case.files, 'verzija1.txt'))

        version = VERSION_PATHS
        kept = sorted(list(ph.USER_VERSION_FILES) + [ph.START_LOCK])
        run_side_by_side(self, [
            # The empty name names no file: nothing is asked for under it.
            failing('empty last line', lambda c: (c.serve_package('a.jar'), c.serve('verzija1.txt', b'a.jar\n\n')),
                    'Return', version, kept),
            failing('slash in the name', lambda c: (c.serve_package('a.jar'), c.serve('verzija1.txt', b'x\nsub/a.jar')),
                    'Return', version, kept),
            failing('package missing on the server', lambda c: c.serve('verzija1.txt', b'missing.jar\n'),
                    'Return', version + ['/public/missing.jar'], kept),
            # The package and its signature go, so the next start fetches both.
            failing('signature does not fit', bad_signature, 'Escape',
                    version + ['/public/a.jar', '/public/a.jar.minisig'], kept),
            # No runtime at the runtime path: nothing can start, so the user
            # is told, and the start is recorded as failed (the next start
            # checks the package in full, so no record of its check stays).
            failing('no runtime', lambda c: (os.remove(c.bundle.java), c.serve_package('a.jar')), 'Return',
                    version + ['/public/a.jar', '/public/a.jar.minisig'],
                    sorted(kept + ['a.jar', 'a.jar.minisig', 'forms.failure'])),
            # For comparison: the other message, when the version file is missing.
            failing('network message', lambda c: None, 'Escape', ['/public/verzija1.txt'], [ph.START_LOCK]),
        ])
        launch = {k: v for k, v in pictures.items() if k != 'network message'}
        self.assertEqual(len(set(launch.values())), 1, f'the launch-failure boxes differ from one another: {launch}')
        self.assertNotEqual(pictures['network message'], next(iter(launch.values())),
                            'the launch failures show the network message')


class Permissions(unittest.TestCase):
    """As an unprivileged user, with a home folder where no per-user folder
    can be made: bare file names would resolve against Contents, so the
    launcher fetches nothing, writes nothing there and deletes nothing."""

    def test_no_per_user_folder(self):
        def case_for(stack, name, contents_writable):
            case = Case(stack, name)
            os.makedirs(case.home)  # root's, 0755: no Dezez/ in it for nobody
            os.chmod(case.bundle.contents, 0o777 if contents_writable else 0o755)
            os.chmod(os.path.dirname(case.bundle.java), 0o777)  # the stand-in's record
            return case

        def network_message_only(case, setup):
            setup(case)
            before = tree_digest(case.bundle.root)
            run = case.start(as_nobody=True)
            box = box_of(run)
            faults = dismissed_faults(case, run, box, 'Return')
            expect(faults, 'requests', case.publisher.paths, [])
            expect(faults, 'bundle files', tree_digest(case.bundle.root), before)
            if os.path.exists(os.path.join(case.home, 'Dezez')):
                faults.append('a per-user folder appeared')
            return faults

        def writable_contents(stack):
            return network_message_only(case_for(stack, 'contents', True), lambda c: c.serve_package('a.jar'))

        def signed_package_in_contents(stack):
            # Even a package there that would pass its check is not used.
            def setup(case):
                case.serve_package('a.jar')
                for f in ('a.jar', 'a.jar.minisig'):
                    shutil.copy(os.path.join(case.files, f), case.bundle.contents)
                shutil.copy(os.path.join(case.files, 'verzija1.txt'), os.path.join(case.bundle.contents, 'forms.dat'))
            return network_message_only(case_for(stack, 'signed', True), setup)

        def read_only_contents(stack):
            return network_message_only(case_for(stack, 'readonly', False), lambda c: c.serve_package('a.jar'))

        run_side_by_side(self, [('writable Contents', writable_contents),
                                ('signed package in Contents', signed_package_in_contents),
                                ('read-only Contents', read_only_contents)])


class RealClient(unittest.TestCase):
    """The jlink'd runtime on the demo client: its window shows the URL."""

    options = None  # set from the command line

    def test_demo_client_window(self):
        if not (self.options.jre and self.options.client_jar):
            self.skipTest('no --jre and --client-jar given')
        with contextlib.ExitStack() as stack:
            case = Case(stack, 'realclient')
            shutil.rmtree(os.path.dirname(os.path.dirname(case.bundle.java)))
            os.symlink(os.path.abspath(self.options.jre), os.path.join(case.bundle.contents, 'jre'))
            name = os.path.basename(self.options.client_jar)
            case.serve_package(name, data=file_bytes(self.options.client_jar))
            run = case.start()
            package = os.path.join(case.home, 'Dezez', name)
            want_argv = [os.fsencode(case.bundle.java), b'-jar', os.fsencode(package), b'-url', case.client_url,
                         b'-t', b'30000']

            def client_pid():
                for entry in os.listdir('/proc'):
                    if entry.isdigit() and proc_cmdline(int(entry)) == want_argv:
                        return int(entry)
                return None

            pid = xh.wait_until(client_pid, CLIENT_WINDOW_TIMEOUT_S)
            self.assertIsNotNone(pid, 'no process with the client argument vector')
            stack.callback(end_client, pid, want_argv[0])
            window = xh.wait_until(lambda: case.server.search('--classname', DEMO_CLIENT_CLASS),
                                   CLIENT_WINDOW_TIMEOUT_S)
            self.assertTrue(window, 'the demo client showed no window')
            status, out, err = run.finish(EXIT_TIMEOUT_S)
            self.assertEqual(status, 0)
            # The client writes its arguments to the standard output it shares.
            self.assertEqual(out, b'-url\n' + case.client_url + b'\n-t\n30000\n')
            self.assertIn(proc_state(pid), ('S', 'R'), 'the client ended with the launcher')
            self.assertTrue(case.server.search('--classname', DEMO_CLIENT_CLASS), 'client window gone')
            case.server.screenshot(save_as=case.shot('client'))


def use_real_runtime(case, jre):
    """The bundle's jre/ becomes the jlink'd runtime."""
    shutil.rmtree(os.path.dirname(os.path.dirname(case.bundle.java)))
    os.symlink(os.path.abspath(jre), os.path.join(case.bundle.contents, 'jre'))


def client_jar(classes, main_class, class_bytes=None, manifest=None):
    """A jar of one compiled test client; class_bytes replaces its class file."""
    if class_bytes is None:
        class_bytes = file_bytes(os.path.join(classes, main_class + '.class'))
    if manifest is None:
        manifest = f'Manifest-Version: 1.0\r\nMain-Class: {main_class}\r\n\r\n'.encode()
    return ph.jar_bytes([('META-INF/MANIFEST.MF', manifest), (main_class + '.class', class_bytes)])


def built_for_java(class_bytes, feature):
    """The class file with its version set to that of a newer Java (bytes 6
    and 7 hold the major version: Java N is N + 44)."""
    return class_bytes[:6] + (feature + 44).to_bytes(2, 'big') + class_bytes[8:]


def wait_for_text(path, text, timeout_s):
    """The file's bytes once they hold text, or what it held at the deadline."""
    def holds():
        try:
            data = file_bytes(path)
        except OSError:
            return None
        return data if text in data else None
    return xh.wait_until(holds, timeout_s, 0.05) or (file_bytes(path) if os.path.exists(path) else None)


# What the runtime writes when each client fails, as the JDK's launcher
# says it.
FAILING_CLIENTS = {
    'main throws': (lambda classes: client_jar(classes, 'Throws'),
                    b'java.lang.IllegalStateException: dezez test client: main gives up at once', 'exited with status 1'),
    'built for Java 21': (lambda classes: client_jar(classes, 'Newer', built_for_java(
        file_bytes(os.path.join(classes, 'Newer.class')), 21)), b'UnsupportedClassVersionError', 'exited with status 1'),
    'not a jar': (lambda classes: b'<html><body><h1>404 Not Found</h1></body></html>\n',
                  b'Invalid or corrupt jarfile', 'exited with status 1'),
}

# The line of dezez-check's account of each, after the launcher met it.
CHECK_LINES = {
    'main throws': 'FAILED   last start: the client on client.jar exited with status 1 ',
    'built for Java 21': "FAILED   client package: client.jar's main class Newer.class is built for Java 21",
    'not a jar': 'FAILED   client package: client.jar is not a jar',
}


def dry_run(case, check):
    """dezez-check, from the case's bundle, for its home: (status, lines)."""
    program = os.path.join(case.bundle.contents, 'MacOS', 'dezez-check')
    shutil.copy2(check, program)
    scratch = tempfile.mkdtemp(prefix='dezez-e2e-launch-check-')
    try:
        env = {'PATH': os.environ.get('PATH', '/usr/bin:/bin'), 'HOME': case.home, 'TMPDIR': scratch}
        r = subprocess.run(case.ns.wrap([program]), env=env, stdin=subprocess.DEVNULL, capture_output=True,
                           timeout=EXIT_TIMEOUT_S)
    finally:
        shutil.rmtree(scratch, ignore_errors=True)
    return r.returncode, r.stdout.decode(errors='replace').splitlines()


# What dezez-publish says about each, and about a jar without a Main-Class.
PUBLISH_REFUSALS = {
    'main throws': None,  # a jar the runtime can start: its failure shows only when it runs
    'built for Java 21': 'Newer.class is built for Java 21 (class-file version 65), but the bundle\'s runtime is Java 17',
    'not a jar': 'is not a jar: it has no zip directory at its end',
}


class FailingClients(unittest.TestCase):
    """The jlink'd runtime on clients that fail during the six seconds, the
    launcher's standard output and error on the null device: the
    launch-failure message once the client has ended, the client's words in
    the per-user log, the failure recorded; a client that ends with status 0
    at once shows nothing. And dezez-publish refuses what the runtime
    cannot start."""

    options = None  # set from the command line

    def setUp(self):
        if not (self.options.jre and self.options.client_classes and self.options.publish and self.options.check):
            self.skipTest('no --jre, --client-classes, --publish and --check given')

    def test_launch_failure_message_after_the_client_ended(self):
        pictures = {}

        def failing(name):
            make, said, ended = FAILING_CLIENTS[name]

            def fn(stack):
                case = Case(stack, name.replace(' ', '-'))
                use_real_runtime(case, self.options.jre)
                case.serve_package('client.jar', data=make(self.options.client_classes))
                run = case.start(output_to_null=True)
                user = os.path.join(case.home, 'Dezez')
                try:
                    box = box_of(run)
                except AssertionError as no_box:
                    # Which way it went: the client failed after the six
                    # seconds (a machine too loaded to start a JVM in them),
                    # or the launcher missed its end.
                    log = wait_for_text(os.path.join(user, 'forms.log'), said, RECORD_TIMEOUT_S)
                    when = os.stat(os.path.join(user, 'forms.log')).st_mtime_ns if log else None
                    exited = run.exited_ns and time.time_ns() - (time.monotonic_ns() - run.exited_ns)
                    raise AssertionError(f'{no_box}; the client wrote {log[:300] if log else log!r}, '
                                         + (f'{(when - exited) / 1e9:.2f} s after the launcher exited'
                                            if log and exited else '')) from None
                faults = []
                # Written before the box is shown: the launcher saw the end.
                record = file_bytes(os.path.join(user, 'forms.failure')) if os.path.exists(
                    os.path.join(user, 'forms.failure')) else b''
                if f'package client.jar\n'.encode() not in record or ended.encode() not in record:
                    faults.append(f'the failure record when the box showed: {record!r}, want {ended!r}')
                pictures[name] = box_picture(case, box, 'box')
                faults += dismissed_faults(case, run, box, 'Return')
                log = wait_for_text(os.path.join(user, 'forms.log'), said, RECORD_TIMEOUT_S)
                if log is None or said not in log:
                    faults.append(f'the per-user log holds {log[:400] if log else log!r}, want {said!r} in it')
                elif os.stat(os.path.join(user, 'forms.log')).st_mode & 0o777 != 0o600:
                    faults.append(f'forms.log has mode {os.stat(os.path.join(user, "forms.log")).st_mode & 0o777:o}')
                # What support sees afterwards: dezez-check names the failure.
                code, lines = dry_run(case, self.options.check)
                want = CHECK_LINES[name]
                if code != 1 or not any(line.startswith(want) for line in lines):
                    faults.append(f'dezez-check exited {code}, want 1 and a line starting {want!r}: {lines}')
                if not lines or 'launch-failure message' not in lines[-1]:
                    faults.append(f'dezez-check predicts {lines[-1:]}, want the launch-failure message')
                return faults
            return (name, fn)

        def exits_at_once(stack):
            case = Case(stack, 'exits-at-once')
            use_real_runtime(case, self.options.jre)
            case.serve_package('client.jar', data=client_jar(self.options.client_classes, 'ExitsAtOnce'))
            run = case.start(output_to_null=True)
            user = os.path.join(case.home, 'Dezez')
            log = wait_for_text(os.path.join(user, 'forms.log'), b'handed over', RECORD_TIMEOUT_S)
            status, out, err = run.finish(EXIT_TIMEOUT_S)
            faults = clean_exit_faults(status, out, err)
            if log is None or b'dezez test client: handed over, ending' not in log:
                faults.append(f'the per-user log holds {log!r}')
            requests = case.publisher.requests()
            if requests:
                faults += splash_faults(run, requests[-1][0], requests[-1][0])
            if os.path.exists(os.path.join(user, 'forms.failure')):
                faults.append('a failure was recorded')
            code, lines = dry_run(case, self.options.check)
            if code != 0 or lines[-1:] != ['result: a launcher would start client.jar']:
                faults.append(f'dezez-check exited {code}: {lines}')
            return faults

        def reference(stack):
            # A launch failure of old, for the box's picture.
            case = Case(stack, 'reference')
            case.serve('verzija1.txt', b'missing.jar\n')
            run = case.start()
            box = box_of(run)
            pictures['reference'] = box_picture(case, box, 'box')
            return dismissed_faults(case, run, box, 'Return')

        # The runtime must reach the client's failure within the six seconds:
        # the clients that need it to boot run one at a time, so that this
        # test's own load does not push them past the wait.
        run_side_by_side(self, [failing('not a jar'), ('exits at once', exits_at_once), ('reference', reference)])
        for name in ('main throws', 'built for Java 21'):
            run_side_by_side(self, [failing(name)])
        want = pictures.pop('reference')
        self.assertEqual({k: v for k, v in pictures.items() if v != want}, {},
                         'these boxes are not the launch-failure message')

    def test_publish_refuses_what_the_runtime_cannot_start(self):
        with tempfile.TemporaryDirectory(prefix='dezez-e2e-launch-publish-') as tmp:
            key = os.path.join(tmp, 'publisher.key')
            shutil.copy(self.options.key, key)
            os.chmod(key, 0o600)
            no_main = client_jar(self.options.client_classes, 'Throws', manifest=b'Manifest-Version: 1.0\r\n\r\n')
            cases = {name: (make(self.options.client_classes), PUBLISH_REFUSALS[name])
                     for name, (make, _, _) in FAILING_CLIENTS.items()}
            cases['no Main-Class'] = (no_main, "names no Main-Class, so \"java -jar\" does not know which class")
            for name, (data, refusal) in cases.items():
                with self.subTest(case=name):
                    public = os.path.join(tmp, name.replace(' ', '-'))
                    os.makedirs(public)
                    package = os.path.join(tmp, f'{name.replace(" ", "-")}.jar')
                    with open(package, 'wb') as f:
                        f.write(data)
                    r = subprocess.run([self.options.publish, '--key', key, '--public', public, package],
                                       stdin=subprocess.DEVNULL, capture_output=True, timeout=EXIT_TIMEOUT_S)
                    err = r.stderr.decode(errors='replace')
                    if refusal is None:
                        self.assertEqual(r.returncode, 0, err)
                        continue
                    self.assertEqual(r.returncode, 1, err)
                    self.assertIn('refused, nothing changed: ' + os.path.basename(package), err)
                    self.assertIn(refusal, err)
                    self.assertEqual(os.listdir(public), [], 'the folder changed')


if __name__ == '__main__':
    cli.main(('launcher', 'java', 'key', 'publisher'),
             ('jre', 'client-jar', 'client-classes', 'publish', 'check', 'shots'),
             receivers=(Case, RealClient, FailingClients))
