"""A scripted stand-in for the publisher's web server, serving the launcher's
compiled-in publisher address (127.0.0.1:18480 in the default build) inside a
network namespace of its own, so parallel tests never meet on that port.

    with Publisher(files_dir) as pub:            # serves files_dir as /public/
        argv = pub.enter(['launcher'])           # run argv in its namespace
        ...
        pub.requests()                           # [(monotonic_ns, target)]

Each request is answered from files_dir: "/public/NAME" gives the file NAME
there (200, the bytes whole) and anything else 404. The request target is
taken as raw bytes between the method and the version, blanks included,
since the launcher sends package names as they are.

Run as a program it is the server itself:
    publisher.py --root DIR --port N --log FILE [--lifetime S]
It prints "ready" once it listens and ends by itself after --lifetime
seconds, so a test that dies cannot leave it behind for long.
"""
import argparse
import json
import os
import select
import signal
import socket
import subprocess
import sys
import time

DEFAULT_PORT = 18480
# The server ends by itself after this long; a test run is far shorter.
DEFAULT_LIFETIME_S = 180.0
# How long the server may take to listen after its start.
READY_TIMEOUT_S = 10.0
STOP_TIMEOUT_S = 5.0
# A request head of the launcher is one request line and a few header
# lines; anything larger than this is not one of its requests.
MAX_REQUEST_HEAD = 64 * 1024
# A stalled client must not hold the single-threaded server up.
CLIENT_TIMEOUT_S = 10.0
# Packages served in these tests are at most a few megabytes.
MAX_SERVED_FILE = 256 * 1024 * 1024


def _serve(root, port, log_path, lifetime_s):
    deadline = time.monotonic() + lifetime_s
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(('127.0.0.1', port))
    listener.listen(16)
    print('ready', flush=True)
    with open(log_path, 'a', encoding='utf-8') as log:
        while True:
            left = deadline - time.monotonic()
            if left <= 0:
                return
            listener.settimeout(left)
            try:
                conn, _ = listener.accept()
            except socket.timeout:
                return
            with conn:
                conn.settimeout(CLIENT_TIMEOUT_S)
                _answer(conn, root, log)


def _answer(conn, root, log):
    head = b''
    try:
        while b'\r\n\r\n' not in head and b'\n\n' not in head and len(head) < MAX_REQUEST_HEAD:
            chunk = conn.recv(4096)
            if not chunk:
                break
            head += chunk
    except OSError:
        return
    line = head.split(b'\n', 1)[0].rstrip(b'\r')
    method, _, rest = line.partition(b' ')
    target, _, version = rest.rpartition(b' ')
    log.write(json.dumps({'ns': time.monotonic_ns(), 'method': method.decode('latin-1'),
                          'target': target.decode('latin-1'), 'version': version.decode('latin-1'),
                          'head': head.decode('latin-1')}) + '\n')
    log.flush()
    body, status = None, b'404 Not Found'
    if method == b'GET' and target.startswith(b'/public/'):
        name = target[len(b'/public/'):]
        path = os.path.join(os.fsencode(root), name)
        if name and b'/' not in name and os.path.isfile(path):
            with open(path, 'rb') as f:
                body = f.read(MAX_SERVED_FILE)
            status = b'200 OK'
    if body is None:
        body = b'not here\n'
    try:
        conn.sendall(b'HTTP/1.0 ' + status + b'\r\nContent-Type: application/octet-stream\r\n'
                     b'Content-Length: ' + str(len(body)).encode() + b'\r\nConnection: close\r\n\r\n' + body)
    except OSError:
        pass


class Publisher:
    """The server above, started in a fresh network namespace with loopback
    up. files_dir may be changed between runs; every request reads it anew."""

    def __init__(self, files_dir, port=DEFAULT_PORT, lifetime_s=DEFAULT_LIFETIME_S):
        self.files_dir, self.port, self.lifetime_s = files_dir, port, lifetime_s
        self.log_path = os.path.join(files_dir, '..', f'requests-{os.getpid()}-{id(self)}.log')
        self.proc = None

    def __enter__(self):
        self.start()
        return self

    def __exit__(self, *exc):
        self.stop()

    def start(self):
        open(self.log_path, 'w').close()
        # unshare and sh exec, so the pid is the server's and its namespace
        # is /proc/PID/ns/net.
        self.proc = subprocess.Popen(
            ['unshare', '--net', '--', 'sh', '-c', 'ip link set lo up && exec "$0" "$@"',
             sys.executable, os.path.abspath(__file__), '--root', self.files_dir, '--port', str(self.port),
             '--log', self.log_path, '--lifetime', str(self.lifetime_s)],
            stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        ready, _, _ = select.select([self.proc.stdout], [], [], READY_TIMEOUT_S)
        if not ready or self.proc.stdout.readline() != b'ready\n':
            err = b''
            if self.proc.poll() is not None:
                err = self.proc.stderr.read()
            self.stop()
            raise RuntimeError(f'publisher did not start: {err.decode(errors="replace")}')

    @property
    def netns(self):
        return f'/proc/{self.proc.pid}/ns/net'

    def enter(self, argv):
        """argv run inside this server's network namespace (nsenter execs, so
        the pid stays the program's)."""
        return ['nsenter', f'--net={self.netns}', '--', *argv]

    def requests(self):
        """Every request so far: (CLOCK_MONOTONIC ns, target as str, raw head)."""
        with open(self.log_path, encoding='utf-8') as f:
            entries = [json.loads(line) for line in f if line.strip()]
        return [(e['ns'], e['target'], e['head']) for e in entries]

    def targets(self):
        return [t for _, t, _ in self.requests()]

    def stop(self):
        if self.proc is None:
            return
        if self.proc.poll() is None:
            try:
                os.kill(self.proc.pid, signal.SIGTERM)
                self.proc.wait(STOP_TIMEOUT_S)
            except subprocess.TimeoutExpired:
                os.kill(self.proc.pid, signal.SIGKILL)
                self.proc.wait(STOP_TIMEOUT_S)
            except ProcessLookupError:
                pass
        for f in (self.proc.stdout, self.proc.stderr):
            f.close()
        self.proc = None
        try:
            os.remove(self.log_path)
        except OSError:
            pass


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument('--root', required=True)
    parser.add_argument('--port', type=int, default=DEFAULT_PORT)
    parser.add_argument('--log', required=True)
    parser.add_argument('--lifetime', type=float, default=DEFAULT_LIFETIME_S)
    args = parser.parse_args()
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(0))
    _serve(args.root, args.port, args.log, args.lifetime)


if __name__ == '__main__':
    main()
