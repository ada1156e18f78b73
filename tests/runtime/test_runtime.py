#!/usr/bin/env python3
"""The bundle's Java runtime: its class-data archive serves the client's
start; making it fails, leaving nothing behind, when the recording of that
start does not show the client's window; it does what a business client needs
besides its window as the JDK does (TLS, Croatian formats, what is reached by
service lookup and reflection), and trusts a company's certificate authority
only when it was linked with it; and real Swing applications that nobody here
wrote show their main windows on it.

    test_runtime.py --jre DIR --client-jar JAR --link-runtime SCRIPT --publisher HOST
                    --probe-classes DIR --jdk-java JAVA --launcher PROGRAM
                    [--hsqldb-jar JAR --jxplorer-jar JAR --shots DIR] [unittest args]

The client is given the -url the launcher gives it for the compiled-in
publisher HOST, as when the archive was recorded.
"""
import collections
import os
import re
import shutil
import signal
import stat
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


def stand_in_jlink(folder, jre):
    """folder/jlink: takes jlink's arguments and copies the built runtime jre,
    without its archive, to --output (a real link takes half a minute)."""
    jlink = os.path.join(folder, 'jlink')
    with open(jlink, 'w') as f:
        f.write('#!/bin/sh\n'
                '# Takes jlink\'s arguments; only --output matters here.\n'
                'while [ $# -gt 0 ]; do [ "$1" = --output ] && out=$2; shift; done\n'
                f'cp -a "{os.path.abspath(jre)}" "$out" && rm -f "$out/lib/server/classes.jsa"\n')
    os.chmod(jlink, 0o755)
    return jlink


class LinkFailure(unittest.TestCase):
    """link-runtime, with a stand-in jlink that copies the built runtime."""
    options = None  # set by cli.main

    def test_recording_without_the_window_fails_and_leaves_nothing(self):
        with tempfile.TemporaryDirectory(prefix='dezez-link-') as tmp:
            jlink = stand_in_jlink(tmp, self.options.jre)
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
            # The stand-in has no module files beside it, as a JDK linked
            # from its own run-time image: the build links as it is and says so.
            self.assertIn('has no module files (jmods): its classes are linked with their local variable tables',
                          r.stdout.decode(errors='replace'))
            self.assertEqual(sorted(os.listdir(tmp)), ['jlink'], 'left behind after the failure')


    def test_a_certificate_file_without_a_certificate_fails_and_leaves_nothing(self):
        with tempfile.TemporaryDirectory(prefix='dezez-link-') as tmp:
            jlink = stand_in_jlink(tmp, self.options.jre)
            pem = os.path.join(tmp, 'company.pem')
            with open(pem, 'w') as f:
                f.write('-----BEGIN PRIVATE KEY-----\nMC4CAQAwBQYDK2VwBCIEIA==\n-----END PRIVATE KEY-----\n')
            r = subprocess.run([self.options.link_runtime, '--ca-cert', pem, os.path.join(tmp, 'jre'), jlink,
                                'java.base', '', '', self.options.client_jar, ph.client_url(self.options.publisher),
                                os.path.join(tmp, 'classes.list'), 'sun/awt/X11/XFramePeer'],
                               stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=LINK_TIMEOUT_S)
            self.assertNotEqual(r.returncode, 0)
            self.assertIn(f'{pem} holds no PEM certificate', r.stderr)
            self.assertEqual(sorted(os.listdir(tmp)), ['company.pem', 'jlink'], 'left behind after the failure')


# A module of one class whose method has local variables, a generic one among
# them (a LocalVariableTypeTable), and ends in an exception thrown on a known
# line.
THROWER_MODULE = 'probe.tables'
THROWER_SOURCE = """package probe.tables;

import java.util.List;

public final class Thrower {
    public static void main(String[] args) {
        List<String> words = List.of(args);
        int count = words.size();
        throw new IllegalStateException("count " + count);
    }
}
"""
THROWER_LINE = 9


class LocalVariableTables(unittest.TestCase):
    """bundle/StripLocalVariableTables.java, which link-runtime runs on the
    JDK's module files: the local variable tables go, the line numbers and
    source file names stay, the rest of a module file is copied as it was,
    and a class it cannot parse exactly fails the run, naming the class."""
    options = None  # set by cli.main

    def jdk_tool(self, name):
        return os.path.join(os.path.dirname(self.options.jdk_java), name)

    def run_tool(self, *args):
        return subprocess.run([*args], stdin=subprocess.DEVNULL, capture_output=True, text=True,
                              timeout=LINK_TIMEOUT_S)

    def strip(self, out, *jmods):
        stripper = os.path.join(os.path.dirname(os.path.abspath(self.options.link_runtime)),
                                'StripLocalVariableTables.java')
        return self.run_tool(self.options.jdk_java, stripper, out, *jmods)

    def make_module(self, tmp, corrupt=None, javac_flags=()):
        """tmp/NAME.jmod of the thrower, compiled with every debug table, and
        a configuration file; corrupt(bytes) changes the class's bytes."""
        src = os.path.join(tmp, 'src')
        os.makedirs(os.path.join(src, 'probe', 'tables'))
        with open(os.path.join(src, 'module-info.java'), 'w') as f:
            f.write(f'module {THROWER_MODULE} {{ }}\n')
        with open(os.path.join(src, 'probe', 'tables', 'Thrower.java'), 'w') as f:
            f.write(THROWER_SOURCE)
        classes = os.path.join(tmp, 'classes')
        r = self.run_tool(self.jdk_tool('javac'), '-g', *javac_flags, '-d', classes, os.path.join(src, 'module-info.java'),
                          os.path.join(src, 'probe', 'tables', 'Thrower.java'))
        self.assertEqual(r.returncode, 0, r.stderr)
        if corrupt:
            path = os.path.join(classes, 'probe', 'tables', 'Thrower.class')
            with open(path, 'rb') as f:
                data = f.read()
            with open(path, 'wb') as f:
                f.write(corrupt(data))
        conf = os.path.join(tmp, 'conf')
        os.makedirs(conf)
        with open(os.path.join(conf, 'tables.properties'), 'w') as f:
            f.write('kept=as it is\n')
        jmod = os.path.join(tmp, f'{THROWER_MODULE}.jmod')
        r = self.run_tool(self.jdk_tool('jmod'), 'create', '--class-path', classes, '--config', conf,
                          '--module-version', '1.0', jmod)
        self.assertEqual(r.returncode, 0, r.stderr)
        return jmod, classes

    def javap(self, classes):
        r = self.run_tool(self.jdk_tool('javap'), '-v', '-cp', classes, 'probe.tables.Thrower')
        self.assertEqual(r.returncode, 0, r.stderr)
        return r.stdout

    def stack_trace(self, classes):
        r = self.run_tool(self.options.jdk_java, '-cp', classes, 'probe.tables.Thrower', 'a', 'b')
        self.assertNotEqual(r.returncode, 0)
        return r.stderr

    def test_the_tables_go_and_the_line_numbers_stay(self):
        with tempfile.TemporaryDirectory(prefix='dezez-tables-') as tmp:
            jmod, classes = self.make_module(tmp)
            before = self.javap(classes)
            self.assertIn('LocalVariableTable', before)
            self.assertIn('LocalVariableTypeTable', before)
            r = self.strip(os.path.join(tmp, 'out'), jmod)
            self.assertEqual(r.returncode, 0, r.stderr)
            tables = len(re.findall(r'^ +LocalVariable(?:Type)?Table:$', before, re.M))
            self.assertGreaterEqual(tables, 3)  # the constructor's, main's, main's generic one
            self.assertIn(f'1 modules, 2 classes: {tables} local variable tables', r.stdout)
            out = os.path.join(tmp, 'out', os.path.basename(jmod))
            extracted = os.path.join(tmp, 'extracted')
            r = self.run_tool(self.jdk_tool('jmod'), 'extract', '--dir', extracted, out)
            self.assertEqual(r.returncode, 0, r.stderr)
            after = self.javap(os.path.join(extracted, 'classes'))
            self.assertNotIn('LocalVariable', after)
            for kept in ('LineNumberTable', 'SourceFile: "Thrower.java"'):
                self.assertIn(kept, after)
            # The names only the tables used ("words", "count") are gone from
            # the constant pool; the rest of it, and every index, stays.
            self.assertIn('words', before)
            self.assertNotIn('words', after)
            self.assertEqual(len(re.findall(r'^ +#\d+ = ', before, re.M)), len(re.findall(r'^ +#\d+ = ', after, re.M)))
            trace = self.stack_trace(os.path.join(extracted, 'classes'))
            self.assertIn(f'at probe.tables.Thrower.main(Thrower.java:{THROWER_LINE})', trace)
            self.assertEqual(trace, self.stack_trace(classes))
            # Every other entry of the module file, in its order, as it was.
            listing = [self.run_tool(self.jdk_tool('jmod'), 'list', f).stdout for f in (jmod, out)]
            self.assertEqual(listing[0], listing[1])
            with open(os.path.join(extracted, 'conf', 'tables.properties')) as f:
                self.assertEqual(f.read(), 'kept=as it is\n')
            describe = [self.run_tool(self.jdk_tool('jmod'), 'describe', f).stdout for f in (jmod, out)]
            self.assertEqual(describe[0], describe[1])

    def test_a_class_with_an_attribute_not_known_keeps_its_constants(self):
        # -Xjcov adds javac's CharacterRangeTable to each method's code, and
        # its SourceID and CompilationID to each class, module-info's too.
        with tempfile.TemporaryDirectory(prefix='dezez-tables-') as tmp:
            jmod, _ = self.make_module(tmp, javac_flags=('-Xjcov',))
            r = self.strip(os.path.join(tmp, 'out'), jmod)
            self.assertEqual(r.returncode, 0, r.stderr)
            self.assertRegex(r.stdout, r'local variable tables and 0 bytes of names .* 2 classes keep their whole constant pool')
            extracted = os.path.join(tmp, 'extracted')
            r = self.run_tool(self.jdk_tool('jmod'), 'extract', '--dir', extracted,
                              os.path.join(tmp, 'out', os.path.basename(jmod)))
            self.assertEqual(r.returncode, 0, r.stderr)
            after = self.javap(os.path.join(extracted, 'classes'))
            self.assertIn('CharacterRangeTable:', after)
            self.assertNotRegex(after, re.compile(r'^ +LocalVariable(Type)?Table:$', re.M))
            self.assertIn('words', after)  # in the constant pool, which stays whole

    def test_a_class_it_cannot_parse_fails_the_run(self):
        # The constant pool's count is at offset 8, its first entry's tag at 10.
        cases = (
            ('truncated', lambda b: b[:len(b) // 2], 'truncated'),
            ('a byte too many', lambda b: b + b'\0', '1 bytes after the class\'s last attribute'),
            ('no magic number', lambda b: b'\xca\xfe\xba\xbf' + b[4:], 'no class file magic number'),
            ('an unknown constant tag', lambda b: b[:10] + b'\x02' + b[11:], 'unknown constant pool tag 2 at entry 1'),
        )
        for name, corrupt, expected in cases:
            with self.subTest(name), tempfile.TemporaryDirectory(prefix='dezez-tables-') as tmp:
                jmod, _ = self.make_module(tmp, corrupt)
                r = self.strip(os.path.join(tmp, 'out'), jmod)
                self.assertEqual(r.returncode, 1, r.stdout + r.stderr)
                self.assertIn(f'{jmod}: classes/probe/tables/Thrower.class: ', r.stderr)
                self.assertIn(expected, r.stderr)

    def test_the_runtime_has_line_numbers_and_no_local_variable_tables(self):
        # From the runtime's own module image: javap would take a java.*
        # class by name from the JDK it runs on.
        with tempfile.TemporaryDirectory(prefix='dezez-tables-') as tmp:
            r = self.run_tool(self.jdk_tool('jimage'), 'extract', '--dir', tmp,
                              '--include', 'regex:/java.base/java/util/HashMap.class',
                              os.path.join(self.options.jre, 'lib', 'modules'))
            self.assertEqual(r.returncode, 0, r.stderr)
            r = self.run_tool(self.jdk_tool('javap'), '-l', os.path.join(tmp, 'java.base', 'java', 'util', 'HashMap.class'))
            self.assertEqual(r.returncode, 0, r.stderr)
            self.assertIn('Compiled from "HashMap.java"', r.stdout)
            self.assertIn('LineNumberTable', r.stdout)
            self.assertNotIn('LocalVariableTable', r.stdout)


class ClientNeeds(unittest.TestCase):
    """What a business client asks of the runtime besides its window,
    answered by the bundle's runtime as by the JDK it is linked from: TLS to
    a server that only does elliptic curves, a Croatian user's formats and
    every neighbour's, what is reached by name (JDBC, logging, JNDI, security
    providers, the zip file system, charsets, sun.misc.Unsafe), JavaFX's
    way into Swing, a loopback HTTP server, stack traces with their lines, a
    collector of the client's own choice, the system's proxy, and a server
    whose certificate a company's own authority signed."""
    options = None  # set by cli.main

    def probe(self, java, *args, wrap=lambda argv: argv, env=None, options=()):
        r = subprocess.run(wrap([java, *options, '-cp', self.options.probe_classes, 'RuntimeProbe', *args]),
                           stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=CLIENT_TIMEOUT_S,
                           env=None if env is None else {**os.environ, **env})
        return r.returncode, r.stdout, r.stderr.strip().splitlines()[:1]

    def answers(self, java, question, **kwargs):
        """The probe's "name: answer" lines as a dict; a failed run fails."""
        status, out, err = self.probe(java, question, **kwargs)
        self.assertEqual(status, 0, f'{java} {question}: {err}')
        return dict(line.split(': ', 1) for line in out.splitlines())

    def test_tls_to_a_server_with_an_elliptic_curve_certificate(self):
        with tempfile.TemporaryDirectory(prefix='dezez-runtime-tls-') as tmp, ph.Namespace() as ns:
            cert, key = os.path.join(tmp, 'cert.pem'), os.path.join(tmp, 'key.pem')
            openssl('req', '-x509', '-newkey', 'ec', '-pkeyopt', 'ec_paramgen_curve:prime256v1',
                    '-nodes', '-keyout', key, '-out', cert, '-days', '2', '-subj', '/CN=127.0.0.1',
                    '-addext', 'subjectAltName=IP:127.0.0.1')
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

    def test_numbers_and_dates_of_the_neighbouring_countries(self):
        jdk = self.answers(self.options.jdk_java, 'locales')
        self.assertTrue(jdk['de-DE'].startswith('1234.5 |'), f'the reference JDK parses "1.234,5" as {jdk["de-DE"]}')
        self.assertEqual(self.answers(self.java(), 'locales'), jdk)

    def test_what_a_desktop_client_takes_beyond_its_window(self):
        jdk = self.answers(self.options.jdk_java, 'desktop')
        ours = self.answers(self.java(), 'desktop')
        for name, expected in (('swing interop', 'jdk.unsupported.desktop exports jdk.swing.interop true'),
                               ('loopback http server', '200 code x=1'),
                               # Line numbers, as the JDK's own classes carry them.
                               ('stack trace', 'java.base/java.lang.NumberFormatException.forInputString'
                                               '(NumberFormatException.java:')):
            with self.subTest(name):
                self.assertTrue(jdk[name].startswith(expected), f'the reference JDK: {jdk[name]}')
                self.assertEqual(ours[name], jdk[name])

    def test_a_client_picks_its_own_collector(self):
        # As a client that restarts itself with its own options, or a user's
        # JAVA_TOOL_OPTIONS, would.
        for option, collectors in (('-XX:+UseG1GC', '[G1 Old Generation, G1 Young Generation]'),
                                   ('-XX:+UseSerialGC', '[Copy, MarkSweepCompact]'),
                                   ('-XX:+UseParallelGC', '[PS MarkSweep, PS Scavenge]')):
            with self.subTest(option):
                ours = self.answers(self.java(), 'desktop', env={'JAVA_TOOL_OPTIONS': option})
                self.assertEqual(ours['collector'], collectors)

    def test_the_system_proxy_is_followed(self):
        # Outside a desktop session the system's proxy is the proxy variables
        # (libproxy); the JDK follows them only when told to (it goes direct
        # by default, as the runtime does when the client says so below).
        proxy = {'https_proxy': 'http://127.0.0.1:3128'}
        jdk_told = self.answers(self.options.jdk_java, 'desktop', env=proxy, options=['-Djava.net.useSystemProxies=true'])
        self.assertEqual(jdk_told['proxy for https'], '[HTTP @ 127.0.0.1/<unresolved>:3128]', 'the reference JDK')
        self.assertEqual(self.answers(self.java(), 'desktop', env=proxy)['proxy for https'], jdk_told['proxy for https'])
        # A client that says otherwise is obeyed.
        self.assertEqual(self.answers(self.java(), 'desktop', env=proxy,
                                      options=['-Djava.net.useSystemProxies=false'])['proxy for https'], '[DIRECT]')

    def test_what_is_reached_by_name(self):
        with tempfile.TemporaryDirectory(prefix='dezez-runtime-services-') as tmp:
            jdk = self.probe(self.options.jdk_java, 'services', tmp)
            ours = self.probe(self.java(), 'services', tmp)
        self.assertEqual(jdk[0], 0, jdk)
        answers = dict(line.split(': ', 1) for line in jdk[1].splitlines())
        failed = {k: v for k, v in answers.items() if v.startswith('FAILED')}
        self.assertEqual(failed, {}, 'the reference JDK itself lacks these')
        # The answers that show each piece is really there, on the JDK.
        for name, expected in (('jdbc driver lookup', 'SQLState 08001'),  # "no suitable driver"
                               ('pkcs11 provider', 'true'),
                               ('jndi ldap context', 'javax.naming.CommunicationException'),
                               ('charset IBM037', 'c485a985a940f1'),
                               ('sun.misc.Unsafe', 'address size 8')):
            self.assertEqual(answers.get(name), expected, name)
        self.assertEqual(ours[0], 0, ours)
        # Line by line, so that a difference names its question.
        self.assertEqual(ours[1].splitlines(), jdk[1].splitlines())

    def test_https_to_a_server_signed_by_a_company_authority(self):
        with tempfile.TemporaryDirectory(prefix='dezez-runtime-ca-') as tmp, ph.Namespace() as ns:
            authority = make_authority(tmp, 'company', 'Dezez Test Company CA')
            other = make_authority(tmp, 'other', 'Dezez Test Other CA')
            cert, key = os.path.join(tmp, 'server.pem'), os.path.join(tmp, 'server.key')
            csr = os.path.join(tmp, 'server.csr')
            openssl('req', '-newkey', 'ec', '-pkeyopt', 'ec_paramgen_curve:prime256v1', '-nodes',
                    '-keyout', key, '-out', csr, '-subj', '/CN=127.0.0.1')
            extensions = os.path.join(tmp, 'server.ext')
            with open(extensions, 'w') as f:
                f.write('subjectAltName=IP:127.0.0.1\nextendedKeyUsage=serverAuth\n')
            openssl('x509', '-req', '-in', csr, '-CA', authority[0], '-CAkey', authority[1], '-CAcreateserial',
                    '-days', '2', '-extfile', extensions, '-out', cert)
            # One file with two certificates, as a company's bundle often is:
            # the server's authority second, so that both must be read.
            bundle = os.path.join(tmp, 'company-cas.pem')
            with open(bundle, 'w') as f:
                for pem in (other[0], authority[0]):
                    with open(pem) as c:
                        f.write(c.read())

            linked = os.path.join(tmp, 'jre-with-ca')
            r = subprocess.run([self.options.link_runtime, '--ca-cert', bundle, linked,
                                stand_in_jlink(tmp, self.options.jre), 'java.base', '', '', self.options.client_jar,
                                ph.client_url(self.options.publisher), os.path.join(tmp, 'classes.list'),
                                'sun/awt/X11/XFramePeer'],
                               stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=LINK_TIMEOUT_S)
            self.assertEqual(r.returncode, 0, r.stderr)
            # The public roots stay; each certificate of the file is added.
            self.assertEqual(trusted_entries(linked), trusted_entries(self.options.jre) + 2)

            with ph.TlsServer(ns, cert, key, TLS_PORT, groups='X25519:P-256'):
                url = f'https://127.0.0.1:{TLS_PORT}/'
                jdk = self.probe(self.options.jdk_java, 'https-default', url, wrap=ns.wrap)
                ours = self.probe(self.java(), 'https-default', url, wrap=ns.wrap)
                with_ca = self.probe(os.path.join(linked, 'bin', 'java'), 'https-default', url, wrap=ns.wrap)
            self.assertNotEqual(jdk[0], 0, 'the JDK trusted an authority it does not have')
            self.assertIn('PKIX path building failed', jdk[2][0] if jdk[2] else '', jdk)
            self.assertEqual(ours, jdk, 'without the setting the runtime refuses as the JDK does')
            self.assertEqual(with_ca, (0, 'status 200\n', []))

    def java(self):
        return os.path.join(os.path.abspath(self.options.jre), 'bin', 'java')


def openssl(*args):
    subprocess.run(['openssl', *args], check=True, stdin=subprocess.DEVNULL, capture_output=True)


def make_authority(folder, name, subject):
    """A self-signed certificate authority: (certificate file, key file)."""
    cert, key = os.path.join(folder, name + '-ca.pem'), os.path.join(folder, name + '-ca.key')
    openssl('req', '-x509', '-newkey', 'ec', '-pkeyopt', 'ec_paramgen_curve:prime256v1', '-nodes',
            '-keyout', key, '-out', cert, '-days', '2', '-subj', '/CN=' + subject,
            '-addext', 'basicConstraints=critical,CA:TRUE', '-addext', 'keyUsage=critical,keyCertSign,cRLSign')
    return cert, key


def trusted_entries(jre):
    """How many trusted certificates the runtime's own trust store holds."""
    out = subprocess.run([os.path.join(os.path.abspath(jre), 'bin', 'keytool'), '-list', '-keystore',
                          os.path.join(jre, 'lib', 'security', 'cacerts'), '-storepass', 'changeit'],
                         check=True, stdin=subprocess.DEVNULL, capture_output=True, text=True).stdout
    return out.count('trustedCertEntry')


# A Swing application packaged in Debian, started as the launcher starts a
# client (java -jar), and the title of the main window it shows.
RealClient = collections.namedtuple('RealClient', 'name option title')
REAL_CLIENTS = (
    # A database browser: JDBC (java.sql) from its first class on.
    RealClient('HyperSQL Database Manager', 'hsqldb_jar', 'HyperSQL Database Manager'),
    # A directory (LDAP) browser: JNDI (java.naming), java.util.logging.
    RealClient('JXplorer', 'jxplorer_jar', 'JXplorer'),
)
# A main window takes a few seconds to come up on a quiet machine; a loaded
# one may take many times that.
REAL_CLIENT_WINDOW_TIMEOUT_S = 120
# A painted window shows text, borders and controls: many colours. An
# unpainted one is its background alone.
MIN_PAINTED_COLOURS = 8
# What a missing part of the runtime looks like on standard error: any error
# of a class that could not be defined, or a thread that died of an
# exception; and a class that could not be found when it is one of the
# platform's own (an application may look up optional classes of its own and
# say so).
BROKEN_START = re.compile(r'NoClassDefFoundError|Could not initialize class|Exception in thread')
# The class a ClassNotFoundException names comes first in its message.
NOT_FOUND = re.compile(r'ClassNotFoundException:\s*([\w.$/]+)')
PLATFORM_CLASS = re.compile(r'(?:java|javax|jdk|sun|com\.sun|org\.ietf|org\.w3c|org\.xml)[./]')


def names_missing_class(line):
    if BROKEN_START.search(line):
        return True
    m = NOT_FOUND.search(line)
    return bool(m and PLATFORM_CLASS.match(m.group(1)))


class RealClients(unittest.TestCase):
    """Swing applications that nobody here wrote and that need modules
    beyond java.desktop, each started with -jar on the bundle's runtime:
    its main window is mapped and painted, and its standard error names no
    missing class of the platform."""
    options = None  # set by cli.main

    def test_each_shows_its_main_window(self):
        for client in REAL_CLIENTS:
            with self.subTest(client.name):
                jar = getattr(self.options, client.option)
                self.assertTrue(jar and os.path.isfile(jar), f'{client.name}: no jar ({jar}): scripts/setup installs it')
                self.start_and_look(client, jar)

    def start_and_look(self, client, jar):
        java = os.path.join(os.path.abspath(self.options.jre), 'bin', 'java')
        with tempfile.TemporaryDirectory(prefix='dezez-real-client-') as tmp, xh.XServer(1280, 800) as x:
            env = x.env
            env['HOME'] = tmp
            err_path = os.path.join(tmp, 'stderr')
            # user.home: where the application keeps its settings, here the
            # test's own folder rather than the account's home.
            with open(err_path, 'wb') as err:
                proc = subprocess.Popen([java, f'-Duser.home={tmp}', '-jar', jar], env=env, cwd=tmp,
                                        stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=err)
            try:
                windows = []

                def mapped():
                    windows[:] = x.search('--name', f'^{re.escape(client.title)}$')
                    return proc.poll() is not None or windows

                xh.wait_until(mapped, REAL_CLIENT_WINDOW_TIMEOUT_S, 0.5)
                look = None
                if windows and proc.poll() is None:
                    w = windows[0]
                    # The part of the window on the screen.
                    left, top = max(w.x, 0), max(w.y, 0)
                    right, bottom = min(w.x + w.width, x.width), min(w.y + w.height, x.height)
                    look = x.wait_for_settled_picture((left, top, right - left, bottom - top),
                                                      f'{client.name} main window')
                    if self.options.shots:
                        os.makedirs(self.options.shots, exist_ok=True)
                        x.screenshot(save_as=os.path.join(self.options.shots, client.option.replace('_jar', '') + '.png'))
                ended = proc.poll()
            finally:
                xh._stop_process(proc)
            with open(err_path, errors='replace') as f:
                stderr = f.read()
        tail = stderr[-3000:]
        self.assertIsNone(ended, f'{client.name} ended (status {ended}) before its window was painted: {tail}')
        self.assertTrue(windows, f'{client.name}: no window titled "{client.title}" was mapped within '
                        f'{REAL_CLIENT_WINDOW_TIMEOUT_S} s; {tail}')
        self.assertTrue(look.ok, f'{look}; {tail}')
        colours = len({look.picture.rgb[i:i + 3] for i in range(0, len(look.picture.rgb), 3)})
        self.assertGreaterEqual(colours, MIN_PAINTED_COLOURS, f'{look}: only {colours} colours; {tail}')
        missing = [line for line in stderr.splitlines() if names_missing_class(line)]
        self.assertEqual(missing, [], f'{client.name} names missing classes')


DEMO_KEY = os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', '..', 'demo', 'keys', 'demo.key')
NGINX_TEMPLATE = os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', '..', 'demo', 'publisher', 'nginx.conf.in')
# The launcher ends six seconds after it started the client; a loaded
# machine stretches everything before that.
LAUNCHER_TIMEOUT_S = 240
ARCHIVE_TIMEOUT_S = 240
DYNAMIC_ARCHIVE_MAGIC = b'\xa8\xab\x0b\xf0'
# What the runtime would say about an archive it refuses or makes.
ARCHIVE_TALK = re.compile(r'cds|shar|archive|\[warning', re.IGNORECASE)


class ClientArchive(unittest.TestCase):
    """The real launcher with the bundle's real runtime and the demo client:
    the first start of a package has the runtime make an archive of the
    client's classes when the client ends, later starts map it, and an
    archive the runtime would refuse (the package changed, another runtime
    made it) costs the client nothing: it starts, and nobody is told. One
    that makes the runtime crash costs one start."""
    options = None  # set by cli.main

    def test_made_at_the_first_start_used_after_and_never_in_the_way(self):
        with tempfile.TemporaryDirectory(prefix='dezez-archive-') as tmp, xh.XServer(1024, 768) as x, \
                ph.Namespace() as ns:
            ph.open_tree(tmp)
            site = ph.Site(os.path.join(tmp, 'site'), DEMO_KEY)
            name = 'dezez-client-archive.jar'
            with open(self.options.client_jar, 'rb') as f:
                site.publish(name, f.read())
            launcher = xh.bundle_with_runtime(os.path.join(tmp, 'bundle'), self.options.launcher,
                                              os.path.abspath(self.options.jre)).executable
            home = os.path.join(tmp, 'home')
            os.makedirs(home)
            folder = os.path.join(home, 'Dezez')
            package = os.path.join(folder, name)
            env = xh.env_without_java_options(x, home)
            with ph.Nginx(ns, os.path.join(tmp, 'nginx'), site.root, *ph.publisher_address(self.options.publisher),
                          NGINX_TEMPLATE):
                def start(what):
                    """One start of the launcher; the client it started, still running: (pid, its JDK_JAVA_OPTIONS)."""
                    out, err = os.path.join(tmp, what + '.out'), os.path.join(tmp, what + '.err')
                    with open(out, 'wb') as o, open(err, 'wb') as e:
                        r = subprocess.run(ns.wrap([launcher]), env=env, cwd=home, stdin=subprocess.DEVNULL,
                                           stdout=o, stderr=e, timeout=LAUNCHER_TIMEOUT_S)
                    # A message box would wait for the user: a launcher that
                    # ended by itself showed none.
                    self.assertEqual(r.returncode, 0, what)
                    pid, options = ph.running_client(package, x, CLIENT_TIMEOUT_S)
                    self.assertTrue(pid, f'{what}: {options}')
                    return pid, options, out, err

                def end(pid, what):
                    """Ends the client as a session's end does, and waits until it is gone."""
                    os.kill(pid, signal.SIGTERM)
                    self.assertTrue(xh.wait_until(lambda: not os.path.exists(f'/proc/{pid}/cmdline') or
                                                  ph.processes_with(package.encode()) == {}, ARCHIVE_TIMEOUT_S, 0.2),
                                    f'{what}: the client did not end')

                def archives():
                    return sorted(n for n in os.listdir(folder) if n.endswith('.jsa'))

                def said_nothing(out, err, what):
                    for path in (out, err):
                        with open(path, errors='replace') as f:
                            lines = [line for line in f if not line.startswith('NOTE: Picked up JDK_JAVA_OPTIONS:')]
                        self.assertEqual([line for line in lines if ARCHIVE_TALK.search(line)], [], f'{what}: {path}')

                # The first start: the runtime is asked to make the archive.
                pid, options, out, err = start('first')
                made = re.fullmatch(r'-XX:ArchiveClassesAtExit=(\S+) -Xlog:cds\*=off', options)
                self.assertTrue(made, options)
                archive = made.group(1)
                # Where the runtime writes why it refused the archive, when it
                # maps one.
                use = (f'-XX:SharedArchiveFile={archive} -Xlog:cds*=off '
                       f'\'-Xlog:cds=error:file="{archive[:-len(".jsa")]}.log.jsa":none:filecount=0\'')
                self.assertEqual(os.path.dirname(archive), folder)
                self.assertTrue(os.path.basename(archive).startswith(name + '.'), archive)
                self.assertFalse(os.path.exists(archive), 'made before the client ended')
                end(pid, 'first')
                self.assertTrue(xh.wait_until(lambda: os.path.isfile(archive), ARCHIVE_TIMEOUT_S, 0.2), 'no archive')
                with open(archive, 'rb') as f:
                    self.assertEqual(f.read(4), DYNAMIC_ARCHIVE_MAGIC)
                said_nothing(out, err, 'first')

                # A later start maps it: the client's classes come from it.
                pid, options, out, err = start('later')
                self.assertEqual(options, use)
                with open(f'/proc/{pid}/maps') as f:
                    self.assertIn(archive, f.read(), 'the client did not map its archive')
                self.assertEqual(stat.S_IMODE(os.stat(archive).st_mode), 0o600)
                end(pid, 'later')
                said_nothing(out, err, 'later')

                # The package changed (as the runtime sees it: its time): the
                # archive is made again.
                os.utime(package)
                pid, options, out, err = start('changed package')
                self.assertEqual(options, f'-XX:ArchiveClassesAtExit={archive} -Xlog:cds*=off')
                self.assertEqual(archives(), [], 'the stale archive stayed')
                end(pid, 'changed package')
                self.assertTrue(xh.wait_until(lambda: os.path.isfile(archive), ARCHIVE_TIMEOUT_S, 0.2), 'not made again')
                said_nothing(out, err, 'changed package')

                # An archive cut short after its header (a disk that filled
                # as it was written): Java 17 crashes as it maps it. The
                # launcher shows the launch-failure message and forgets the
                # archive, so that the next start makes it anew.
                with open(archive, 'r+b') as f:
                    f.truncate(os.path.getsize(archive) // 2)
                with open(os.path.join(tmp, 'cut.out'), 'wb') as o:
                    run = subprocess.Popen(ns.wrap([launcher]), env=env, cwd=home, stdin=subprocess.DEVNULL,
                                           stdout=o, stderr=subprocess.STDOUT)
                try:
                    def box():
                        if run.poll() is not None:
                            raise AssertionError(f'the launcher ended with status {run.returncode}, no message')
                        return [w for w in x.windows_of_pid(run.pid) if (w.width, w.height) != (692, 268)]
                    boxes = xh.wait_until(box, LAUNCHER_TIMEOUT_S, 0.2)
                    self.assertTrue(boxes, 'no launch-failure message after the crash')
                    self.assertFalse(os.path.exists(archive), 'the cut archive was kept')
                    x.send_key('Return', window=boxes[0].wid)
                    self.assertEqual(run.wait(timeout=LAUNCHER_TIMEOUT_S), 0)
                finally:
                    if run.poll() is None:
                        run.kill()
                        run.wait()
                pid, options, out, err = start('after the cut archive')
                self.assertEqual(options, f'-XX:ArchiveClassesAtExit={archive} -Xlog:cds*=off')
                end(pid, 'after the cut archive')
                self.assertTrue(xh.wait_until(lambda: os.path.isfile(archive), ARCHIVE_TIMEOUT_S, 0.2), 'not made anew')

                # An archive another runtime made (the JDK's, for the same
                # package) under this one's name: the runtime refuses it, and
                # the client starts all the same, silently.
                foreign = os.path.join(tmp, 'foreign.jsa')
                r = subprocess.run([self.options.jdk_java, f'-XX:ArchiveClassesAtExit={foreign}', f'-Duser.home={tmp}',
                                    '-jar', package, '-url', 'x', '-t', str(CLIENT_LIFETIME_MS)],
                                   env=env, cwd=tmp, stdin=subprocess.DEVNULL, capture_output=True, timeout=CLIENT_TIMEOUT_S)
                self.assertEqual(r.returncode, 0, r.stderr)
                shutil.copyfile(foreign, archive)
                pid, options, out, err = start('foreign archive')
                self.assertEqual(options, use)
                end(pid, 'foreign archive')
                said_nothing(out, err, 'foreign archive')


if __name__ == '__main__':
    cli.main(('jre', 'client-jar', 'link-runtime', 'publisher', 'probe-classes', 'jdk-java', 'launcher'),
             optional=('hsqldb-jar', 'jxplorer-jar', 'shots'),
             receivers=(ClientStart, LinkFailure, LocalVariableTables, ClientNeeds, RealClients, ClientArchive))
