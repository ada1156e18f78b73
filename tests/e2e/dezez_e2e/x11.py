"""Runs the real launcher in a real X server and looks at what it shows.

Python 3 standard library only; the X side goes through the command-line
tools of Debian's xvfb, x11-utils, xdotool, openbox and imagemagick.

    with XServer(1440, 900) as x:               # Xvfb on a free display
        with WindowManager(x):                  # optional: openbox
            bundle = make_bundle(tmp, launcher_binary, stand_in_java_binary)
            run = Launcher(bundle.executable, x, home=tmp + '/home')
            box = run.wait_for_windows(2)[1]    # splash + message box
            shot = x.screenshot()               # Image: shot.pixel(x, y)
            look = x.wait_for_picture(box.rect, matches_one_of({'a': picture}), 'the box',
                                      before_look=lambda: x.bring_forward(box.wid))
            assert look.ok, str(look)           # which of the Look outcomes, and where the shot went
            x.send_key('Return', window=box.wid)
            status, out, err = run.wait(30)

Every process a harness object starts is stopped again by its pid when the
object's context ends (or by stop()), whatever state the test left it in.
"""
import os
import random
import re
import shutil
import signal
import struct
import subprocess
import tempfile
import time
import zlib

# Time-outs of the harness's waits, in seconds. X tools answer in
# milliseconds; these only bound a hang so that a broken run fails instead of
# stalling the suite.
SERVER_START_TIMEOUT_S = 30.0
WM_START_TIMEOUT_S = 30.0
TOOL_TIMEOUT_S = 60.0
STOP_TIMEOUT_S = 10.0
# Waiting for a picture: a look captures one rectangle of the screen, which
# takes a tenth of a second on a quiet machine and several seconds on a
# loaded one (a whole-screen capture took 9 s at a load of 30). So a wait
# ends on what is seen, and gives up only once it has looked at least
# LOOK_ATTEMPTS times and LOOK_DEADLINE_S have passed, whichever is later.
LOOK_DEADLINE_S = 180.0
LOOK_ATTEMPTS = 10
LOOK_POLL_S = 0.1
# A picture with no expectation of what it shows (a reference) has settled
# once this many looks in a row agree on it and it is not a single colour.
SETTLED_LOOKS = 3

# Display numbers are drawn from this range; a clash with a server started by
# a parallel test shows as the new server's failure to start and is retried.
DISPLAY_RANGE = (200, 9000)
DISPLAY_ATTEMPTS = 20

# X resource ids: a client's ids share the bits above the server's resource
# mask. Xvfb's default of 256 clients gives a mask of 21 bits.
CLIENT_ID_SHIFT = 21


class HarnessError(RuntimeError):
    pass


def _stop_process(proc, timeout_s=STOP_TIMEOUT_S):
    """Ends a process this harness started, by its pid: TERM, then KILL."""
    if proc is None or proc.poll() is not None:
        return
    try:
        os.kill(proc.pid, signal.SIGTERM)
        proc.wait(timeout_s)
    except subprocess.TimeoutExpired:
        os.kill(proc.pid, signal.SIGKILL)
        proc.wait(timeout_s)
    except ProcessLookupError:
        pass


def wait_until(predicate, timeout_s, interval_s=0.02):
    """Polls predicate until it returns a true value; returns that or None."""
    deadline = time.monotonic() + timeout_s
    while True:
        value = predicate()
        if value:
            return value
        if time.monotonic() >= deadline:
            return None
        time.sleep(interval_s)


def keep_trying(attempt, deadline_s=LOOK_DEADLINE_S, attempts=LOOK_ATTEMPTS, interval_s=LOOK_POLL_S):
    """Calls attempt until it returns a true value, and returns that; gives
    up (returning None) only once it has tried at least `attempts` times and
    deadline_s have passed, so that a machine too loaded to try often within
    the deadline still gets its tries."""
    started, tries = time.monotonic(), 0
    while True:
        value = attempt()
        tries += 1
        if value:
            return value
        if tries >= attempts and time.monotonic() - started >= deadline_s:
            return None
        time.sleep(interval_s)


# ---------------------------------------------------------------- pictures

class Image:
    """An RGB picture: rows of width * 3 bytes, top row first."""

    def __init__(self, width, height, rgb):
        if len(rgb) != width * height * 3:
            raise HarnessError('picture data does not match its size')
        self.width, self.height, self.rgb = width, height, bytes(rgb)

    def pixel(self, x, y):
        if not (0 <= x < self.width and 0 <= y < self.height):
            raise IndexError(f'pixel {x},{y} outside {self.width}x{self.height}')
        i = (y * self.width + x) * 3
        return tuple(self.rgb[i:i + 3])

    def crop(self, x, y, width, height):
        """The part of the picture at x, y of width x height (wholly inside)."""
        if x < 0 or y < 0 or x + width > self.width or y + height > self.height:
            raise IndexError(f'{width}x{height}+{x}+{y} outside {self.width}x{self.height}')
        stride = self.width * 3
        return Image(width, height, b''.join(self.rgb[row * stride + x * 3:row * stride + (x + width) * 3]
                                             for row in range(y, y + height)))

    def same_as(self, other):
        return (self.width, self.height, self.rgb) == (other.width, other.height, other.rgb)

    def single_colour(self):
        """True when every pixel has the same colour (an unpainted window)."""
        return self.rgb == self.rgb[:3] * (self.width * self.height)

    def save_png(self, path):
        """Writes the picture as an 8-bit RGB PNG (for a person to look at)."""
        raw = bytearray()
        stride = self.width * 3
        for y in range(self.height):
            raw.append(0)  # filter type None
            raw += self.rgb[y * stride:(y + 1) * stride]

        def chunk(kind, data):
            body = kind + data
            return struct.pack('>I', len(data)) + body + struct.pack('>I', zlib.crc32(body))

        with open(path, 'wb') as f:
            f.write(b'\x89PNG\r\n\x1a\n')
            f.write(chunk(b'IHDR', struct.pack('>IIBBBBB', self.width, self.height, 8, 2, 0, 0, 0)))
            f.write(chunk(b'IDAT', zlib.compress(bytes(raw), 6)))
            f.write(chunk(b'IEND', b''))


def _paeth(a, b, c):
    p = a + b - c
    pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
    if pa <= pb and pa <= pc:
        return a
    return b if pb <= pc else c


def read_png(path):
    """Decodes an 8-bit, non-interlaced grey, RGB, palette or RGBA PNG into an
    RGB Image (alpha is dropped: the pictures compared here are opaque)."""
    with open(path, 'rb') as f:
        data = f.read()
    if data[:8] != b'\x89PNG\r\n\x1a\n':
        raise HarnessError(f'{path}: not a PNG file')
    pos, idat, palette, header = 8, bytearray(), None, None
    while pos + 8 <= len(data):
        length, kind = struct.unpack('>I4s', data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + length]
        if kind == b'IHDR':
            header = struct.unpack('>IIBBBBB', body)
        elif kind == b'PLTE':
            palette = body
        elif kind == b'IDAT':
            idat += body
        elif kind == b'IEND':
            break
        pos += 12 + length
    if header is None:
        raise HarnessError(f'{path}: no header')
    width, height, depth, color_type, _, _, interlace = header
    channels = {0: 1, 2: 3, 3: 1, 4: 2, 6: 4}.get(color_type)
    if depth != 8 or channels is None or interlace != 0:
        raise HarnessError(f'{path}: unsupported PNG (depth {depth}, type {color_type}, interlace {interlace})')
    raw = zlib.decompress(bytes(idat))
    stride = width * channels
    out = bytearray(height * stride)
    prev = bytearray(stride)
    pos = 0
    for y in range(height):
        kind = raw[pos]
        line = bytearray(raw[pos + 1:pos + 1 + stride])
        pos += 1 + stride
        if kind == 1:
            for i in range(channels, stride):
                line[i] = (line[i] + line[i - channels]) & 0xFF
        elif kind == 2:
            line = bytearray((a + b) & 0xFF for a, b in zip(line, prev))
        elif kind == 3:
            for i in range(stride):
                left = line[i - channels] if i >= channels else 0
                line[i] = (line[i] + ((left + prev[i]) >> 1)) & 0xFF
        elif kind == 4:
            for i in range(stride):
                if i >= channels:
                    line[i] = (line[i] + _paeth(line[i - channels], prev[i], prev[i - channels])) & 0xFF
                else:
                    line[i] = (line[i] + prev[i]) & 0xFF
        elif kind != 0:
            raise HarnessError(f'{path}: bad filter type {kind}')
        out[y * stride:(y + 1) * stride] = line
        prev = line
    if color_type == 2:
        rgb = out
    elif color_type == 6:
        rgb = bytearray(width * height * 3)
        rgb[0::3], rgb[1::3], rgb[2::3] = out[0::4], out[1::4], out[2::4]
    elif color_type == 3:
        rgb = bytearray()
        for index in out:
            rgb += palette[index * 3:index * 3 + 3]
    else:  # grey, grey + alpha
        grey = out[0::channels]
        rgb = bytearray(width * height * 3)
        rgb[0::3], rgb[1::3], rgb[2::3] = grey, grey, grey
    return Image(width, height, rgb)


def _read_ppm(data):
    """Decodes a binary 8-bit PPM (P6) as ImageMagick writes it."""
    fields, pos = [], 0
    while len(fields) < 4:
        while data[pos:pos + 1].isspace():
            pos += 1
        if data[pos:pos + 1] == b'#':
            pos = data.index(b'\n', pos)
            continue
        end = pos
        while not data[end:end + 1].isspace():
            end += 1
        fields.append(data[pos:end])
        pos = end
    pos += 1  # the single white space after the maximum value
    if fields[0] != b'P6' or fields[3] != b'255':
        raise HarnessError('screenshot is not an 8-bit PPM')
    width, height = int(fields[1]), int(fields[2])
    return Image(width, height, data[pos:pos + width * height * 3])


# ---------------------------------------------------------------- windows

class WindowInfo:
    """One window as xwininfo reports it; x, y are absolute (root) coordinates."""

    def __init__(self, wid, x, y, width, height, viewable, override_redirect):
        self.wid, self.x, self.y = wid, x, y
        self.width, self.height = width, height
        self.viewable, self.override_redirect = viewable, override_redirect

    @property
    def rect(self):
        return (self.x, self.y, self.width, self.height)

    def __repr__(self):
        return (f'Window(0x{self.wid:x} {self.width}x{self.height}{self.x:+d}{self.y:+d}'
                f'{" viewable" if self.viewable else " unmapped"})')


_TREE_LINE = re.compile(r'^\s*(0x[0-9a-f]+) .*\s(\d+)x(\d+)[+-]-?\d+[+-]-?\d+\s+([+-]-?\d+)([+-]-?\d+)\s*$')


def _signed(text):
    # xwininfo writes negative offsets as "+-26".
    return int(text.replace('+', '', 1)) if text.startswith('+') else int(text)


def rect_intersection(a, b):
    ax, ay, aw, ah = a
    bx, by, bw, bh = b
    left, top = max(ax, bx), max(ay, by)
    right, bottom = min(ax + aw, bx + bw), min(ay + ah, by + bh)
    if right <= left or bottom <= top:
        return None
    return (left, top, right - left, bottom - top)


def rect_contains(rect, x, y):
    rx, ry, rw, rh = rect
    return rx <= x < rx + rw and ry <= y < ry + rh


class PictureMatch:
    """How a screenshot shows a picture at the place it must be: every pixel
    of the picture that lies on the screen is compared. Pixels under a
    covering rectangle (a window the test expects above the picture) are
    counted apart: `covered`, and `covered_same` of them that still show the
    picture."""

    EXAMPLES = 5

    def __init__(self):
        self.compared = self.wrong = self.covered = self.covered_same = 0
        self.examples = []  # (screen x, y, seen, want) of the first wrong pixels

    @property
    def exact(self):
        """The picture is all there: something was compared and none differs."""
        return self.compared > 0 and self.wrong == 0

    def __repr__(self):
        return (f'{self.wrong} of {self.compared} pixels differ from the picture (screen x, y, seen, want: '
                f'{self.examples}); {self.covered_same} of {self.covered} covered ones show it')


def _covered_spans(row_y, covering, x_from, x_to):
    """The x ranges of row row_y between x_from and x_to that the covering
    rectangles take, merged and in order."""
    spans = []
    for cx, cy, cw, ch in covering:
        if cy <= row_y < cy + ch:
            lo, hi = max(cx, x_from), min(cx + cw, x_to)
            if lo < hi:
                spans.append([lo, hi])
    spans.sort()
    merged = []
    for lo, hi in spans:
        if merged and lo <= merged[-1][1]:
            merged[-1][1] = max(merged[-1][1], hi)
        else:
            merged.append([lo, hi])
    return merged


def match_picture(shot, picture, left, top, covering=()):
    """Compares picture, placed with its top left at screen left, top, with
    the screenshot shot, pixel for pixel (see PictureMatch)."""
    match = PictureMatch()
    x_from, x_to = max(left, 0), min(left + picture.width, shot.width)
    if x_from >= x_to:
        return match

    def compare(y, lo, hi):
        """Number of pixels of row y from lo to hi that show the picture; the
        rows are compared whole first, pixel by pixel only when they differ."""
        s0, p0 = (y * shot.width + lo) * 3, ((y - top) * picture.width + lo - left) * 3
        n = hi - lo
        seen, want = shot.rgb[s0:s0 + n * 3], picture.rgb[p0:p0 + n * 3]
        if seen == want:
            return n, []
        different = [i for i in range(n) if seen[i * 3:i * 3 + 3] != want[i * 3:i * 3 + 3]]
        return n - len(different), [(lo + i, y, tuple(seen[i * 3:i * 3 + 3]), tuple(want[i * 3:i * 3 + 3]))
                                    for i in different]

    for y in range(max(top, 0), min(top + picture.height, shot.height)):
        x = x_from
        for lo, hi in _covered_spans(y, covering, x_from, x_to) + [[x_to, x_to]]:
            if x < lo:
                same, wrong = compare(y, x, lo)
                match.compared += lo - x
                match.wrong += len(wrong)
                match.examples += wrong[:max(0, PictureMatch.EXAMPLES - len(match.examples))]
            if lo < hi:
                same, _ = compare(y, lo, hi)
                match.covered += hi - lo
                match.covered_same += same
            x = max(x, hi)
    return match


# ---------------------------------------------------------------- looks

class Look:
    """How a wait for a picture ended (XServer.wait_for_picture and
    wait_for_settled_picture). One of:

    MATCHED        it showed one of the expected pictures (`name` says which);
    SETTLED        it stopped changing and is not a single colour (a reference);
    NEVER_SETTLED  it still changed from look to look when the wait gave up;
    COVERED        another window lay over it when the wait gave up;
    DIFFERS        it settled, but its pixels differ from every expected picture.

    `picture` is the last look, `looks` how many were taken, `saved` where the
    last look (and a screenshot of the whole screen) went when the wait
    failed; str() says all of it in one line for a failure message."""

    MATCHED = 'matched'
    SETTLED = 'settled'
    NEVER_SETTLED = 'never settled'
    COVERED = 'covered by another window'
    DIFFERS = 'settled, but its pixels differ from every expected picture'

    def __init__(self, outcome, what, rect, picture, looks, seconds, name=None, detail='', covering=(), saved=None):
        self.outcome, self.what, self.rect, self.picture = outcome, what, rect, picture
        self.looks, self.seconds, self.name, self.detail = looks, seconds, name, detail
        self.covering, self.saved = list(covering), saved

    @property
    def ok(self):
        return self.outcome in (Look.MATCHED, Look.SETTLED)

    def __str__(self):
        text = f'{self.what} at {self.rect}: {self.outcome}'
        if self.name:
            text += f' ({self.name})'
        text += f' after {self.looks} looks in {self.seconds:.1f} s'
        if self.covering:
            text += f'; above it: {self.covering}'
        if self.detail:
            text += f'; {self.detail}'
        if self.saved:
            text += f'; last look saved as {self.saved}'
        return text

    __repr__ = __str__


def matches_one_of(pictures):
    """A judge for wait_for_picture: the name of the picture in pictures
    ({name: Image}) that a look shows exactly, or None."""
    def judge(picture):
        for name, want in pictures.items():
            if picture.same_as(want):
                return name, ''
        return None, f'unlike each of {sorted(pictures)}'
    return judge


# ---------------------------------------------------------------- X server

def _display_is_free(n):
    return not os.path.exists(f'/tmp/.X11-unix/X{n}') and not os.path.exists(f'/tmp/.X{n}-lock')


class XServer:
    """An Xvfb server of one screen width x height x 24 on a free display."""

    def __init__(self, width, height):
        self.width, self.height = width, height
        self.proc = None
        self.display = None

    def __enter__(self):
        self.start()
        return self

    def __exit__(self, *exc):
        self.stop()

    @property
    def env(self):
        """The environment for an X client of this server (no XAUTHORITY: the
        server grants local connections)."""
        env = dict(os.environ)
        env['DISPLAY'] = self.display
        env.pop('XAUTHORITY', None)
        return env

    def start(self):
        rng = random.Random()
        for _ in range(DISPLAY_ATTEMPTS):
            n = rng.randrange(*DISPLAY_RANGE)
            if not _display_is_free(n):
                continue
            # -noreset: root window properties a test sets (_NET_WORKAREA)
            # must survive the exit of the tool that set them.
            proc = subprocess.Popen(
                ['Xvfb', f':{n}', '-screen', '0', f'{self.width}x{self.height}x24',
                 '-nolisten', 'tcp', '-noreset'],
                stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            self.proc, self.display = proc, f':{n}'

            def answers():
                if proc.poll() is not None:
                    return 'exited'
                r = subprocess.run(['xdpyinfo'], env=self.env, stdout=subprocess.DEVNULL,
                                   stderr=subprocess.DEVNULL, timeout=TOOL_TIMEOUT_S)
                return 'up' if r.returncode == 0 else None

            state = wait_until(answers, SERVER_START_TIMEOUT_S, 0.05)
            if state == 'up':
                return
            _stop_process(proc)  # lost a race for the number, or hung: try another
            self.proc = self.display = None
        raise HarnessError('could not start Xvfb on a free display')

    def stop(self):
        _stop_process(self.proc)
        self.proc = None

    # -- tools

    def tool(self, *args, check=True, timeout=TOOL_TIMEOUT_S):
        """Runs an X command-line tool against this server; returns its stdout."""
        r = subprocess.run(list(args), env=self.env, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                           stderr=subprocess.PIPE, timeout=timeout)
        if check and r.returncode != 0:
            raise HarnessError(f'{args[0]} failed ({r.returncode}): {r.stderr.decode(errors="replace")}')
        return r.stdout.decode(errors='replace')

    def screenshot(self, save_as=None):
        """The whole screen as the server has it now; optionally saved as PNG."""
        return self.capture((0, 0, self.width, self.height), save_as=save_as)

    def capture(self, rect, save_as=None):
        """What the screen shows in rect (x, y, width, height, wholly on the
        screen), and only that: a look costs in proportion to its size."""
        x, y, width, height = rect
        if width <= 0 or height <= 0 or x < 0 or y < 0 or x + width > self.width or y + height > self.height:
            raise HarnessError(f'{rect} is not wholly on the {self.width}x{self.height} screen')
        argv = ['import', '-window', 'root']
        if rect != (0, 0, self.width, self.height):
            argv += ['-crop', f'{width}x{height}+{x}+{y}']
        r = subprocess.run([*argv, '-depth', '8', 'ppm:-'], env=self.env, stdin=subprocess.DEVNULL,
                           stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=TOOL_TIMEOUT_S)
        if r.returncode != 0:
            raise HarnessError(f'import failed: {r.stderr.decode(errors="replace")}')
        image = _read_ppm(r.stdout)
        if (image.width, image.height) != (width, height):
            raise HarnessError(f'import gave {image.width}x{image.height} for {rect}')
        if save_as:
            image.save_png(save_as)
        return image

    def wait_for_picture(self, rect, judge, what, before_look=None, covering=None, save_as=None,
                         deadline_s=LOOK_DEADLINE_S, attempts=LOOK_ATTEMPTS):
        """Looks at rect until judge(picture) names what it shows, or until
        the wait gives up (see keep_trying); returns a Look.

        judge: picture -> (name or None, detail for the failure message);
        matches_one_of(pictures) for a table of expected pictures.
        before_look: called before each look (to raise or focus a window).
        covering: () -> the windows above the picture, for the failure report.
        save_as: where the last look goes (as PNG, with the whole screen
        beside it as ...-screen.png) when the wait fails; a kept temporary
        folder when None."""
        return self._look_until(rect, judge, what, before_look, covering, save_as, deadline_s, attempts)

    def wait_for_settled_picture(self, rect, what, before_look=None, covering=None, save_as=None,
                                 deadline_s=LOOK_DEADLINE_S, attempts=LOOK_ATTEMPTS):
        """Looks at rect until SETTLED_LOOKS looks in a row agree on it, it is
        not a single colour and nothing covers it: whatever is there has
        painted (a reference to compare others with). Returns a Look."""
        return self._look_until(rect, None, what, before_look, covering, save_as, deadline_s, attempts)

    def _look_until(self, rect, judge, what, before_look, covering, save_as, deadline_s, attempts):
        started = time.monotonic()
        looks, same_in_a_row, previous, detail, above = 0, 0, None, '', []
        while True:
            if before_look:
                before_look()
            picture = self.capture(rect)
            looks += 1
            same_in_a_row = same_in_a_row + 1 if previous is not None and picture.same_as(previous) else 1
            previous = picture
            if judge is not None:
                name, detail = judge(picture)
                if name:
                    return Look(Look.MATCHED, what, rect, picture, looks, time.monotonic() - started, name=name)
            above = list(covering() or []) if covering else []
            if judge is None and not above and same_in_a_row >= SETTLED_LOOKS and not picture.single_colour():
                return Look(Look.SETTLED, what, rect, picture, looks, time.monotonic() - started)
            if looks >= attempts and time.monotonic() - started >= deadline_s:
                break
            time.sleep(LOOK_POLL_S)
        if above:
            outcome = Look.COVERED
        elif same_in_a_row >= 2 and judge is not None:
            outcome = Look.DIFFERS
        else:
            outcome = Look.NEVER_SETTLED
            if judge is None and same_in_a_row >= SETTLED_LOOKS:
                detail = 'it shows a single colour'
        if not save_as:
            save_as = os.path.join(tempfile.mkdtemp(prefix='dezez-e2e-look-'), 'look.png')
        os.makedirs(os.path.dirname(save_as), exist_ok=True)
        picture.save_png(save_as)
        try:
            self.screenshot(save_as=os.path.splitext(save_as)[0] + '-screen.png')
        except (HarnessError, subprocess.TimeoutExpired):
            pass  # the look itself is saved
        return Look(outcome, what, rect, picture, looks, time.monotonic() - started, detail=detail,
                    covering=above, saved=save_as)

    def window_tree(self):
        """Every window below the root (nested ones included), top-most first
        among siblings, with absolute positions; map state not filled in."""
        out = self.tool('xwininfo', '-root', '-tree')
        windows = []
        for line in out.splitlines():
            m = _TREE_LINE.match(line)
            if m:
                windows.append((int(m.group(1), 16), int(m.group(2)), int(m.group(3)),
                                _signed(m.group(4)), _signed(m.group(5))))
        return windows

    def windows_above(self, wid):
        """The viewable windows that are stacked above the top-level window wid
        and overlap it (without a window manager, whose frames would be the
        top-level windows); None when wid is not a top-level window."""
        out = self.tool('xwininfo', '-root', '-children')
        # Listed top-most first.
        order = [int(m.group(1), 16) for m in re.finditer(r'^\s+(0x[0-9a-f]+) ', out, re.M)]
        if wid not in order:
            return None
        me = self.window_info(wid)
        above = (self.window_info(w) for w in order[:order.index(wid)])
        return [w for w in above if w and w.viewable and me and rect_intersection(w.rect, me.rect)]

    def window_info(self, wid):
        """Full information on one window, or None if it no longer exists."""
        out = self.tool('xwininfo', '-id', str(wid), check=False)

        def field(name):
            m = re.search(rf'^\s*{re.escape(name)}:\s*(.*)$', out, re.M)
            return m.group(1).strip() if m else None

        if field('Absolute upper-left X') is None:
            return None
        return WindowInfo(wid, int(field('Absolute upper-left X')), int(field('Absolute upper-left Y')),
                          int(field('Width')), int(field('Height')), field('Map State') == 'IsViewable',
                          field('Override Redirect State') == 'yes')

    def client_windows(self, some_wid):
        """All windows of the X client that created some_wid (by resource id),
        whether or not they carry any property naming the process."""
        base = some_wid >> CLIENT_ID_SHIFT
        return [info for info in (self.window_info(w[0]) for w in self.window_tree()
                                  if w[0] >> CLIENT_ID_SHIFT == base) if info]

    def search(self, *criteria, only_viewable=True):
        """Windows that xdotool search finds by criteria ('--pid', '42';
        '--class', 'Xmessage'; ...)."""
        args = ['xdotool', 'search']
        if only_viewable:
            args.append('--onlyvisible')
        out = self.tool(*args, *criteria, check=False)  # status 1: none found
        infos = (self.window_info(int(w)) for w in out.split())
        return [i for i in infos if i and (i.viewable or not only_viewable)]

    def windows_of_pid(self, pid, only_viewable=True):
        """Windows whose _NET_WM_PID is pid."""
        return self.search('--pid', str(pid), only_viewable=only_viewable)

    def frame_extents(self, wid):
        """(left, right, top, bottom) of the window manager's frame, or zeros."""
        out = self.tool('xprop', '-id', str(wid), '_NET_FRAME_EXTENTS', check=False)
        m = re.search(r'=\s*(\d+),\s*(\d+),\s*(\d+),\s*(\d+)', out)
        return tuple(int(v) for v in m.groups()) if m else (0, 0, 0, 0)

    def outer_rect(self, info):
        """The window's rectangle including any window manager frame."""
        left, right, top, bottom = self.frame_extents(info.wid)
        return (info.x - left, info.y - top, info.width + left + right, info.height + top + bottom)

    def set_workarea(self, left, top, width, height):
        """Sets _NET_WORKAREA on the root window as a panel-owning desktop would."""
        self.tool('xprop', '-root', '-f', '_NET_WORKAREA', '32c', '-set', '_NET_WORKAREA',
                  f'{left}, {top}, {width}, {height}')

    def focus(self, wid):
        self.tool('xdotool', 'windowfocus', '--sync', str(wid))

    def focused_window(self):
        """The window with the X input focus (1 for PointerRoot, 0 for None)."""
        out = self.tool('xdotool', 'getwindowfocus', '-f', check=False)
        try:
            return int(out.split()[0])
        except (IndexError, ValueError):
            return None

    def bring_forward(self, wid):
        """Raises the top-level window wid when another one covers it, and
        gives it the input focus unless it has it: a window looked at is in
        one known state, on top and focused (a toolkit draws the focused
        button of a focused window with a focus ring), whoever had the focus
        before. Focusing a window that has the focus would send it a focus
        change of its own, so it is left alone then."""
        if self.windows_above(wid):
            self.tool('xdotool', 'windowraise', str(wid))
        if self.focused_window() != wid:
            self.focus(wid)

    def send_key(self, key, window=None):
        """Types one key (xdotool's key names: Return, Escape, ...) as the
        keyboard would, to the focused window; with window, focuses it first."""
        if window is not None:
            self.focus(window)
        self.tool('xdotool', 'key', key)


class WindowEvents:
    """What happens to the top-level windows of a server, as the server tells
    it (xev on the root window: every creation, change of size, map, unmap
    and destruction, in the order they happened), with time marks in between.

    X does not say when a window was mapped or unmapped, so mark() changes a
    property of the root window, which shows in the same stream: an event
    before a mark happened before mark() returned, one after it happened
    after mark() was called. Nothing is missed however loaded the machine is;
    only the marks get sparser. Without a window manager the top-level
    windows are the programs' own.

        with WindowEvents(server) as watch:
            ...; watch.mark(); ...
        watch.events   # [('create', wid, (w, h)), ('map', wid), ('mark', before_ns, after_ns), ...]
    """

    MARK = '_DEZEZ_E2E_MARK'
    READY = '_DEZEZ_E2E_WATCHING'
    _BLOCK = re.compile(r'^(\w+) event, serial \d+, synthetic (YES|NO), window 0x[0-9a-f]+,\n(.*?)(?:\n\n|\Z)',
                        re.M | re.S)

    def __init__(self, server):
        self.server = server
        self._dir = tempfile.mkdtemp(prefix='dezez-xev-')
        self._log = open(os.path.join(self._dir, 'events'), 'w+b')
        self._marks = []  # (before ns, after ns) of each mark, in order
        self.events = None
        self.proc = subprocess.Popen(['xev', '-root', '-event', 'substructure', '-event', 'property'],
                                     env=server.env, stdin=subprocess.DEVNULL, stdout=self._log,
                                     stderr=subprocess.DEVNULL)

    def __enter__(self):
        # xev listens once a change of another property shows in its output
        # (the changes before it went unseen; the marks all come after).
        def listens():
            if self.proc.poll() is not None:
                return 'exited'
            self.server.tool('xprop', '-root', '-f', self.READY, '32c', '-set', self.READY, '1')
            return wait_until(lambda: self.READY.encode() in self._read(), 0.5, 0.02)

        if keep_trying(listens, deadline_s=WM_START_TIMEOUT_S) is not True:
            self.stop()
            raise HarnessError('xev did not start watching the root window')
        return self

    def __exit__(self, *exc):
        self.stop()

    def _read(self):
        with open(self._log.name, 'rb') as f:
            return f.read()

    def mark(self):
        before = time.monotonic_ns()
        self.server.tool('xprop', '-root', '-f', self.MARK, '32c', '-set', self.MARK, str(len(self._marks)))
        self._marks.append((before, time.monotonic_ns()))

    def stop(self):
        """Stops watching (after a last mark, so that what happened before
        stop() is in the log) and fills in events."""
        if self.events is not None:
            return
        if self.proc.poll() is None:
            try:
                self.mark()
                wait_until(lambda: self._read().count(self.MARK.encode()) >= len(self._marks), TOOL_TIMEOUT_S)
            except (HarnessError, subprocess.TimeoutExpired):
                pass  # the server is gone: what the log has is all there is
        _stop_process(self.proc)
        self.events = self._parse(self._read().decode(errors='replace'))
        self._log.close()
        shutil.rmtree(self._dir, ignore_errors=True)

    def _parse(self, text):
        events, marks = [], iter(self._marks)
        for m in self._BLOCK.finditer(text):
            kind, body = m.group(1), m.group(3)
            if kind == 'PropertyNotify':
                if f'({self.MARK})' in body:
                    mark = next(marks, None)
                    if mark:
                        events.append(('mark', *mark))
                continue
            wid = re.search(r'window (0x[0-9a-f]+)', body)
            if not wid:
                continue
            wid = int(wid.group(1), 16)
            size = re.search(r'width (\d+), height (\d+)', body)
            if kind == 'CreateNotify':
                events.append(('create', wid, (int(size.group(1)), int(size.group(2)))))
            elif kind == 'ConfigureNotify' and size:
                events.append(('size', wid, (int(size.group(1)), int(size.group(2)))))
            elif kind in ('MapNotify', 'UnmapNotify', 'DestroyNotify'):
                events.append((kind[:-len('Notify')].lower(), wid))
        return events

    def shown(self):
        """Each time a window was mapped: (wid, size then, mapped, unmapped),
        where mapped and unmapped are (after ns, before ns) bounds from the
        marks around the event (None where no mark lies on that side), and
        unmapped is None when it stayed mapped to the end of the log."""
        sizes, open_maps, spans, last_mark, pending = {}, {}, [], None, []
        for event in self.events:
            if event[0] == 'mark':
                for when in pending:  # [after, before]: before this mark returned
                    when[1] = event[2]
                pending, last_mark = [], event
                continue
            kind, wid = event[0], event[1]
            if kind in ('create', 'size'):
                sizes[wid] = event[2]
            elif kind == 'map' and wid not in open_maps:
                when = [last_mark[1] if last_mark else None, None]
                pending.append(when)
                open_maps[wid] = [wid, sizes.get(wid), when, None]
                spans.append(open_maps[wid])
            elif kind in ('unmap', 'destroy') and wid in open_maps:
                when = [last_mark[1] if last_mark else None, None]
                pending.append(when)
                open_maps.pop(wid)[3] = when
        return [(wid, size, tuple(mapped), tuple(unmapped) if unmapped else None)
                for wid, size, mapped, unmapped in spans]


class WindowManager:
    """openbox on an XServer, with its files under a temporary HOME."""

    def __init__(self, server):
        self.server = server
        self.proc = None
        self.home = None

    def __enter__(self):
        self.home = tempfile.mkdtemp(prefix='dezez-wm-')
        env = self.server.env
        env['HOME'] = self.home
        env.pop('XDG_CONFIG_HOME', None)
        env.pop('XDG_CACHE_HOME', None)
        self.proc = subprocess.Popen(['openbox', '--sm-disable'], env=env, stdin=subprocess.DEVNULL,
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

        def owns_selection():
            if self.proc.poll() is not None:
                raise HarnessError('openbox exited at start')
            out = self.server.tool('xprop', '-root', '_NET_SUPPORTING_WM_CHECK', check=False)
            return '# 0x' in out

        if not wait_until(owns_selection, WM_START_TIMEOUT_S, 0.05):
            self.__exit__()
            raise HarnessError('openbox did not take over the screen')
        return self

    def __exit__(self, *exc):
        _stop_process(self.proc)
        self.proc = None
        if self.home:
            shutil.rmtree(self.home, ignore_errors=True)
            self.home = None


class XClient:
    """Another X program on the server (for instance xmessage as an ordinary
    window to raise over the launcher's), stopped by pid at the end. Its
    window is found by its WM_CLASS (not every toolkit sets _NET_WM_PID), or
    by its _NET_WM_PID when no class is given."""

    def __init__(self, server, argv, wm_class=None):
        self.server, self.wm_class = server, wm_class
        self.proc = subprocess.Popen(argv, env=server.env, stdin=subprocess.DEVNULL,
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        _stop_process(self.proc)

    def wait_for_window(self, timeout_s=60.0):
        criteria = ('--classname', self.wm_class) if self.wm_class else ('--pid', str(self.proc.pid))
        found = wait_until(lambda: self.server.search(*criteria), timeout_s)
        if not found:
            raise HarnessError(f'{self.proc.args[0]} showed no window')
        return found[0]


# ---------------------------------------------------------------- launcher

class Bundle:
    def __init__(self, root):
        self.root = root                                        # .../Duvudader.app
        self.contents = os.path.join(root, 'Contents')          # the bundle base folder
        self.executable = os.path.join(self.contents, 'MacOS', 'Duvudader')
        self.java = os.path.join(self.contents, 'jre', 'bin', 'java')


def make_bundle(parent, launcher_binary, java_binary):
    """Lays out <parent>/Duvudader.app with copies of the launcher as
    Contents/MacOS/Duvudader and of java_binary as Contents/jre/bin/java."""
    bundle = Bundle(os.path.join(parent, 'Duvudader.app'))
    for src, dst in ((launcher_binary, bundle.executable), (java_binary, bundle.java)):
        os.makedirs(os.path.dirname(dst), exist_ok=True)
        shutil.copy2(src, dst)
    return bundle


def bundle_with_runtime(parent, launcher_binary, jre):
    """Lays out <parent>/Duvudader.app with a copy of the launcher as
    Contents/MacOS/Duvudader and Contents/jre a link to the runtime folder jre."""
    bundle = Bundle(os.path.join(parent, 'Duvudader.app'))
    os.makedirs(os.path.dirname(bundle.executable))
    shutil.copy2(launcher_binary, bundle.executable)
    os.symlink(jre, os.path.join(bundle.contents, 'jre'))
    return bundle


def env_without_java_options(server, home):
    """The environment of an X client of server with HOME home and neither
    of the Java option variables the launcher sets or respects."""
    env = dict(server.env, HOME=home)
    env.pop('JDK_JAVA_OPTIONS', None)
    env.pop('JAVA_TOOL_OPTIONS', None)
    return env


class Launcher:
    """One run of the launcher on an XServer.

    home: the HOME it gets (created if missing). args: extra command-line
    arguments. isolated_network: run it in a network namespace of its own with
    only a loopback interface, so that nothing (a server of a parallel test
    included) answers on the publisher's loopback address; pass False when the
    test itself serves it. stdout and stderr are captured into files."""

    def __init__(self, executable, server, home, args=(), isolated_network=True, cwd=None, extra_env=None):
        self.server = server
        os.makedirs(home, exist_ok=True)
        self._out_dir = tempfile.mkdtemp(prefix='dezez-run-')
        self._out = open(os.path.join(self._out_dir, 'stdout'), 'w+b')
        self._err = open(os.path.join(self._out_dir, 'stderr'), 'w+b')
        env = server.env
        env['HOME'] = home
        env.update(extra_env or {})
        argv = [executable, *args]
        if isolated_network:
            # unshare and sh both exec, so the pid stays the launcher's.
            argv = ['unshare', '--net', '--', 'sh', '-c', 'ip link set lo up && exec "$0" "$@"', *argv]
        self.started_ns = time.monotonic_ns()
        self.proc = subprocess.Popen(argv, env=env, cwd=cwd or home, stdin=subprocess.DEVNULL,
                                     stdout=self._out, stderr=self._err)
        self.pid = self.proc.pid

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.stop()

    def stop(self):
        _stop_process(self.proc)
        for f in (self._out, self._err):
            f.close()
        shutil.rmtree(self._out_dir, ignore_errors=True)

    def running(self):
        return self.proc.poll() is None

    def wait_for_windows(self, count, timeout_s=60.0):
        """Waits until the launcher has count viewable windows; returns them,
        largest first. Raises if it exits or the time runs out first."""
        def ready():
            if not self.running():
                raise HarnessError(f'launcher exited early with status {self.proc.returncode}')
            found = self.server.windows_of_pid(self.pid)
            return found if len(found) >= count else None

        found = wait_until(ready, timeout_s, 0.05)
        if not found:
            raise HarnessError(f'launcher did not show {count} windows in {timeout_s} s')
        return sorted(found, key=lambda w: -w.width * w.height)

    def wait(self, timeout_s):
        """Waits for the exit; returns (status, stdout bytes, stderr bytes), the
        status None if it still runs after timeout_s."""
        try:
            status = self.proc.wait(timeout_s)
        except subprocess.TimeoutExpired:
            status = None
        return status, self.output(self._out), self.output(self._err)

    @staticmethod
    def output(f):
        f.flush()
        f.seek(0)
        return f.read()
