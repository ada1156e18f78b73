"""The launcher's windows as a user meets them: the real program in a real X
server, with and without a window manager, on screens larger and smaller than
the splash picture.

No server answers on the publisher's address during these runs (each launcher
runs in a network namespace of its own), so every run ends in a message box
above the splash; how the box is dismissed or the program asked to quit, and
what is on screen meanwhile, is what these cases check.

    test_shell.py --launcher BIN --java STAND_IN --splash PNG --splash2x PNG [--shots DIR] [unittest args]
"""
import os
import shutil
import signal
import subprocess
import tempfile
import unittest

from dezez_e2e import cli
from dezez_e2e import inotify
from dezez_e2e import x11 as xh

SPLASH_W, SPLASH_H = 692, 268
# Bounds on how long the program may take to show its windows and to end
# after a key or a signal: generous, since the X server runs on a busy
# machine; they only turn a hang into a failure. How long the screen may take
# to show what it must is the harness's look deadline (xh.keep_trying).
SHOW_TIMEOUT_S = 120.0
EXIT_TIMEOUT_S = 60.0


def splash_rect(width, height):
    """Where the splash belongs: centred on the whole screen, each half
    truncated before the subtraction."""
    return (width // 2 - SPLASH_W // 2, height // 2 - SPLASH_H // 2, SPLASH_W, SPLASH_H)


class ShellCase(unittest.TestCase):
    """Runs the launcher from a bundle copy with a fresh HOME per run."""

    options = None  # set from the command line

    @classmethod
    def setUpClass(cls):
        cls.picture = xh.read_png(cls.options.splash)
        cls.tmp = tempfile.mkdtemp(prefix='dezez-e2e-shell-')
        cls.bundle = xh.make_bundle(cls.tmp, cls.options.launcher, cls.options.java)
        cls.runs = 0

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.tmp, ignore_errors=True)

    def launch(self, server, args=(), extra_env=None):
        type(self).runs += 1
        home = os.path.join(self.tmp, f'home{self.runs}')
        run = xh.Launcher(self.bundle.executable, server, home, args=args, extra_env=extra_env)
        self.addCleanup(run.stop)
        return run

    def shot_path(self, name):
        if not self.options.shots:
            return None
        os.makedirs(self.options.shots, exist_ok=True)
        return os.path.join(self.options.shots, f'{name}.png')

    # -- what a screen with the splash and the message box must show

    def screen_faults(self, server, background, box, covered_by_others=()):
        """Everything wrong with the screen now; empty when all is right.

        background: a screenshot taken before the launcher started.
        covered_by_others: rectangles of other programs' windows that the
        splash must stay above (they may show only outside the splash)."""
        faults = []
        expected = splash_rect(server.width, server.height)
        screen = (0, 0, server.width, server.height)

        # The launcher's own windows: exactly the splash and the box are
        # mapped (the main window never is), whatever properties they carry.
        splash = None
        mapped = [w for w in server.client_windows(box.wid) if w.viewable]
        for w in mapped:
            if (w.width, w.height) == (SPLASH_W, SPLASH_H) and w.wid != box.wid:
                splash = w
        if splash is None or len(mapped) != 2 or box.wid not in [w.wid for w in mapped]:
            faults.append(f'mapped windows of the launcher: {mapped}, want the splash and the box')
            return faults, None
        if splash.rect != expected:
            faults.append(f'splash at {splash.rect}, want {expected}')
        box_outer = server.outer_rect(box)
        if xh.rect_intersection(box_outer, screen) != box_outer:
            faults.append(f'message box {box_outer} not wholly on the screen')

        shot = server.screenshot()
        # The splash shows its picture wherever the box does not cover it,
        # every pixel of it that is on the screen.
        match = xh.match_picture(shot, self.picture, expected[0], expected[1], covering=[box_outer])
        if not match.exact:
            faults.append(f'splash: {match}')
        # The box is above the splash: where they overlap, the box is seen.
        if match.covered == 0 or match.covered_same > match.covered // 10:
            faults.append(f'message box not seen above the splash: {match}')

        # Nothing else of the launcher: outside its two windows (and the other
        # programs' windows) the screen is as it was before it started.
        allowed = [expected, box_outer, *covered_by_others]
        changed = []
        for y in range(0, server.height, 4):
            for x in range(0, server.width, 4):
                if any(xh.rect_contains(r, x, y) for r in allowed):
                    continue
                if shot.pixel(x, y) != background.pixel(x, y):
                    changed.append((x, y))
        if changed:
            faults.append(f'{len(changed)} pixels outside the windows changed, first {changed[:5]}')
        return faults, shot

    def assert_screen(self, server, background, box, name, covered_by_others=()):
        result = {}

        def settled():
            result['faults'], result['shot'] = self.screen_faults(server, background, box, covered_by_others)
            return not result['faults']

        xh.keep_trying(settled)
        saved = self.shot_path(name)
        if result['shot'] is not None and result['faults'] and not saved:
            saved = os.path.join(tempfile.mkdtemp(prefix='dezez-e2e-shell-'), f'{name}.png')
        if result['shot'] is not None and saved:
            result['shot'].save_png(saved)
        self.assertEqual(result['faults'], [], f'{name}: {server.width}x{server.height}, last screenshot {saved}')

    def show(self, server, args=()):
        """Starts the launcher; returns it and its message box."""
        background = server.screenshot()
        run = self.launch(server, args)
        windows = run.wait_for_windows(2, SHOW_TIMEOUT_S)
        boxes = [w for w in windows if (w.width, w.height) != (SPLASH_W, SPLASH_H)]
        self.assertEqual(len(boxes), 1, f'windows shown: {windows}')
        return run, boxes[0], background

    def assert_clean_exit(self, run, what):
        status, out, err = run.wait(EXIT_TIMEOUT_S)
        self.assertEqual(status, 0, f'{what}: exit status')
        self.assertEqual(out, b'', f'{what}: stdout')
        self.assertEqual(err, b'', f'{what}: stderr')

    def dismiss(self, server, run, box, key):
        server.send_key(key, window=box.wid)
        self.assert_clean_exit(run, f'after {key}')


# Screen sizes with the key that dismisses the box; each key is used with and
# without a window manager.
SCREENS = [((1440, 900), 'Return'), ((1366, 768), 'Escape'), ((640, 480), 'Return')]


class ScreensWithoutWindowManager(ShellCase):
    def test_splash_place_pixels_and_box(self):
        for (width, height), key in SCREENS:
            with self.subTest(screen=f'{width}x{height}', key=key), xh.XServer(width, height) as server:
                run, box, background = self.show(server)
                self.assert_screen(server, background, box, f'bare-{width}x{height}')
                self.dismiss(server, run, box, key)


class ScreensUnderOpenbox(ShellCase):
    def test_splash_stays_above_a_raised_window(self):
        for (width, height), key in SCREENS:
            key = 'Escape' if key == 'Return' else 'Return'
            with self.subTest(screen=f'{width}x{height}', key=key), xh.XServer(width, height) as server, \
                    xh.WindowManager(server):
                run, box, background = self.show(server)
                # An ordinary window put over the splash's top left corner,
                # sticking out above it, and raised and focused.
                sx, sy, _, _ = splash_rect(width, height)
                with xh.XClient(server, ['xmessage', '-geometry', f'+{max(sx, 0) + 10}+{sy - 30}',
                                         'an ordinary window'], wm_class='xmessage') as other:
                    window = other.wait_for_window()
                    server.tool('xdotool', 'windowactivate', '--sync', str(window.wid))
                    server.tool('xdotool', 'windowraise', str(window.wid))
                    window = server.window_info(window.wid)
                    other_rect = server.outer_rect(window)
                    # Guard: the window really overlaps the splash and shows
                    # outside it, else this case proves nothing.
                    self.assertIsNotNone(xh.rect_intersection(other_rect, splash_rect(width, height)))
                    self.assertLess(other_rect[1], sy)
                    self.assert_screen(server, background, box, f'openbox-{width}x{height}',
                                       covered_by_others=[other_rect])
                    shot = server.screenshot()
                    self.assertTrue(any(shot.pixel(x, y) != background.pixel(x, y)
                                        for x in range(max(other_rect[0], 0), other_rect[0] + other_rect[2])
                                        for y in range(max(other_rect[1], 0), sy)),
                                    'the ordinary window is not seen outside the splash')
                    self.dismiss(server, run, box, key)


class Arguments(ShellCase):
    def test_arguments_change_nothing(self):
        # The toolkit's own switches included: honouring any of them would
        # move, shrink, iconify or misdirect the windows.
        args = ['-display', ':999', '-geometry', '10x10+0+0', '-iconic', '-psn_0_4242', '--help', 'x']
        with xh.XServer(1440, 900) as server:
            run, box, background = self.show(server, args)
            self.assert_screen(server, background, box, 'arguments-1440x900')
            self.dismiss(server, run, box, 'Return')


class WorkArea(ShellCase):
    def test_splash_centred_on_the_whole_screen(self):
        # Panels on the left and at the top: the work area's centre lies 50
        # pixels right of and 10 below the screen's.
        with xh.XServer(1366, 768) as server:
            server.set_workarea(100, 60, 1266, 668)
            self.assertIn('100, 60, 1266, 668', server.tool('xprop', '-root', '_NET_WORKAREA'))
            run, box, background = self.show(server)
            self.assert_screen(server, background, box, 'workarea-1366x768')
            self.dismiss(server, run, box, 'Escape')


class NoDisplay(ShellCase):
    def test_ends_silently_with_status_0(self):
        # No display at all, and one that names no X server.
        for display in (None, ':4711'):
            with self.subTest(display=display):
                type(self).runs += 1
                home = os.path.join(self.tmp, f'home{self.runs}')
                os.makedirs(home)
                env = {k: v for k, v in os.environ.items() if k not in ('DISPLAY', 'XAUTHORITY', 'WAYLAND_DISPLAY')}
                env['HOME'] = home
                if display:
                    env['DISPLAY'] = display
                r = subprocess.run([self.bundle.executable], env=env, cwd=home, stdin=subprocess.DEVNULL,
                                   capture_output=True, timeout=EXIT_TIMEOUT_S)
                self.assertEqual((r.returncode, r.stdout, r.stderr), (0, b'', b''))
                self.assertEqual(os.listdir(home), [], 'nothing is written before there is a screen')


class ScaleTwo(ShellCase):
    def test_splash_is_the_2x_picture_pixel_for_pixel(self):
        # FLTK's own scaling, as a screen of two pixels a point has it: the
        # splash keeps its size in points, 692 x 268, centred on the screen's
        # 720 x 450 points, and shows every pixel of the 2x picture.
        picture = xh.read_png(self.options.splash2x)
        self.assertEqual((picture.width, picture.height), (2 * SPLASH_W, 2 * SPLASH_H))
        with xh.XServer(1440, 900) as server:
            run = self.launch(server, extra_env={'FLTK_SCALING_FACTOR': '2'})
            windows = run.wait_for_windows(2, SHOW_TIMEOUT_S)
            splashes = [w for w in windows if (w.width, w.height) == (picture.width, picture.height)]
            self.assertEqual(len(splashes), 1, f'windows shown: {windows}')
            box = [w for w in windows if w.wid != splashes[0].wid][0]
            left, top, _, _ = splash_rect(720, 450)
            expected = (2 * left, 2 * top, picture.width, picture.height)
            self.assertEqual(server.window_info(splashes[0].wid).rect, expected)
            box_outer = server.outer_rect(box)
            result = {}

            def settled():
                result['shot'] = server.screenshot()
                result['match'] = xh.match_picture(result['shot'], picture, expected[0], expected[1],
                                                   covering=[box_outer])
                return result['match'].exact and result['match'].covered > 0

            xh.keep_trying(settled)
            saved = self.shot_path('scale2-1440x900')
            if saved is None and not result['match'].exact:
                saved = os.path.join(tempfile.mkdtemp(prefix='dezez-e2e-shell-'), 'scale2-1440x900.png')
            if saved:
                result['shot'].save_png(saved)
            self.assertTrue(result['match'].exact, f'splash at scale 2: {result["match"]}, last screenshot {saved}')
            self.assertGreater(result['match'].covered, 0, 'the box is not over the splash')
            self.dismiss(server, run, box, 'Return')


class QuitRequest(ShellCase):
    def test_sigterm_while_the_box_is_up(self):
        with xh.XServer(1440, 900) as server:
            run, box, background = self.show(server)
            self.assert_screen(server, background, box, 'sigterm-1440x900')
            os.kill(run.pid, signal.SIGTERM)
            self.assert_clean_exit(run, 'after SIGTERM')


class FolderOpens:
    """Paths of the files opened in a folder and the folders in it, as
    inotify reports them (the folders' own opens left out)."""

    def __init__(self, top):
        self._watch = inotify.Watch()
        self.folders = {self._watch.add(folder, inotify.IN_OPEN): os.path.relpath(folder, top)
                        for folder, _, _ in os.walk(top)}

    def take(self):
        """The paths opened since the last call, relative to the top."""
        return [os.path.normpath(os.path.join(self.folders[wd], name))
                for wd, mask, name in self._watch.take() if not mask & inotify.IN_ISDIR]

    def close(self):
        self._watch.close()


class NoInputMethod(ShellCase):
    def test_splash_and_box_under_the_pointer_read_no_compose_table(self):
        # The launcher takes no text, so it opens no X input method, whose
        # opening reads the locale's compose table: though the pointer rests
        # on the splash and then on the box, where the toolkit would open one,
        # and a key is read there. Xlib reads its locale files from
        # XLOCALEDIR, here a copy watched for opens.
        prefix = subprocess.run(['pkg-config', '--variable=prefix', 'x11'], capture_output=True, text=True,
                                check=True).stdout.strip()
        locales = os.path.join(self.tmp, 'x11-locale')  # a copy of libX11's own, under its prefix
        shutil.copytree(os.path.join(prefix, 'share', 'X11', 'locale'), locales, symlinks=True)
        opens = FolderOpens(locales)
        self.addCleanup(opens.close)
        with open(os.path.join(locales, 'en_US.UTF-8', 'Compose'), 'rb'):
            pass
        self.assertEqual(opens.take(), ['en_US.UTF-8/Compose'], 'the watch does not see an open in the folder')
        with xh.XServer(1440, 900) as server:
            x, y, w, h = splash_rect(server.width, server.height)
            server.tool('xdotool', 'mousemove', str(x + w // 4), str(y + h // 4))
            background = server.screenshot()
            run = self.launch(server, extra_env={'XLOCALEDIR': locales, 'LANG': 'C.UTF-8'})
            windows = run.wait_for_windows(2, SHOW_TIMEOUT_S)
            boxes = [w for w in windows if (w.width, w.height) != (SPLASH_W, SPLASH_H)]
            self.assertEqual(len(boxes), 1, f'windows shown: {windows}')
            box = boxes[0]
            self.assert_screen(server, background, box, 'no-input-method-1440x900')
            outer = server.outer_rect(box)
            server.tool('xdotool', 'mousemove', str(outer[0] + outer[2] // 2), str(outer[1] + outer[3] // 4))
            self.dismiss(server, run, box, 'Escape')
        # The key's lookup reads the locale's name tables (locale.alias,
        # locale.dir); only an input method looks for a compose table.
        opened = opens.take()
        composing = [p for p in opened if os.path.basename(p) in ('compose.dir', 'Compose')]
        self.assertEqual(composing, [], f'compose files the launcher opened in XLOCALEDIR (of all {opened})')

if __name__ == '__main__':
    cli.main(('launcher', 'java', 'splash', 'splash2x'), ('shots',), receivers=(ShellCase,))
