#!/usr/bin/env python3
"""The bundle's Java runtime: its class-data archive serves the client's
start; making it fails, leaving nothing behind, when the recording of that
start does not show the client's window; and it does what the client needs
besides its window as the JDK does (TLS, Croatian formats).

    test_runtime.py --jre DIR --client-jar JAR --link-runtime SCRIPT --publisher HOST
                    --probe-classes DIR --jdk-java JAVA [unittest args]

The client is given the -url the launcher gives it for the compiled-in
publisher HOST, as when the archive was recorded.
"""
import os
import re
import subprocess
import tempfile
import unittest

from dezez_e2e import cli
from dezez_e2e import publisher as ph
from dezez_e2e import x11 as xh

# The client ends by itself after this many milliseconds ("-t").
CLIENT_LIFETIME_MS = 1500
CLIENT_TIMEOUT_S = 90
LINK_TIMEOUT_S = 300
# Classes a start that opens and paints a Swing window must take from the
# archive: the toolkit, the window's peer, Swing's frame and its painter.
WINDOW_CLASSES = ('sun.awt.X11.XToolkit', 'sun.awt.X11.XFramePeer', 'javax.swing.JFrame',
                  'javax.swing.RepaintManager$PaintManager')
# Classes loaded only at the client's end, or only when timing differs from
# the recording, may come from the modules; a thin or stale archive shows as
# far more than this share doing so.
MIN_ARCHIVED_SHARE = 0.95

# Inside the test's own network namespace, so any port is free.
TLS_PORT = 8443

LOAD_LINE = re.compile(r'\[class,load\] (\S+) source: (.*)$')


class ClientStart(unittest.TestCase):
    """The demo client started as the launcher starts it, on an X server."""
    options = None  # set by cli.main

    def test_archive_serves_the_start(self):
        with tempfile.TemporaryDirectory(prefix='dezez-runtime-') as tmp, xh.XServer(1024, 768) as x:
            log = os.path.join(tmp, 'class-load.log')
            # -Xshare:on: a runtime that cannot map its archive refuses to
            # start instead of starting slowly. The log goes to a file so the
            # client's own output stays as it is.
            url = ph.client_url(self.options.publisher)
            r = subprocess.run([os.path.join(os.path.abspath(self.options.jre), 'bin', 'java'), '-Xshare:on',
                                f'-Xlog:class+load=info:file={log}', f'-Duser.home={tmp}',
                                '-jar', os.path.abspath(self.options.client_jar), '-url', url, '-t', str(CLIENT_LIFETIME_MS)],
                               env=x.env, cwd=tmp, stdin=subprocess.DEVNULL, capture_output=True,
                               timeout=CLIENT_TIMEOUT_S)
            self.assertEqual(r.returncode, 0, r.stderr.decode(errors='replace'))
            self.assertEqual(r.stdout, f'-url\n{url}\n-t\n{CLIENT_LIFETIME_MS}\n'.encode())
            with open(log) as f:
                sources = dict(m.groups() for m in map(LOAD_LINE.search, f) if m)

        for name in WINDOW_CLASSES:
            self.assertEqual(sources.get(name), 'shared objects file', name)
        self.assertIn('dezez-client', sources.get('hr.dezez.democlient.Main', ''))
        # The runtime's own classes (hidden classes made at run time and the
        # client's classes are never in a default archive).
        runtime = {n: s for n, s in sources.items() if s == 'shared objects file' or s.startswith('jrt:/')}
        archived = sum(1 for s in runtime.values() if s == 'shared objects file')
        from_modules = sorted(n for n, s in runtime.items() if s != 'shared objects file')
        self.assertGreaterEqual(archived / len(runtime), MIN_ARCHIVED_SHARE,
                                f'{len(from_modules)} of {len(runtime)} classes from the modules: {from_modules[:20]}')


class LinkFailure(unittest.TestCase):
    """link-runtime, with a stand-in jlink that copies the built runtime
    without its archive (a real link takes half a minute)."""
    options = None  # set by cli.main

    def test_recording_without_the_window_fails_and_leaves_nothing(self):
        with tempfile.TemporaryDirectory(prefix='dezez-link-') as tmp:
            jlink = os.path.join(tmp, 'jlink')
            with open(jlink, 'w') as f:
                f.write('#!/bin/sh\n'
                        '# Takes jlink\'s arguments; only --output matters here.\n'
                        'while [ $# -gt 0 ]; do [ "$1" = --output ] && out=$2; shift; done\n'
                        f'cp -a "{os.path.abspath(self.options.jre)}" "$out" && rm -f "$out/lib/server/classes.jsa"\n')
            os.chmod(jlink, 0o755)
            out = os.path.join(tmp, 'jre')
            classlist = os.path.join(tmp, 'classes.list')
            # A class no start loads stands for a window the client never showed.
            r = subprocess.run([self.options.link_runtime, out, jlink, 'java.base,java.desktop', '', '',
                                self.options.client_jar, ph.client_url(self.options.publisher), classlist, 'sun/awt/X11/XFramePeer',
                                'hr/dezez/NeverLoaded'],
                               stdin=subprocess.DEVNULL, capture_output=True, timeout=LINK_TIMEOUT_S)
            err = r.stderr.decode(errors='replace')
            self.assertNotEqual(r.returncode, 0)
            self.assertIn('expected hr/dezez/NeverLoaded in the recorded class list', err)
            self.assertEqual(sorted(os.listdir(tmp)), ['jlink'], 'left behind after the failure')


class ClientNeeds(unittest.TestCase):
    """What the publisher's client asks of the runtime besides its window,
    answered by the bundle's runtime as by the JDK it is linked from: TLS to
    a server that only does elliptic curves, and a Croatian user's formats."""
    options = None  # set by cli.main

    def probe(self, java, *args, wrap=lambda argv: argv):
        r = subprocess.run(wrap([java, '-cp', self.options.probe_classes, 'RuntimeProbe', *args]),
                           stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=CLIENT_TIMEOUT_S)
        return r.returncode, r.stdout, r.stderr.strip().splitlines()[:1]

    def test_tls_to_a_server_with_an_elliptic_curve_certificate(self):
        with tempfile.TemporaryDirectory(prefix='dezez-runtime-tls-') as tmp, ph.Namespace() as ns:
            cert, key = os.path.join(tmp, 'cert.pem'), os.path.join(tmp, 'key.pem')
            subprocess.run(['openssl', 'req', '-x509', '-newkey', 'ec', '-pkeyopt', 'ec_paramgen_curve:prime256v1',
                            '-nodes', '-keyout', key, '-out', cert, '-days', '2', '-subj', '/CN=127.0.0.1',
                            '-addext', 'subjectAltName=IP:127.0.0.1'], check=True, capture_output=True)
            # An ECDSA certificate and only X25519 and P-256 for the key
            # exchange, as a server set up today offers.
            with ph.TlsServer(ns, cert, key, TLS_PORT, groups='X25519:P-256'):
                url = f'https://127.0.0.1:{TLS_PORT}/'
                jdk = self.probe(self.options.jdk_java, 'https', url, cert, wrap=ns.wrap)
                self.assertEqual(jdk, (0, 'status 200\n', []), 'the reference JDK itself failed')
                ours = self.probe(self.java(), 'https', url, cert, wrap=ns.wrap)
                self.assertEqual(ours, jdk)

    def test_croatian_dates_numbers_and_amounts(self):
        jdk = self.probe(self.options.jdk_java, 'formats')
        self.assertEqual(jdk[0], 0, jdk)
        self.assertEqual(jdk[1].splitlines()[0], '16. prosinca 2026.', 'the reference JDK has no Croatian data')
        self.assertEqual(self.probe(self.java(), 'formats'), jdk)

    def java(self):
        return os.path.join(os.path.abspath(self.options.jre), 'bin', 'java')


if __name__ == '__main__':
    cli.main(('jre', 'client-jar', 'link-runtime', 'publisher', 'probe-classes', 'jdk-java'),
             receivers=(ClientStart, LinkFailure, ClientNeeds))
