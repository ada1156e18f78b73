"""Faults met by the real launcher: a disk that fills up, a per-user folder it
cannot write, a folder where the version file belongs, servers that break
off, loop or stall, and eight starts at once. Every run must end with exit
status 0, leave no partial or mismatched file, and start nothing that was
not verified (the stand-in's records say what was started).

Uses the harness of ../start (same command line as test_start.py).
"""
import os
import shlex
import signal
import threading
import time

from dezez_e2e import start_case as sc
from dezez_e2e.start_case import StartCase, ph, xh

PACKAGE = 'client-1.jar'
VERSION_PATH = '/public/verzija1.txt'
VERSION_SIGNATURE_PATH = VERSION_PATH + '.minisig'
PACKAGE_PATH = '/public/' + PACKAGE
# Larger than the tmpfs below by far, so the disk fills while it streams.
BIG_PACKAGE_SIZE = 2 * 1024 * 1024
SMALL_DISK = '128k'
PACKAGE_SIZE = 100_000
# A download follows this many redirects and fails at the next.
REDIRECT_LIMIT = 10
# A stalled run is ended by SIGTERM; the launcher must be gone by then.
KILL_TIMEOUT_S = 60.0
# How long the version file's download stalls in the covered-splash case (longer
# than a loaded machine takes for the cover and its looks), and
# how soon after a cover goes the whole splash must be on the screen again.
COVER_STALL_S = 120.0
REPAINT_WITHIN_S = 1.0
# A package streamed steadily: pieces this large, this far apart, of a body
# announced far longer than any case waits for.
STREAM_PIECE_BYTES = 64 * 1024
STREAM_PAUSE_S = 0.015
STREAM_ANNOUNCED_BYTES = 1024 * 1024 * 1024


class Fixture:
    """Files a case starts from: what a good earlier run left behind."""

    def __init__(self, case):
        self.site = case.site()
        self.site.publish(PACKAGE, ph.package_bytes('good', PACKAGE_SIZE))
        self.earlier = self.site.landed(PACKAGE, PACKAGE + '.minisig')
        self.version_only = self.site.landed()


class DiskFull(StartCase):
    def test_disk_fills_while_the_package_streams(self):
        home = self.folder('home')
        ns = self.namespace(f'mount -t tmpfs -o size={SMALL_DISK},mode=0755 tmpfs {shlex.quote(home)}')
        site = self.site()
        site.publish(PACKAGE, ph.package_bytes('big', BIG_PACKAGE_SIZE))
        web = self.nginx(ns, site)
        record = self.record_path()
        o = self.outcome(self.start(ns, home, record), record)
        self.assert_outcome(o, 'launch failure', what='disk full')
        self.assertEqual([p for _, p, _ in web.requests()], [VERSION_PATH, VERSION_SIGNATURE_PATH, PACKAGE_PATH])
        user = ns.inside(os.path.join(home, 'Dezez'))
        self.assertEqual(ph.files_in(user), site.landed())


class ReadOnlyFolder(StartCase):
    def test_read_only_per_user_folder_with_earlier_files(self):
        fixture = Fixture(self)
        home = self.folder('home')
        user = os.path.join(home, 'Dezez')
        ph.copy_tree_files(fixture.earlier, user)
        fixture.site.publish(PACKAGE, ph.package_bytes('newer', PACKAGE_SIZE))  # the server has moved on
        q = shlex.quote(user)
        ns = self.namespace(f'mount --bind {q} {q} && mount -o remount,bind,ro {q}')
        web = self.nginx(ns, fixture.site)
        record = self.record_path()
        o = self.outcome(self.start(ns, home, record), record)
        self.assert_outcome(o, 'network message', what='read-only per-user folder')
        # The start lock cannot be made there: nothing is asked for.
        self.assertEqual([p for _, p, _ in web.requests()], [])
        self.assertEqual(ph.files_in(user), fixture.earlier)


class VersionFileIsFolder(StartCase):
    def test_a_folder_where_the_version_file_belongs(self):
        fixture = Fixture(self)
        home = self.folder('home')
        user = os.path.join(home, 'Dezez')
        ph.copy_tree_files({'kept': b'inside'}, os.path.join(user, 'forms.dat'))
        ns = self.namespace()
        web = self.nginx(ns, fixture.site)
        record = self.record_path()
        o = self.outcome(self.start(ns, home, record), record)
        self.assert_outcome(o, 'network message', what='version file is a folder')
        # Fetched and checked under private names; the move into place fails.
        self.assertEqual([p for _, p, _ in web.requests()], [VERSION_PATH, VERSION_SIGNATURE_PATH])
        # It was accepted (and its time recorded), but cannot be put in place.
        self.assertEqual(ph.files_in(user), {'forms.dat': 'folder', ph.START_LOCK: b'',
                                             'forms.timestamp': b'%d\n' % fixture.site.version_timestamp()})
        self.assertEqual(ph.files_in(os.path.join(user, 'forms.dat')), {'kept': b'inside'})


def cut_off(total, sent):
    """A 200 with a Content-Length of total bytes that closes after sent."""
    def respond(server, conn, path):
        data = ph.package_bytes(path, total)
        conn.sendall(ph.http_response(200, data)[:-(total - sent)])
    return respond


def redirect_to_itself(host_port):
    def respond(server, conn, path):
        conn.sendall(ph.http_response(302, b'', [f'Location: http://{host_port}{path}']))
    return respond


def serve(routes, signed_site):
    """respond() for a scripted server: routes maps a path to a respond
    function; other paths get the good files of signed_site."""
    def respond(server, conn, path):
        if path in routes:
            return routes[path](server, conn, path)
        name = path[len('/public/'):]
        try:
            data = signed_site.read(name)
        except OSError:
            return conn.sendall(ph.http_response(404, b''))
        conn.sendall(ph.http_response(200, data))
    return respond


class ScriptedFaults(StartCase):
    """Servers that break off or loop, each case in its own namespace, all at once."""

    def cover_and_uncover(self, run, picture, rect, name):
        """Maps a window over the splash at rect and takes it away; the first
        look begun one second or more after the unmap must show the whole
        splash picture (an earlier one that shows it ends the wait sooner).
        A slow look only begins later, so a loaded machine's slow screenshots
        never fail the case; a splash left unpainted fails it however fast
        they are."""
        x, y, width, height = rect

        def not_whole(image):
            match = xh.match_picture(image, picture, 0, 0)
            return ('the splash covered', '') if not match.exact else (None, 'the splash still whole')

        # xev: a plain window of the size and place asked for, mapped above
        # the splash (no window manager here), found by the name it is given.
        cover = f'dezez-cover-{run.pid}'
        with xh.XClient(self.x, ['xev', '-geometry', f'{width}x{height}+{x}+{y}', '-name', cover]):
            self.assertTrue(xh.wait_until(lambda: self.x.search('--name', cover), sc.SHOW_TIMEOUT_S),
                            'the cover showed no window')
            covered = self.x.wait_for_picture(rect, not_whole, 'the cover over the splash',
                                              save_as=self.shot_path(f'{name}-missing'))
            self.assertTrue(covered.ok, f'the cover never showed: {covered}')
            self.save_shot(covered.picture, f'{name}-over-the-splash')
        self.assertTrue(xh.wait_until(lambda: not self.x.search('--name', cover, only_viewable=False),
                                      sc.SHOW_TIMEOUT_S), 'the cover\'s window stayed')
        unmapped = time.monotonic()
        looks = []
        while True:
            began = time.monotonic()
            image = self.x.capture(rect)
            looks.append((began - unmapped, xh.match_picture(image, picture, 0, 0).exact))
            if looks[-1][1] or began - unmapped >= REPAINT_WITHIN_S:
                break
        self.save_shot(image, f'{name}-gone')
        self.assertTrue(looks[-1][1], 'the splash was not whole again in the first look begun '
                        f'{REPAINT_WITHIN_S} s after the cover went; looks (s after the unmap, whole): {looks}')

    def test_broken_servers(self):
        fixture = Fixture(self)
        publisher = self.options.publisher
        cases = [
            # name, routes, per-user files before, expected outcome, expected paths, files after (None: as before)
            ('version file cut off', {VERSION_PATH: cut_off(1000, 100)}, fixture.earlier, 'network message',
             [VERSION_PATH], None),
            ('package cut off', {PACKAGE_PATH: cut_off(PACKAGE_SIZE, PACKAGE_SIZE // 2)}, {}, 'launch failure',
             [VERSION_PATH, VERSION_SIGNATURE_PATH, PACKAGE_PATH], fixture.version_only),
            ('version file redirects to itself', {VERSION_PATH: redirect_to_itself(publisher)}, fixture.earlier,
             'network message', [VERSION_PATH] * (REDIRECT_LIMIT + 1), None),
            ('package redirects to itself', {PACKAGE_PATH: redirect_to_itself(publisher)}, {}, 'launch failure',
             [VERSION_PATH, VERSION_SIGNATURE_PATH] + [PACKAGE_PATH] * (REDIRECT_LIMIT + 1), fixture.version_only),
        ]
        results = {}

        def run_case(name, routes, before, kind, paths, after):
            faults = []
            try:
                ns = ph.Namespace().__enter__()
                try:
                    with ph.ScriptedServer(ns, self.host, self.port, serve(routes, fixture.site)) as server:
                        home = self.folder('home-' + name.replace(' ', '-'))
                        user = os.path.join(home, 'Dezez')
                        if before:
                            ph.copy_tree_files(before, user)
                        record = self.record_path()
                        run = ph.launch(ns, self.x, self.bundle, home, record)
                        try:
                            o = self.outcome(run, record)
                        finally:
                            run.stop()
                        faults += self.outcome_faults(o, kind)
                        if server.paths != paths:
                            faults.append(f'requests {server.paths}')
                        # Every start that reached its first stage leaves
                        # the (empty) start lock; the rest is the case's.
                        def without_lock(files):
                            return {n: d for n, d in files.items() if (n, d) != (ph.START_LOCK, b'')}
                        left = without_lock(ph.files_in(user) or {})
                        if left != without_lock(before if after is None else after):
                            faults.append(f'files left: { {n: len(d) for n, d in left.items()} }')
                finally:
                    ns.__exit__()
            except Exception as e:  # reported below, with the case's name
                faults.append(f'harness: {e!r}')
            results[name] = faults

        threads = [threading.Thread(target=run_case, args=c) for c in cases]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        for name, *_ in cases:
            with self.subTest(name):
                self.assertEqual(results[name], [])

    def test_stall_after_the_headers_shows_the_splash_and_stays_killable(self):
        ns = self.namespace()

        def stall(server, conn, path):
            conn.sendall(ph.http_response(200, b'x' * 1000)[:-990])
            server.release.wait(sc.SHOW_TIMEOUT_S * 4)

        server = self._enter(ph.ScriptedServer(ns, self.host, self.port, stall))
        picture = xh.read_png(self.options.splash)
        home = self.folder('home-stall')
        record = self.record_path()
        run = self.start(ns, home, record)
        self.assertTrue(xh.wait_until(lambda: server.paths, sc.SHOW_TIMEOUT_S), 'no request arrived')

        look = self.wait_for_splash(run, picture, 'faults-stalled-body-splash')
        self.assertTrue(look.ok, f'splash while stalled: {look}')
        os.kill(run.pid, signal.SIGTERM)
        status, out, err = run.wait(KILL_TIMEOUT_S)
        self.assertEqual((status, out, err), (0, b'', b''))
        user = os.path.join(home, 'Dezez')
        left = ph.files_in(user) or {}
        self.assertNotIn('forms.dat', left, 'a partial version file under its name')
        # The killed start's temporary files may stay (a later download into
        # the folder removes them once stale), and its start lock; nothing
        # else.
        self.assertTrue(all(n == ph.START_LOCK or (f'.{run.pid}.' in n and n.endswith('.part')) for n in left), left)
        self.assertFalse(os.path.exists(record))

    def test_a_window_over_the_stalled_splash_leaves_it_whole_when_it_goes(self):
        """While the version file's download stalls, a window mapped over the
        splash and unmapped again leaves the whole splash picture on the
        screen within one second, pixel for pixel: the launcher repaints
        while it waits on the network.

        What is measured: the unmap's instant (the cover's process ended and
        its window gone from the server's list), then looks at the splash's
        place, each stamped with the instant it began. The first look that
        began one second or more after the unmap must show the whole picture
        (an earlier one that shows it ends the wait sooner). A slow look only
        begins later, so a loaded machine's slow screenshots never fail the
        case; a splash left unpainted fails it however fast they are.
        SIGTERM during the same stall then ends the launcher at once with
        status 0, and the requests and the files are those of a stall
        without a cover."""
        ns = self.namespace()

        def stall(server, conn, path):
            conn.sendall(ph.http_response(200, b'x' * 1000)[:-990])
            server.release.wait(COVER_STALL_S)

        server = self._enter(ph.ScriptedServer(ns, self.host, self.port, stall))
        picture = xh.read_png(self.options.splash)
        home = self.folder('home-cover')
        record = self.record_path()
        run = self.start(ns, home, record)
        self.assertTrue(xh.wait_until(lambda: server.paths, sc.SHOW_TIMEOUT_S), 'no request arrived')
        stalled_from = time.monotonic()
        look = self.wait_for_splash(run, picture, 'faults-cover-before')
        self.assertTrue(look.ok, f'splash while stalled: {look}')
        self.cover_and_uncover(run, picture, look.rect, 'faults-cover')
        # Still the same stall: the download has not ended.
        self.assertLess(time.monotonic() - stalled_from, COVER_STALL_S, 'the stall ended before the check')
        self.assertEqual(server.paths, [VERSION_PATH])

        os.kill(run.pid, signal.SIGTERM)
        status, out, err = run.wait(KILL_TIMEOUT_S)
        self.assertEqual((status, out, err), (0, b'', b''))
        self.assertEqual(server.paths, [VERSION_PATH])
        user = os.path.join(home, 'Dezez')
        left = ph.files_in(user) or {}
        self.assertNotIn('forms.dat', left, 'a partial version file under its name')
        self.assertTrue(all(n == ph.START_LOCK or (f'.{run.pid}.' in n and n.endswith('.part')) for n in left), left)
        self.assertFalse(os.path.exists(record))


    def test_a_window_over_the_splash_while_the_package_streams_leaves_it_whole_when_it_goes(self):
        """While the package streams steadily (64 KiB every 15 ms, so that no
        wait for data ever passes idle), a window mapped over the splash and
        taken away leaves the whole splash on the screen within one second;
        SIGTERM mid-stream then ends the launcher at once with status 0,
        while the server is still sending."""
        fixture = Fixture(self)
        ns = self.namespace()
        sent = []  # bytes of the package sent so far, one entry per piece

        def stream(server, conn, path):
            conn.sendall(b'HTTP/1.0 200 OK\r\nContent-Length: %d\r\n\r\n' % STREAM_ANNOUNCED_BYTES)
            piece = b's' * STREAM_PIECE_BYTES
            while not server.release.is_set():
                conn.sendall(piece)
                sent.append(len(piece))
                time.sleep(STREAM_PAUSE_S)

        server = self._enter(ph.ScriptedServer(ns, self.host, self.port,
                                               serve({PACKAGE_PATH: stream}, fixture.site)))
        picture = xh.read_png(self.options.splash)
        home = self.folder('home-stream')
        record = self.record_path()
        run = self.start(ns, home, record)
        self.assertTrue(xh.wait_until(lambda: sent, sc.SHOW_TIMEOUT_S), 'the package never began to stream')
        look = self.wait_for_splash(run, picture, 'faults-stream-before')
        self.assertTrue(look.ok, f'splash while the package streams: {look}')
        self.cover_and_uncover(run, picture, look.rect, 'faults-stream-cover')
        self.assertEqual(server.paths, [VERSION_PATH, VERSION_SIGNATURE_PATH, PACKAGE_PATH])

        # Still streaming when the signal comes.
        streamed = len(sent)
        self.assertTrue(xh.wait_until(lambda: len(sent) > streamed, sc.SHOW_TIMEOUT_S), 'the stream stopped')
        os.kill(run.pid, signal.SIGTERM)
        status, out, err = run.wait(KILL_TIMEOUT_S)
        self.assertEqual((status, out, err), (0, b'', b''))
        self.assertLess(sum(sent), STREAM_ANNOUNCED_BYTES, 'the whole package arrived')
        user = os.path.join(home, 'Dezez')
        left = ph.files_in(user) or {}
        self.assertNotIn(PACKAGE, left, 'a partial package under its name')
        self.assertFalse(os.path.exists(record))


class EightAtOnce(StartCase):
    def test_eight_launchers_one_folder_one_server(self):
        fixture = Fixture(self)
        ns = self.namespace()
        web = self.nginx(ns, fixture.site)
        home = self.folder('home')
        user = os.path.join(home, 'Dezez')
        runs = []
        for _ in range(8):
            record = self.record_path()
            runs.append((record, self.start(ns, home, record)))
        outcomes = [None] * len(runs)

        def finish(i):
            outcomes[i] = self.outcome(runs[i][1], runs[i][0])

        threads = [threading.Thread(target=finish, args=(i,)) for i in range(len(runs))]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        for i, o in enumerate(outcomes):
            with self.subTest(launcher=i + 1):
                self.assert_outcome(o, 'client', os.path.join(user, PACKAGE))
        self.assertEqual(ph.files_in(user), fixture.earlier)
        paths = [p for _, p, _ in web.requests()]
        self.assertEqual(paths.count(VERSION_PATH), 8, paths)


class StartLock(StartCase):
    """The start lock: whatever lies under its name, and a start that waits
    for it while another holds it."""

    def test_a_lock_file_that_is_not_a_plain_file_of_the_users_is_made_again(self):
        fixture = Fixture(self)
        ns = self.namespace()
        web = self.nginx(ns, fixture.site)

        def fifo(p):
            os.mkfifo(p)

        def link(p):
            with open(p + '.elsewhere', 'wb') as f:
                f.write(b'not ours to change')
            os.symlink(p + '.elsewhere', p)

        def dangling(p):
            os.symlink(p + '.nowhere', p)

        def folder(p):
            os.mkdir(p)

        def unreadable(p):
            with open(p, 'wb'):
                pass
            os.chmod(p, 0)

        for name, make in (('FIFO', fifo), ('link', link), ('dangling link', dangling), ('folder', folder),
                           ('mode 000', unreadable)):
            with self.subTest(name):
                home = self.folder('home-' + name.replace(' ', '-'))
                user = os.path.join(home, 'Dezez')
                before = {n: d for n, d in fixture.earlier.items() if n != ph.START_LOCK}
                ph.copy_tree_files(before, user)
                os.chmod(user, 0o700)
                make(os.path.join(user, ph.START_LOCK))
                web.clear_log()
                record = self.record_path()
                o = self.outcome(self.start(ns, home, record), record)
                self.assert_outcome(o, 'client', os.path.join(user, PACKAGE), what=f'{name} as the lock file')
                self.assertEqual([p for _, p, _ in web.requests()], [VERSION_PATH, VERSION_SIGNATURE_PATH])
                after = {n: d for n, d in ph.files_in(user).items() if not n.startswith(ph.START_LOCK + '.')}
                self.assertEqual(after, fixture.earlier, 'the lock file is a plain empty file again')
                lock = os.stat(os.path.join(user, ph.START_LOCK), follow_symlinks=False)
                self.assertEqual(lock.st_mode & 0o777, 0o600)
                if make is link:
                    with open(os.path.join(user, ph.START_LOCK + '.elsewhere'), 'rb') as f:
                        self.assertEqual(f.read(), b'not ours to change')

    def test_a_second_start_while_the_first_shows_its_message_asks_at_once(self):
        """The first start's version file is refused (its box stays up); a
        second start makes its own requests meanwhile."""
        ns = self.namespace()
        refused = []

        def respond(server, conn, path):
            refused.append(path)
            conn.sendall(ph.http_response(404, b'not here'))

        server = self._enter(ph.ScriptedServer(ns, self.host, self.port, respond))
        home = self.folder('home-box')
        first = self.start(ns, home, self.record_path())
        self.assertTrue(xh.wait_until(lambda: len(self.x.windows_of_pid(first.pid)) >= 2, sc.SHOW_TIMEOUT_S),
                        'the first start showed no message')
        asked = len(server.paths)
        second_record = self.record_path()
        second = self.start(ns, home, second_record)
        self.assertTrue(xh.wait_until(lambda: len(server.paths) > asked, sc.SHOW_TIMEOUT_S),
                        f'the second start asked for nothing while the first showed its message ({server.paths})')
        self.assertTrue(first.running(), 'the first start ended before the second asked')
        self.assert_outcome(self.outcome(second, second_record), 'network message', what='the second start')
        self.assert_outcome(self.outcome(first, self.record_path()), 'network message', what='the first start')

    def test_a_start_waiting_for_a_stalled_one_keeps_its_splash_and_answers_quit(self):
        """The first start's version file trickles in; a second start waits
        for the lock, with its splash repainted after a cover, and SIGTERM
        ends it at once with status 0. The first is stopped meanwhile, so
        that only the second could repaint."""
        ns = self.namespace()

        def trickle(server, conn, path):
            conn.sendall(b'HTTP/1.0 200 OK\r\nContent-Length: 1000\r\n\r\n')
            while not server.release.wait(1.0):
                conn.sendall(b'x')

        server = self._enter(ph.ScriptedServer(ns, self.host, self.port, trickle))
        picture = xh.read_png(self.options.splash)
        home = self.folder('home-waiting')
        user = os.path.join(home, 'Dezez')
        first = self.start(ns, home, self.record_path())
        self.assertTrue(xh.wait_until(lambda: server.paths, sc.SHOW_TIMEOUT_S), 'the first start asked for nothing')
        second_record = self.record_path()
        second = self.start(ns, home, second_record)
        self.assertTrue(xh.wait_until(lambda: ph.lock_waiters(os.path.join(user, ph.START_LOCK)) > 0,
                                      sc.SHOW_TIMEOUT_S), 'the second start does not wait for the lock')
        os.kill(first.pid, signal.SIGSTOP)
        try:
            look = self.wait_for_splash(second, picture, 'lock-waiting-splash')
            self.assertTrue(look.ok, f'the waiting start\'s splash: {look}')
            ScriptedFaults.cover_and_uncover(self, second, picture, look.rect, 'lock-waiting-cover')
            self.assertEqual(server.paths, [VERSION_PATH], 'the waiting start asked for something')
            os.kill(second.pid, signal.SIGTERM)
            status, out, err = second.wait(KILL_TIMEOUT_S)
            self.assertEqual((status, out, err), (0, b'', b''))
        finally:
            os.kill(first.pid, signal.SIGCONT)
        os.kill(first.pid, signal.SIGTERM)
        self.assertEqual(first.wait(KILL_TIMEOUT_S)[0], 0)
        self.assertFalse(os.path.exists(second_record))


if __name__ == '__main__':
    sc.main()
