"""README's "First release", pasted as a newcomer would: the section's shell
blocks, line by line in one bash, in a scratch copy of the repository, with
only the values of its settings lines (host, public, keys, client, next)
changed to folders of the test and a host on loopback. Then the bundle those
lines built is started in Xvfb, inside a network namespace where nginx (the
demo publisher's configuration, which README gives a publisher) serves the
published folder on that host: the launcher must fetch the last release,
start it with the bundle's own runtime (the demo client's window shows) and
quit with status 0.

    test_release_walkthrough.py --source DIR --client-jar JAR --nginx-template CONF_IN
                                --work DIR [unittest args]
"""
import os
import re
import shlex
import shutil
import signal
import subprocess
import unittest

from dezez_e2e import cli
from dezez_e2e import publisher as ph
from dezez_e2e import x11 as xh

SECTION = 'First release'
# The settings lines the section starts with, and what the test sets them to
# (under the work folder); the host is served inside the namespace.
HOST, PORT = '127.0.0.1', 18491
SETTINGS = ('host', 'public', 'keys', 'client', 'next')
# Bounds on a hang only: the lines build the tree twice (compiles come from
# the shared compiler cache when it has them) and link a runtime.
LINES_TIMEOUT_S = 1500.0
CLIENT_TIMEOUT_S = 180.0
EXIT_TIMEOUT_S = 120.0
DEMO_CLIENT_CLASS = 'hr-dezez-democlient-Main'


def fenced_blocks(text):
    """(info string, [lines]) of every fenced block in text, indentation of
    the fence taken off its lines."""
    blocks = []
    lines = text.splitlines()
    i = 0
    while i < len(lines):
        m = re.fullmatch(r'( *)```(\S*)\s*', lines[i])
        if not m:
            i += 1
            continue
        indent, info, body = m.group(1), m.group(2), []
        i += 1
        while i < len(lines) and not re.fullmatch(r' *```\s*', lines[i]):
            line = lines[i]
            body.append(line[len(indent):] if line.startswith(indent) else line.lstrip(' '))
            i += 1
        blocks.append((info, body))
        i += 1
    return blocks


def section(text, title):
    m = re.search(rf'^## {re.escape(title)}\n(.*?)(?=^## |\Z)', text, re.M | re.S)
    return m.group(1) if m else None


def proc_cmdline(pid):
    try:
        with open(f'/proc/{pid}/cmdline', 'rb') as f:
            return f.read().split(b'\0')[:-1]
    except OSError:
        return None


def processes_with_argv(argv):
    return [int(e) for e in os.listdir('/proc') if e.isdigit() and proc_cmdline(int(e)) == argv]


def copy_of_tree(source, dest):
    """The files a clone of source would have, as they are now (tracked and
    new ones, changes not yet committed included); every file when source is
    no git checkout (build folders left out)."""
    listed = subprocess.run(['git', '-C', source, 'ls-files', '-z', '--cached', '--others', '--exclude-standard'],
                            capture_output=True)
    if listed.returncode != 0:
        shutil.copytree(source, dest, symlinks=True,
                        ignore=lambda d, names: [n for n in names if n.startswith('build') or n == '.git'])
        return
    for name in sorted(set(listed.stdout.decode().split('\0')) - {''}):
        src = os.path.join(source, name)
        if not os.path.lexists(src):
            continue  # deleted in the working tree
        dst = os.path.join(dest, name)
        os.makedirs(os.path.dirname(dst), exist_ok=True)
        if os.path.islink(src):
            os.symlink(os.readlink(src), dst)
        else:
            shutil.copy2(src, dst)


class FirstRelease(unittest.TestCase):
    options = None  # set by cli.main

    def test_the_readme_lines_make_a_release_the_launcher_starts(self):
        with open(os.path.join(self.options.source, 'README.md')) as f:
            readme = f.read()

        # No block in README has a line continued by a backslash and spaces:
        # a shell would run the next line alone.
        for info, body in fenced_blocks(readme):
            for line in body:
                self.assertNotRegex(line, r'\\[ \t]+$', f'README block line continued by "\\ ": {line!r}')

        text = section(readme, SECTION)
        self.assertIsNotNone(text, f'README has no section "## {SECTION}"')
        lines = [line for info, body in fenced_blocks(text) if info == 'sh' for line in body]
        self.assertTrue(lines, f'"{SECTION}" has no ```sh block')
        for line in lines:
            self.assertFalse(line.endswith('\\'), f'a line that is no whole command: {line!r}')

        work = os.path.realpath(self.options.work)
        shutil.rmtree(work, ignore_errors=True)
        os.makedirs(work)
        clone = os.path.join(work, 'clone')
        copy_of_tree(self.options.source, clone)
        www = os.path.join(work, 'www')
        values = {
            'host': f'{HOST}:{PORT}',
            'public': os.path.join(www, 'public'),
            'keys': os.path.join(work, 'keys'),
            'client': os.path.join(work, 'packages', 'dezez-client-1.0.jar'),
            'next': os.path.join(work, 'packages', 'dezez-client-1.1.jar'),
        }
        os.makedirs(os.path.join(work, 'packages'))
        for name in ('client', 'next'):
            shutil.copy2(self.options.client_jar, values[name])

        # The lines as they stand, but the settings' values.
        script, set_here = [], []
        for line in lines:
            m = re.match(r'(\w+)=', line)
            if m and m.group(1) in SETTINGS:
                self.assertNotIn(m.group(1), set_here, f'"{m.group(1)}" is set twice')
                set_here.append(m.group(1))
                line = f'{m.group(1)}={shlex.quote(values[m.group(1)])}'
            script.append(line)
        self.assertEqual(sorted(set_here), sorted(SETTINGS), 'the section does not set each of its settings once')
        path = os.path.join(work, 'first-release.sh')
        with open(path, 'w') as f:
            f.write('trap \'echo "first release: README line failed with status $?: $BASH_COMMAND" >&2\' ERR\n')
            f.write('\n'.join(script) + '\n')

        # Compiles through the shared compiler cache when there is one (CMake
        # takes the launcher from the environment), as many at once as cores.
        env = {k: v for k, v in os.environ.items() if not k.startswith(('DEZEZ_', 'CMAKE_'))}
        env['CMAKE_BUILD_PARALLEL_LEVEL'] = str(os.cpu_count() or 2)
        if shutil.which('ccache'):
            env.update(CMAKE_C_COMPILER_LAUNCHER='ccache', CMAKE_CXX_COMPILER_LAUNCHER='ccache',
                       CCACHE_BASEDIR=clone, CCACHE_NOHASHDIR='1')
        print(f'first release: running the lines of README\'s "{SECTION}" in {clone}', flush=True)
        r = subprocess.run(['bash', '--noprofile', '--norc', '-v', '-e', '-u', '-o', 'pipefail', path],
                           cwd=clone, env=env, stdin=subprocess.DEVNULL, timeout=LINES_TIMEOUT_S)
        self.assertEqual(r.returncode, 0, 'a line of the section failed (its output is above)')

        # What the lines left: the published folder serves the next release.
        public = values['public']
        with open(os.path.join(public, 'verzija1.txt')) as f:
            self.assertEqual(f.read().splitlines()[-1], 'dezez-client-1.1.jar')
        bundle = os.path.join(clone, 'build-release', 'Duvudader.app')
        launcher = os.path.join(bundle, 'Contents', 'MacOS', 'Duvudader')
        java = os.path.join(bundle, 'Contents', 'jre', 'bin', 'java')
        for needed in (launcher, java):
            self.assertTrue(os.path.isfile(needed), f'the lines built no {needed}')
        ph.open_tree(work)
        ph.open_tree(public)

        home = os.path.join(work, 'home')
        os.makedirs(home)
        package = os.path.join(home, 'Dezez', 'dezez-client-1.1.jar')
        want_argv = [os.fsencode(java), b'-jar', os.fsencode(package), b'-url',
                     ph.client_url(values['host']).encode(), b'-t', b'30000']
        with ph.Namespace() as ns, \
                ph.Nginx(ns, os.path.join(work, 'nginx'), www, HOST, PORT, self.options.nginx_template) as web, \
                xh.XServer(1440, 900) as x:
            argv = ns.wrap([launcher], cwd=home)
            run = xh.Launcher(argv[0], x, home, args=argv[1:], isolated_network=False)
            clients = []
            try:
                clients = xh.wait_until(lambda: processes_with_argv(want_argv), CLIENT_TIMEOUT_S) or []
                window = clients and xh.wait_until(lambda: x.search('--classname', DEMO_CLIENT_CLASS),
                                                   CLIENT_TIMEOUT_S)
                status, out, err = run.wait(EXIT_TIMEOUT_S)
                requests = [p for _, p, _ in web.requests()]
                self.assertEqual(len(clients), 1, f'no client started as {want_argv}; the launcher ended with '
                                 f'{status}, stderr {err[-500:]!r}; the publisher saw {requests}')
                self.assertTrue(window, 'the client started but showed no window')
                self.assertEqual(status, 0, f'the launcher ended with {status}, stderr {err[-500:]!r}')
                for wanted in ('/public/verzija1.txt', '/public/verzija1.txt.minisig',
                               '/public/dezez-client-1.1.jar', '/public/dezez-client-1.1.jar.minisig'):
                    self.assertIn(wanted, requests)
                with open(package, 'rb') as f, open(self.options.client_jar, 'rb') as g:
                    self.assertEqual(f.read(), g.read(), 'the package in the per-user folder')
            finally:
                for pid in clients:
                    if proc_cmdline(pid) == want_argv:
                        os.kill(pid, signal.SIGTERM)
                        xh.wait_until(lambda: proc_cmdline(pid) != want_argv, 60.0)
                run.stop()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == '__main__':
    cli.main(('source', 'client-jar', 'nginx-template', 'work'), receivers=(FirstRelease,))
