"""What the start-sequence and fault tests share: their command line, a test
base class with a bundle and an X server of its own, and the checks of how a
run ended (client started, or which message box, exit status 0, nothing on
stdout or stderr, no temporary files left).

    test_X.py --launcher BIN --java STAND_IN --splash PNG
              --reference-box BIN --key DEMO_KEY --nginx-template CONF_IN
              --publisher HOST:PORT [--shots DIR] [unittest args]
"""
import os
import shutil
import tempfile
import threading
import time
import unittest

from . import cli
from . import publisher as ph
from . import stand_in_record as sr
from . import x11 as xh

# The options every start-sequence and fault module takes.
REQUIRED_OPTIONS = ('launcher', 'java', 'splash', 'reference-box', 'key', 'nginx-template', 'publisher')
OPTIONAL_OPTIONS = ('shots',)

SCREEN = (1440, 900)
SPLASH_W, SPLASH_H = 692, 268
# The launcher's two messages. The boxes differ only in their text, which X
# does not expose: a box is told by what it shows, pixel for pixel the same
# as one of these texts shown by reference_box (the toolkit's own message
# box) on the same X server before the class's first launch, so that fonts
# and their rendering are the same on both sides.
MESSAGES = {
    'network message': 'Došlo je do problema s internet pristupom! Provjerite svoju Internet konekciju.',
    'launch failure': 'Došlo je do problema s pokretanjem Dezez aplikacije!',
}
CLIENT_WAIT_S = 6.0
# How far the stand-in's start may lie after the start of the launcher's wait
# (fork and exec of the stand-in, slow on a loaded machine), when the exit is
# compared against it.
CLIENT_START_SLACK_S = 1.0
# Bounds on waits; generous for a loaded 2-core machine, they only turn a
# hang into a failure.
SHOW_TIMEOUT_S = 120.0
EXIT_AFTER_CLIENT_TIMEOUT_S = 60.0
EXIT_AFTER_KEY_TIMEOUT_S = 60.0

# Keys go to the focused window, a box is seen only where no other window
# covers it, and a box draws its button's focus ring only while it has the
# focus: parallel runs (which show their boxes at the same place) take turns
# at raising and focusing their box, looking at it and typing.
_turns = threading.Lock()


def main():
    cli.main(REQUIRED_OPTIONS, OPTIONAL_OPTIONS, receivers=(StartCase,))


class Outcome:
    """How one run ended, as the checks below saw it."""

    def __init__(self, kind, status=None, out=b'', err=b'', record=None, box=None, elapsed_after_client=None):
        self.kind, self.status, self.out, self.err = kind, status, out, err
        self.record, self.box, self.elapsed_after_client = record, box, elapsed_after_client

    def __repr__(self):
        return (f'Outcome({self.kind}, status {self.status}, out {self.out!r}, err {self.err!r}, '
                f'box {self.box}, record {bool(self.record)})')


class StartCase(unittest.TestCase):
    """A bundle copy, an X server and a temporary folder per test class."""

    options = None  # set by main() from the command line

    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.mkdtemp(prefix=f'dezez-e2e-{cls.__name__}-')
        ph.open_tree(cls.tmp)
        cls.bundle = xh.make_bundle(cls.tmp, cls.options.launcher, cls.options.java)
        ph.open_tree(cls.bundle.java)
        cls.host, cls.port = ph.publisher_address(cls.options.publisher)
        cls.x = xh.XServer(*SCREEN)
        cls.x.start()
        cls.serial = 0
        try:
            cls.reference_boxes = {kind: cls.reference_box(kind, text) for kind, text in MESSAGES.items()}
        except Exception:
            cls.tearDownClass()
            raise
        if cls.reference_boxes['network message'].same_as(cls.reference_boxes['launch failure']):
            cls.tearDownClass()
            raise xh.HarnessError('the two reference message boxes look the same')

    @classmethod
    def reference_box(cls, kind, text):
        """A message as the toolkit shows it on this class's X server."""
        name = f'reference-box-{kind.replace(" ", "-")}'
        with xh.XClient(cls.x, [cls.options.reference_box, text]) as client:
            window = client.wait_for_window(SHOW_TIMEOUT_S)
            # On top and focused, as a launcher's box is when it is looked at.
            look = cls.x.wait_for_settled_picture(window.rect, f'the reference box of the {kind}',
                                                  before_look=lambda: cls.x.bring_forward(window.wid),
                                                  covering=lambda: cls.x.windows_above(window.wid),
                                                  save_as=cls.shot_path(f'{name}-failed'))
            if not look.ok:
                raise xh.HarnessError(str(look))
            if cls.options.shots:
                look.picture.save_png(cls.shot_path(name))
            return look.picture

    @classmethod
    def shot_path(cls, name):
        """Where a picture named name goes: the --shots folder, or None
        (a failed look then goes to a temporary folder it names)."""
        if not cls.options.shots:
            return None
        os.makedirs(cls.options.shots, exist_ok=True)
        return os.path.join(cls.options.shots, f'{name}.png')

    @classmethod
    def tearDownClass(cls):
        cls.x.stop()
        shutil.rmtree(cls.tmp, ignore_errors=True)

    # -- fixtures

    def folder(self, name):
        path = os.path.join(self.tmp, name)
        os.makedirs(path, exist_ok=True)
        ph.open_tree(path)
        return path

    def record_path(self):
        type(self).serial += 1
        return os.path.join(self.folder('records'), f'run{self.serial}.record')

    def site(self, name='site'):
        return ph.Site(self.folder(name), self.options.key)

    def nginx(self, ns, site, name='nginx'):
        web = ph.Nginx(ns, self.folder(name), site.root, self.host, self.port, self.options.nginx_template)
        return self._enter(web)

    def _enter(self, ctx):
        value = ctx.__enter__()
        self.addCleanup(ctx.__exit__, None, None, None)
        return value

    def namespace(self, mount_setup=None):
        return self._enter(ph.Namespace(mount_setup))

    def start(self, ns, home, record, unprivileged=False):
        run = ph.launch(ns, self.x, self.bundle, home, record, unprivileged=unprivileged)
        self.addCleanup(run.stop)
        return run

    def client_url(self):
        return ph.client_url(self.options.publisher).encode()

    def client_argv(self, package_path):
        return [self.bundle.java.encode(), b'-jar', package_path.encode(), b'-url', self.client_url(),
                b'-t', b'30000']

    # -- how a run ends

    def outcome(self, run, record, key='Return'):
        """Waits for the client's start or a message box (dismissed with key),
        then for the exit."""
        def seen():
            if os.path.exists(record):
                return 'client'
            if not run.running():
                return 'exited'
            windows = self.x.windows_of_pid(run.pid)
            return windows if len(windows) >= 2 else None

        what = xh.wait_until(seen, SHOW_TIMEOUT_S, 0.05)
        if what == 'client':
            rec = sr.read_record(record)
            try:
                status = run.proc.wait(EXIT_AFTER_CLIENT_TIMEOUT_S)
            except Exception:
                status = None
            ended = time.monotonic_ns()
            _, out, err = run.wait(0)
            return Outcome('client', status, out, err, record=rec, elapsed_after_client=(ended - rec['timestamp']) / 1e9)
        if what == 'exited' or what is None:
            status, out, err = run.wait(0)
            return Outcome('exited' if what else 'hang', status, out, err)
        boxes = [w for w in what if (w.width, w.height) != (SPLASH_W, SPLASH_H)]
        if len(boxes) != 1:
            return Outcome(f'windows {what}')
        box = boxes[0]
        kind = self.box_kind(box)
        with _turns:
            self.x.send_key(key, window=box.wid)
            status, out, err = run.wait(EXIT_AFTER_KEY_TIMEOUT_S)
        rec = sr.read_record(record) if os.path.exists(record) else None
        return Outcome(kind, status, out, err, record=rec, box=box)

    def box_kind(self, box):
        """Which message the box shows: its pixels, on top and focused, are
        those of one of the reference boxes; otherwise which of the Look
        outcomes it came to."""
        type(self).serial += 1
        with _turns:
            look = self.x.wait_for_picture(box.rect, xh.matches_one_of(self.reference_boxes), f'the box {box}',
                                           before_look=lambda: self.x.bring_forward(box.wid),
                                           covering=lambda: self.x.windows_above(box.wid),
                                           save_as=self.shot_path(f'{type(self).__name__}-box-{self.serial}'))
        if look.ok:
            return look.name
        return f'a box unlike either message: {look}'

    def outcome_faults(self, o, kind, package_path=None):
        """What is wrong with outcome o for the expected kind; empty when all is right."""
        faults = []
        if o.kind != kind:
            faults.append(f'ended with {o.kind}, want {kind}')
        if o.status != 0:
            faults.append(f'exit status {o.status}, want 0')
        if o.out or o.err:
            faults.append(f'wrote stdout {o.out[:200]!r} stderr {o.err[:200]!r}')
        if kind == 'client' and o.record:
            if o.record['argv'] != self.client_argv(package_path):
                faults.append(f'client argv {o.record["argv"]}')
            if o.record['cwd'] != self.bundle.contents.encode():
                faults.append(f'client cwd {o.record["cwd"]!r}')
            if o.elapsed_after_client is not None and o.elapsed_after_client < CLIENT_WAIT_S - CLIENT_START_SLACK_S:
                faults.append(f'exited {o.elapsed_after_client:.2f} s after the client started, want >= 6')
        if kind != 'client' and o.record:
            faults.append(f'a client was started: {o.record["argv"]}')
        return faults

    def assert_outcome(self, o, kind, package_path=None, what=''):
        faults = self.outcome_faults(o, kind, package_path)
        self.assertEqual(faults, [], f'{what}: {o}')

    def assert_no_temporaries(self, folder):
        self.assertEqual(ph.part_files(folder), [], f'temporary files left in {folder}')

    def save_shot(self, image, name):
        if self.options.shots:
            image.save_png(self.shot_path(name))

    def wait_for_splash(self, run, picture, name):
        """Looks at where the splash belongs until it shows every pixel of
        picture while the splash is the launcher's only window; returns the
        Look (the last one saved as name when it failed)."""
        rect = (SCREEN[0] // 2 - SPLASH_W // 2, SCREEN[1] // 2 - SPLASH_H // 2, SPLASH_W, SPLASH_H)

        def judge(look):
            windows = self.x.windows_of_pid(run.pid)
            if len(windows) != 1:
                return None, f'the launcher shows {windows}, want the splash alone'
            match = xh.match_picture(look, picture, 0, 0)
            return ('the splash', '') if match.exact else (None, f'{match} (in the rectangle\'s coordinates)')

        look = self.x.wait_for_picture(rect, judge, 'the splash', save_as=self.shot_path(f'{name}-failed'))
        if look.ok:
            self.save_shot(look.picture, name)
        return look
