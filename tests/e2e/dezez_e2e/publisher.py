"""The publisher side of end-to-end runs: private network namespaces in which
the compiled-in publisher address (a loopback host:port) is served by nginx or
by a scripted server, and the launcher runs against it.

    with Namespace() as ns, xh.XServer(1440, 900) as x:
        site = Site(tmp + '/site', key)             # public/verzija1.txt, package, signature
        site.publish('client-1.jar', b'...')
        with Nginx(ns, tmp + '/nginx', site.root, port) as web:
            run = launch(ns, x, bundle, home, record)   # an x11.Launcher
            ...
            web.requests()                           # request paths from the access log

    with Namespace() as ns, ScriptedServer(ns, host, port, static_files(folder)) as pub:
        argv = ns.wrap(['launcher'])                 # run argv in the namespace
        ...
        pub.requests()                               # [(monotonic ns, target, head)]

Each namespace has its own loopback interface, so parallel tests and cases
all listen on the same address without clashing, and nothing outside answers
there. Every process started here is stopped by its pid at the end of its
context; servers also stop with the test process (the namespace holder ends
when its standard input closes).
"""
import ctypes
import io
import os
import re
import shutil
import socket
import subprocess
import threading
import time
import zipfile

from . import x11 as xh

CLONE_NEWNET = 0x40000000
_libc = ctypes.CDLL(None, use_errno=True)

# Bounds on the waits of this module, in seconds: each only keeps a broken run
# from hanging the suite.
HOLDER_START_TIMEOUT_S = 60.0
SERVER_START_TIMEOUT_S = 60.0
SERVER_STOP_TIMEOUT_S = 30.0
# minisign signs in milliseconds; the bound only catches a hang.
SIGN_TIMEOUT_S = 120.0
# A scripted server reads at most this much of a request: the launcher's
# requests are six short lines.
MAX_REQUEST_BYTES = 64 * 1024
# static_files() serves packages of at most a few megabytes in these tests.
MAX_SERVED_FILE = 256 * 1024 * 1024
# How long a scripted server waits for a request before it drops the
# connection, so that a stuck client cannot keep its thread forever.
REQUEST_READ_TIMEOUT_S = 30.0

UNPRIVILEGED = ['setpriv', '--reuid=65534', '--regid=65534', '--clear-groups']
UNPRIVILEGED_UID = 65534


class Namespace:
    """A network namespace with only loopback up, kept by a holder process.

    mount_setup: shell commands run inside before it is ready; with it the
    namespace has a private mount namespace too (for a tmpfs or a read-only
    bind mount that only the programs run in it see)."""

    def __init__(self, mount_setup=None):
        self.mount_setup = mount_setup
        self.proc = None

    def __enter__(self):
        flags = ['--net']
        script = 'ip link set lo up'
        if self.mount_setup:
            flags += ['--mount', '--propagation', 'private']
            script += ' && ' + self.mount_setup
        # cat ends when the test process goes away and its pipe closes.
        self.proc = subprocess.Popen(['unshare', *flags, '--', 'sh', '-c', script + ' && echo ready && exec cat'],
                                     stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        ready = self.proc.stdout.readline()
        if ready != b'ready\n':
            err = self.proc.stderr.read() if self.proc.poll() is not None else b''
            self.__exit__()
            raise xh.HarnessError(f'namespace holder failed: {err.decode(errors="replace")}')
        return self

    def __exit__(self, *exc):
        if self.proc:
            self.proc.stdin.close()
            xh._stop_process(self.proc)
            self.proc.stdout.close()
            self.proc.stderr.close()
            self.proc = None

    def wrap(self, argv, cwd=None):
        """argv run inside the namespace; the process keeps its pid (nsenter
        execs). cwd: the working directory in there (entering a mount
        namespace would otherwise leave the program at "/")."""
        ns = ['nsenter', f'--net=/proc/{self.proc.pid}/ns/net']
        if self.mount_setup:
            ns += [f'--mount=/proc/{self.proc.pid}/ns/mnt', f'--wd={cwd or "/"}']
        return [*ns, '--', *argv]

    def inside(self, path):
        """Where path, as programs in the namespace see it, is for the test
        (through the holder's root, which shows its mounts)."""
        if not self.mount_setup:
            return path
        return f'/proc/{self.proc.pid}/root{path}'

    def call(self, fn):
        """fn() on a thread that has joined the network namespace; sockets it
        creates stay in there. Returns fn's result or raises its error."""
        result = {}

        def body():
            try:
                fd = os.open(f'/proc/{self.proc.pid}/ns/net', os.O_RDONLY)
                try:
                    if _libc.setns(fd, CLONE_NEWNET) != 0:
                        raise OSError(ctypes.get_errno(), 'setns')
                finally:
                    os.close(fd)
                result['value'] = fn()
            except BaseException as e:  # handed to the caller
                result['error'] = e

        t = threading.Thread(target=body)
        t.start()
        t.join()
        if 'error' in result:
            raise result['error']
        return result['value']

    def listening_socket(self, host, port):
        def make():
            s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
            s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
            s.bind((host, port))
            s.listen(64)
            return s
        return self.call(make)

    def answers(self, host, port):
        def probe():
            try:
                with socket.create_connection((host, port), timeout=1.0):
                    return True
            except OSError:
                return False
        return self.call(probe)


def publisher_address(host_port):
    """(host, port) of a compiled-in publisher host, or None when it is not a
    loopback address with a port (the tests cannot serve anything else)."""
    m = re.fullmatch(r'(127\.\d+\.\d+\.\d+|localhost):(\d+)', host_port)
    return (m.group(1).replace('localhost', '127.0.0.1'), int(m.group(2))) if m else None


# What follows the publisher host in the URL the launcher hands the client.
CLIENT_URL_PATH = '/forms/frmservlet?config=vodeziz-dav'


def client_url(host_port):
    """The -url argument the launcher gives the client for this publisher."""
    return f'https://{host_port}{CLIENT_URL_PATH}'


def build_cache_value(build, name):
    """The value of NAME in the CMake cache of the build folder, or None."""
    with open(os.path.join(build, 'CMakeCache.txt')) as f:
        for line in f:
            if line.startswith(name + ':'):
                return line.split('=', 1)[1].strip()
    return None


def public_key_of(pub_file):
    """The key line of a minisign public key file (the line after its comment)."""
    with open(pub_file) as f:
        return f.read().splitlines()[1]


def served_publisher(build, demo_pub):
    """The publisher host:port that the build folder's program has compiled
    in, when it can be served here as the tests serve it: a loopback address
    with a port, and the demo key (public key file demo_pub) as the signing
    key, since everything here is signed with it. Raises HarnessError saying
    why not."""
    host_port = build_cache_value(build, 'DEZEZ_PUBLISHER_HOST') or ''
    if not publisher_address(host_port):
        raise xh.HarnessError(f'the publisher host {host_port!r} is not a loopback address with a port')
    if build_cache_value(build, 'DEZEZ_PUBLISHER_KEY') != public_key_of(demo_pub):
        raise xh.HarnessError('the build does not use the demo key, which everything here is signed with')
    return host_port


# ---------------------------------------------------------------- content

def open_tree(path):
    """Makes path and every folder above it searchable by everyone, so the
    nginx workers and the unprivileged user of some cases get in."""
    path = os.path.abspath(path)
    while path != '/':
        mode = os.stat(path).st_mode
        os.chmod(path, mode | 0o555 if os.path.isdir(path) else mode)
        path = os.path.dirname(path)


VERSION_FILE = 'verzija1.txt'
# What the launcher keeps of the version file in the per-user folder.
USER_VERSION_FILES = ('forms.dat', 'forms.dat.minisig', 'forms.timestamp')
# Held by a start from before the version file is fetched until the client
# has been started.
START_LOCK = 'forms.lock'


def sign(key, path, signed_as=None, comment=None):
    """Writes path.minisig with the real minisign tool (the key has no
    password); with signed_as the signature covers that file's bytes instead
    (a signature that does not fit); with comment that trusted comment in
    place of minisign's own ("timestamp:NOW<tab>file:NAME<tab>hashed")."""
    argv = ['minisign', '-S', '-s', key, '-m', signed_as or path, '-x', path + '.minisig']
    if comment is not None:
        argv += ['-t', comment]
    r = subprocess.run(argv, stdin=subprocess.DEVNULL, capture_output=True, timeout=SIGN_TIMEOUT_S)
    if r.returncode != 0:
        raise xh.HarnessError(f'minisign failed: {r.stderr.decode(errors="replace")}')


class Site:
    """The files the publisher serves under /public/."""

    def __init__(self, root, key):
        self.root = root
        self.public = os.path.join(root, 'public')
        self.key = key
        os.makedirs(self.public, exist_ok=True)
        open_tree(self.public)

    def path(self, name):
        return os.path.join(self.public, name)

    def publish(self, name, data, signed=True, timestamp=None):
        """Puts a package with its signature up and names it in the version file."""
        with open(self.path(name), 'wb') as f:
            f.write(data)
        if signed:
            sign(self.key, self.path(name))
        self.set_version(name, timestamp)

    def set_version(self, name, timestamp=None, key=None):
        """Writes the version file naming the package and signs it, by default
        as the publisher does (minisign's own comment: now, and the file's
        name), else with this timestamp or by another key."""
        self.set_version_bytes(b'Dezez\n' + os.fsencode(name) + b'\n', timestamp, key)

    def set_version_bytes(self, data, timestamp=None, key=None):
        with open(self.path(VERSION_FILE), 'wb') as f:
            f.write(data)
        comment = None if timestamp is None else f'timestamp:{timestamp}\tfile:{VERSION_FILE}\thashed'
        sign(key or self.key, self.path(VERSION_FILE), comment=comment)

    def version_timestamp(self):
        """The timestamp the version file's signature carries."""
        m = re.search(rb'^trusted comment: .*?timestamp:(\d+)', self.read(VERSION_FILE + '.minisig'), re.M)
        return int(m.group(1))

    def landed(self, *names):
        """name -> bytes of what a start that accepted the current version file
        leaves in the per-user folder: the version file, its signature, the
        accepted timestamp, the (empty) start lock, and the named files of
        the site as they are."""
        out = {'forms.dat': self.read(VERSION_FILE), 'forms.dat.minisig': self.read(VERSION_FILE + '.minisig'),
               'forms.timestamp': b'%d\n' % self.version_timestamp(), 'forms.lock': b''}
        for name in names:
            out[name] = self.read(name)
        return out

    def read(self, name):
        with open(self.path(name), 'rb') as f:
            return f.read()


def jar_bytes(entries):
    """A jar of (name, bytes) entries, stored, with fixed times, so the same
    entries give the same bytes."""
    out = io.BytesIO()
    with zipfile.ZipFile(out, 'w', zipfile.ZIP_STORED) as z:
        for name, data in entries:
            z.writestr(zipfile.ZipInfo(name, date_time=(2026, 1, 1, 0, 0, 0)), data)
    return out.getvalue()


# A manifest naming the main class, and the header of a class file built for
# Java 17 (class-file version 61), which the bundle's runtime runs.
PACKAGE_MANIFEST = b'Manifest-Version: 1.0\r\nMain-Class: client.Main\r\n\r\n'
JAVA17_CLASS_HEADER = b'\xca\xfe\xba\xbe\x00\x00\x00\x3d'


def package_bytes(seed, size):
    """A deterministic client package of exactly size bytes, different per
    seed: a jar whose manifest names its main class, built for the bundle's
    Java (all the publishing tool looks at), padded with the seed's bytes."""
    def filler(n):
        out = bytearray()
        block = seed.encode()
        i = 0
        while len(out) < n:
            out += block + str(i).encode() + b'\n'
            i += 1
        return bytes(out[:n])

    def jar(padding):
        return jar_bytes([('META-INF/MANIFEST.MF', PACKAGE_MANIFEST), ('client/Main.class', JAVA17_CLASS_HEADER),
                          ('client/padding', padding)])

    overhead = len(jar(b''))
    if size < overhead:
        raise ValueError(f'a package of {size} bytes cannot hold a jar ({overhead} bytes at least)')
    out = jar(filler(size - overhead))
    assert len(out) == size
    return out


# ---------------------------------------------------------------- servers

class Nginx:
    """nginx from Debian serving root on host:port inside a namespace, with
    the demo publisher's configuration; its access log says what was asked."""

    def __init__(self, ns, prefix, root, host, port, template):
        self.ns, self.prefix, self.root = ns, prefix, root
        self.host, self.port, self.template = host, port, template
        self.proc = None

    def __enter__(self):
        os.makedirs(os.path.join(self.prefix, 'tmp'), exist_ok=True)
        with open(self.template) as f:
            conf = f.read()
        conf = (conf.replace('@PREFIX@', self.prefix).replace('@LISTEN@', f'{self.host}:{self.port}')
                .replace('@ROOT@', self.root))
        conf_path = os.path.join(self.prefix, 'nginx.conf')
        with open(conf_path, 'w') as f:
            f.write(conf)
        self.proc = subprocess.Popen(
            self.ns.wrap(['nginx', '-p', self.prefix, '-c', conf_path, '-e', os.path.join(self.prefix, 'error.log')]),
            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        if not xh.wait_until(lambda: self.proc.poll() is not None or self.ns.answers(self.host, self.port),
                             SERVER_START_TIMEOUT_S, 0.05) or self.proc.poll() is not None:
            self.__exit__()
            raise xh.HarnessError('nginx did not start: ' + self.error_log())
        return self

    def __exit__(self, *exc):
        # TERM: the master ends its workers and then itself.
        xh._stop_process(self.proc)
        self.proc = None

    def error_log(self):
        try:
            with open(os.path.join(self.prefix, 'error.log')) as f:
                return f.read()
        except OSError:
            return ''

    def log_lines(self):
        try:
            with open(os.path.join(self.prefix, 'access.log')) as f:
                return f.read().splitlines()
        except FileNotFoundError:
            return []

    def requests(self):
        """(method, path, status) of every request so far, in order."""
        out = []
        for line in self.log_lines():
            m = re.search(r'"(\S+) (\S+) HTTP/[\d.]+" (\d{3}) ', line)
            if m:
                out.append((m.group(1), m.group(2), int(m.group(3))))
        return out

    def clear_log(self):
        open(os.path.join(self.prefix, 'access.log'), 'w').close()


class TlsServer:
    """openssl s_server with cert and key on 127.0.0.1:port inside a
    namespace, offering only the given key-exchange groups; it answers a GET
    with a status page (HTTP/1.0 200)."""

    def __init__(self, ns, cert, key, port, groups):
        self.ns, self.cert, self.key, self.port, self.groups = ns, cert, key, port, groups
        self.proc = None

    def __enter__(self):
        self.proc = subprocess.Popen(
            self.ns.wrap(['openssl', 's_server', '-accept', f'127.0.0.1:{self.port}', '-cert', self.cert,
                          '-key', self.key, '-groups', self.groups, '-www', '-quiet']),
            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        if not xh.wait_until(lambda: self.proc.poll() is not None or self.ns.answers('127.0.0.1', self.port),
                             SERVER_START_TIMEOUT_S, 0.05) or self.proc.poll() is not None:
            self.__exit__()
            raise xh.HarnessError('openssl s_server did not start')
        return self

    def __exit__(self, *exc):
        xh._stop_process(self.proc)
        self.proc = None


class ScriptedServer:
    """Answers every connection on host:port inside a namespace with
    respond(server, conn, path): exact bytes, stalls or a cut-off, as the case
    needs. Runs on its own thread; stop() (or the context's end) closes the
    listening socket and every open connection.

    path is the raw request target, blanks included (everything between the
    method and the version), since the launcher sends package names as they
    are; latin-1 keeps its bytes as they came."""

    def __init__(self, ns, host, port, respond):
        self.respond = respond
        self._requests = []  # (CLOCK_MONOTONIC ns, target, head)
        self.release = threading.Event()  # what a stalling respond() waits for
        self._sock = ns.listening_socket(host, port)
        self._sock.settimeout(0.1)
        self._conns = []
        self._stopping = threading.Event()
        self._lock = threading.Lock()
        self._thread = threading.Thread(target=self._serve, daemon=True)
        self._thread.start()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.stop()

    def stop(self):
        self._stopping.set()
        self.release.set()
        self._thread.join(SERVER_STOP_TIMEOUT_S)
        with self._lock:
            for c in self._conns:
                c.close()
        self._sock.close()

    @property
    def paths(self):
        """The target of every request so far, in order of arrival."""
        return [t for _, t, _ in self.requests()]

    def requests(self):
        """(CLOCK_MONOTONIC ns when its head was in, target, raw head as
        latin-1) of every request so far, in order of arrival."""
        with self._lock:
            return list(self._requests)

    def _serve(self):
        while not self._stopping.is_set():
            try:
                conn, _ = self._sock.accept()
            except socket.timeout:
                continue
            except OSError:
                return
            with self._lock:
                self._conns.append(conn)
            threading.Thread(target=self._handle, args=(conn,), daemon=True).start()

    def _handle(self, conn):
        try:
            conn.settimeout(REQUEST_READ_TIMEOUT_S)
            data = b''
            while b'\r\n\r\n' not in data and b'\n\n' not in data and len(data) < MAX_REQUEST_BYTES:
                chunk = conn.recv(4096)
                if not chunk:
                    break
                data += chunk
            at = time.monotonic_ns()
            line = data.split(b'\n', 1)[0].rstrip(b'\r')
            _, _, rest = line.partition(b' ')
            path = rest.rpartition(b' ')[0].decode('latin-1')
            with self._lock:
                self._requests.append((at, path, data.decode('latin-1')))
            self.respond(self, conn, path)
        except OSError:
            pass
        finally:
            conn.close()


def http_response(status, body, extra_headers=(), reason='X'):
    head = [f'HTTP/1.0 {status} {reason}', f'Content-Length: {len(body)}', *extra_headers]
    return ('\r\n'.join(head) + '\r\n\r\n').encode() + body


def static_files(folder):
    """respond() for a scripted server that serves folder as /public/:
    "/public/NAME" is the file NAME there (200, the bytes whole), anything
    else a 404. Every request reads the folder anew, so a case may change it
    between runs."""
    def respond(server, conn, path):
        name = path.encode('latin-1')[len(b'/public/'):] if path.startswith('/public/') else b''
        file = os.path.join(os.fsencode(folder), name)
        status, body = 404, b'not here\n'
        if name and b'/' not in name and os.path.isfile(file):
            with open(file, 'rb') as f:
                status, body = 200, f.read(MAX_SERVED_FILE)
        conn.sendall(http_response(status, body, ['Content-Type: application/octet-stream', 'Connection: close'],
                                   reason='OK' if status == 200 else 'Not Found'))
    return respond


# ---------------------------------------------------------------- launcher

def launch(ns, server, bundle, home, record, unprivileged=False):
    """Starts the launcher of bundle in ns on X server `server`, with HOME and
    the stand-in's record file; returns the x11.Launcher (its pid is
    the launcher's own: nsenter and setpriv exec)."""
    argv = ns.wrap((UNPRIVILEGED if unprivileged else []) + [bundle.executable], cwd=home)
    return xh.Launcher(argv[0], server, home, args=argv[1:], isolated_network=False,
                       extra_env={'DEZEZ_STAND_IN_RECORD': record})


# The launcher's record of the package it verified last: its bytes name the
# package file's inode and times, so no test could spell them out; the tests
# of that record look at it themselves.
VERIFIED_RECORD = 'forms.verified'


def publish_with_the_tool(publish, key, root, name, data, timeout):
    """Puts out NAME holding DATA with dezez-publish (the program PUBLISH)
    and the secret key KEY (copied readable by its owner alone, as the tool
    takes a key without a password), into a Site under root/site. Returns
    the site and the tool's completed run, for the caller to judge."""
    site = Site(os.path.join(root, 'site'), key)
    package = os.path.join(root, name)
    with open(package, 'wb') as f:
        f.write(data)
    private_key = os.path.join(root, 'publisher.key')
    shutil.copy(key, private_key)
    os.chmod(private_key, 0o600)
    run = subprocess.run([publish, '--key', private_key, '--public', site.public, package],
                         capture_output=True, timeout=timeout)
    return site, run


def snapshot(folder):
    """name -> (bytes, mode, mtime) of a folder's entries (bytes only of
    regular files, links not followed), '.' -> the folder's mode; None when
    it is absent. Equal snapshots: nothing in the folder was changed."""
    if not os.path.lexists(folder):
        return None
    out = {'.': os.lstat(folder).st_mode}
    for name in sorted(os.listdir(folder)):
        path = os.path.join(folder, name)
        st = os.lstat(path)
        data = None
        if os.path.isfile(path) and not os.path.islink(path):
            with open(path, 'rb') as f:
                data = f.read()
        out[name] = (data, st.st_mode, st.st_mtime_ns)
    return out


def flip_first_byte(path):
    """Changes the file's first byte in place (its size stays)."""
    with open(path, 'r+b') as f:
        first = f.read(1)
        f.seek(0)
        f.write(bytes([first[0] ^ 0xFF]))


def files_in(folder):
    """name -> bytes of every regular file in folder but VERIFIED_RECORD, or
    None when it is not a folder."""
    if not os.path.isdir(folder):
        return None
    out = {}
    for name in sorted(os.listdir(folder)):
        if name == VERIFIED_RECORD:
            continue
        p = os.path.join(folder, name)
        if os.path.isfile(p) and not os.path.islink(p):
            with open(p, 'rb') as f:
                out[name] = f.read()
        else:
            out[name] = 'folder' if os.path.isdir(p) else 'other'
    return out


def lock_waiters(path):
    """How many processes wait for the lock on the file at path: /proc/locks
    lists each waiter as "N: -> KIND MODE ACCESS PID DEV:INODE ..."."""
    inode = os.stat(path).st_ino
    with open('/proc/locks') as f:
        rows = [line.split() for line in f]
    return sum(1 for r in rows if len(r) > 6 and r[1] == '->' and r[6].endswith(f':{inode}'))


def processes_with(needle):
    """pid -> environment (bytes) of every process whose command line holds needle."""
    found = {}
    for pid in filter(str.isdigit, os.listdir('/proc')):
        try:
            with open(f'/proc/{pid}/cmdline', 'rb') as f:
                if needle not in f.read():
                    continue
            with open(f'/proc/{pid}/environ', 'rb') as f:
                found[int(pid)] = f.read()
        except OSError:
            pass
    return found


def running_client(package, x, timeout_s):
    """The one client process whose command line names package, once a
    window titled "Dezez" is up on the X server x: (pid, its
    JDK_JAVA_OPTIONS), or (None, a sentence saying what was seen instead)."""
    clients = processes_with(package.encode())
    if len(clients) != 1:
        return None, f'the client is not running ({clients})'
    pid, environment = next(iter(clients.items()))
    windows = []
    xh.wait_until(lambda: windows.extend(x.search('--name', '^Dezez$')) or windows, timeout_s, 0.2)
    if not windows:
        return None, 'the client showed no window'
    variables = dict(v.split(b'=', 1) for v in environment.split(b'\0') if b'=' in v)
    return pid, variables.get(b'JDK_JAVA_OPTIONS', b'').decode()


def part_files(folder):
    return [n for n in (os.listdir(folder) if os.path.isdir(folder) else []) if n.endswith('.part')]


def copy_tree_files(src_files, folder):
    os.makedirs(folder, exist_ok=True)
    for name, data in src_files.items():
        with open(os.path.join(folder, name), 'wb') as f:
            f.write(data)
