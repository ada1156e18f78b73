"""dezez-check as support staff meet it: the real tool, run from inside a
bundle copy as the user would, against nginx serving a release put out by
dezez-publish on the compiled-in publisher address (inside a private network
namespace). One table: which step fails, the exit status, and the user's
folder left exactly as it was.

    test_check.py --check BIN --publish BIN --java STAND_IN --key DEMO_KEY
                  --nginx-template CONF_IN --publisher HOST:PORT [unittest args]
"""
import datetime
import os
import shutil
import subprocess
import tempfile
import time
import unittest

from dezez_e2e import cli
from dezez_e2e import publisher as ph

# Bounds on the programs run here; they only keep a broken run from hanging.
RUN_TIMEOUT_S = 120.0
# The dry run's own deadline in the trickle case: short, since the case is
# that it passes; the server trickles for far longer.
TRICKLE_DEADLINE_S = 3
TRICKLE_BYTE_EVERY_S = 0.2
PACKAGE = 'client-1.jar'
PACKAGE_SIZE = 150_000


LARGEST_TIMESTAMP = 2 ** 64 - 1


def utc_text(seconds):
    """The UTC date of a timestamp, for any 64-bit value: Python's calendar
    within one 400-year cycle, and the cycle's exact 146097 days beyond."""
    days, rest = divmod(seconds, 86400)
    cycles, days = divmod(days, 146097)
    t = datetime.datetime(1970, 1, 1) + datetime.timedelta(days=days, seconds=rest)
    return f'{t.year + 400 * cycles:04d}-{t.month:02d}-{t.day:02d} {t:%H:%M:%S} UTC'


LARGEST_TIMESTAMP_UTC = utc_text(LARGEST_TIMESTAMP)


def read(path):
    with open(path, 'rb') as f:
        return f.read()


def append(path, data):
    with open(path, 'ab') as f:
        f.write(data)


class DryRuns(unittest.TestCase):
    options = None  # set by main() from the command line

    def setUp(self):
        self.top = tempfile.mkdtemp(prefix='dezez-check-test.')
        self.addCleanup(shutil.rmtree, self.top, True)
        self.host, self.port = ph.publisher_address(self.options.publisher)

    def published_site(self):
        site, r = ph.publish_with_the_tool(self.options.publish, self.options.key, self.tmp, PACKAGE,
                                           ph.package_bytes('one', PACKAGE_SIZE), RUN_TIMEOUT_S)
        self.assertEqual(r.returncode, 0, r.stderr.decode(errors='replace'))
        return site

    def bundle(self):
        """Duvudader.app with dezez-check in Contents/MacOS and the stand-in runtime."""
        contents = os.path.join(self.tmp, 'Duvudader.app', 'Contents')
        for src, dst in ((self.options.check, 'MacOS/dezez-check'), (self.options.java, 'jre/bin/java')):
            os.makedirs(os.path.dirname(os.path.join(contents, dst)), exist_ok=True)
            shutil.copy2(src, os.path.join(contents, dst))
        return contents

    def earlier_start(self, site, home, timestamp):
        """What a good start left in the user's folder, its state included."""
        user = os.path.join(home, 'Dezez')
        os.makedirs(user, mode=0o700)
        for name, to in (('verzija1.txt', 'forms.dat'), ('verzija1.txt.minisig', 'forms.dat.minisig'),
                         (PACKAGE, PACKAGE), (PACKAGE + '.minisig', PACKAGE + '.minisig')):
            shutil.copy(site.path(name), os.path.join(user, to))
        with open(os.path.join(user, 'forms.timestamp'), 'w') as f:
            f.write(f'{timestamp}\n')

    def state_is_folder(self, site, home):
        self.earlier_start(site, home, 1000)
        state = os.path.join(home, 'Dezez', 'forms.timestamp')
        os.remove(state)
        os.mkdir(state, 0o700)

    def dry_run(self, ns, contents, home, args=()):
        env = {'PATH': os.environ.get('PATH', '/usr/bin:/bin'), 'HOME': home, 'TMPDIR': self.tmp}
        r = subprocess.run(ns.wrap([os.path.join(contents, 'MacOS', 'dezez-check'), *args]), env=env,
                           capture_output=True, timeout=RUN_TIMEOUT_S)
        return r.returncode, r.stdout.decode(errors='replace'), r.stderr.decode(errors='replace')

    def test_the_failing_step_and_the_exit_status(self):
        signed_at = lambda site: int(read(site.path('verzija1.txt.minisig')).decode().split('timestamp:')[1].split('\t')[0])
        rows = [
            # (case, change to site / bundle / home, exit status, failing step, words in its line)
            ('good publisher', None, 0, None, None),
            ('good publisher, the package already in the user folder',
             lambda site, contents, home: self.earlier_start(site, home, signed_at(site)), 0, None, None),
            ('no server', 'no server', 1, 'version file', 'could not be fetched'),
            ('tampered version file', lambda site, contents, home: append(site.path('verzija1.txt'), b'x.jar\n'),
             1, 'version file check', 'not the one the publisher signed'),
            ('an older version file than the user has seen',
             lambda site, contents, home: self.earlier_start(site, home, signed_at(site) + 60),
             1, 'version file check', 'older than what this user has seen'),
            ('tampered package', lambda site, contents, home: ph.flip_first_byte(site.path(PACKAGE)),
             1, 'package check', 'not the one the publisher signed'),
            ('missing signature', lambda site, contents, home: os.remove(site.path(PACKAGE + '.minisig')),
             1, 'package check', 'its signature is missing'),
            ('missing runtime', lambda site, contents, home: os.remove(os.path.join(contents, 'jre', 'bin', 'java')),
             1, 'client start', 'missing'),
            # The largest timestamp a launcher accepts, shown as the date it
            # is: the state a version file "from the future" leaves.
            ('a state from the future',
             lambda site, contents, home: self.earlier_start(site, home, LARGEST_TIMESTAMP),
             1, 'version file check', f'{LARGEST_TIMESTAMP} ({LARGEST_TIMESTAMP_UTC}), which is in the future'),
            # The launcher records the new time before it trusts the file; a
            # folder in the state file's place makes every start fail there.
            ('the state file is a folder', lambda site, contents, home: self.state_is_folder(site, home),
             1, 'version file check', 'cannot be recorded'),
        ]
        for case, change, status, step, words in rows:
            with self.subTest(case=case), ph.Namespace() as ns:
                self.tmp = tempfile.mkdtemp(prefix='row.', dir=self.top)
                ph.open_tree(self.tmp)
                site = self.published_site()
                contents = self.bundle()
                home = os.path.join(self.tmp, 'home')
                os.makedirs(home)
                if callable(change):
                    change(site, contents, home)
                user = os.path.join(home, 'Dezez')
                before = ph.snapshot(user)
                if change == 'no server':
                    code, out, err = self.dry_run(ns, contents, home)
                else:
                    with ph.Nginx(ns, os.path.join(self.tmp, 'nginx'), site.root, self.host, self.port,
                                  self.options.nginx_template):
                        code, out, err = self.dry_run(ns, contents, home)
                if self.options.show:
                    print(f'\n--- {case}: exit {code}\n{out}', end='')
                lines = out.splitlines()
                self.assertEqual((code, err), (status, ''), out)
                failed = [line for line in lines if line.startswith('FAILED')]
                if step is None:
                    self.assertEqual(failed, [], out)
                    self.assertEqual(lines[-1], f'result: a launcher would start {PACKAGE}', out)
                    self.assertTrue(any(line.startswith('ok') and ' runtime: ' in line for line in lines), out)
                else:
                    self.assertEqual(len(failed), 1, out)
                    self.assertTrue(failed[0].split(None, 1)[1].startswith(step + ':'), out)
                    self.assertIn(words, failed[0], out)
                    self.assertIn(f'the failing step is "{step}"', lines[-1], out)
                # A dry run changes nothing in the user's folder, nor makes one.
                self.assertEqual(ph.snapshot(user), before, out)
                self.assertEqual([n for n in os.listdir(self.tmp) if n.startswith('dezez-check.')], [],
                                 'scratch folder left behind')

    def scripted_row(self, respond, args=()):
        """A dry run against a scripted publisher serving a published site
        through respond(site)(server, conn, path); its exit status and lines,
        with the user's folder and the scratch folder checked as above."""
        with ph.Namespace() as ns:
            self.tmp = tempfile.mkdtemp(prefix='row.', dir=self.top)
            ph.open_tree(self.tmp)
            site = self.published_site()
            contents = self.bundle()
            home = os.path.join(self.tmp, 'home')
            os.makedirs(home)
            with ph.ScriptedServer(ns, self.host, self.port, respond(site)):
                code, out, err = self.dry_run(ns, contents, home, args)
            if self.options.show:
                print(f'\n--- exit {code}\n{out}', end='')
            self.assertEqual(err, '', out)
            self.assertFalse(os.path.lexists(os.path.join(home, 'Dezez')), out)
            self.assertEqual([n for n in os.listdir(self.tmp) if n.startswith('dezez-check.')], [],
                             'scratch folder left behind')
            return code, out.splitlines()

    def test_every_redirect_target_is_shown(self):
        intranet = f'http://{self.host}:{self.port}/intranet/verzija1.txt'

        def respond(site):
            files = ph.static_files(site.public)

            def answer(server, conn, path):
                if path == '/public/verzija1.txt':
                    conn.sendall(ph.http_response(302, b'', [f'Location: {intranet}']))
                elif path == '/intranet/verzija1.txt':
                    files(server, conn, '/public/verzija1.txt')
                else:
                    files(server, conn, path)
            return answer

        code, lines = self.scripted_row(respond)
        self.assertEqual(code, 0, '\n'.join(lines))
        version = [line for line in lines if line.startswith('ok       version file: ')]
        self.assertEqual(len(version), 1, '\n'.join(lines))
        self.assertIn(f'redirected to {intranet}, the server answered 200 after 1 redirect(s)', version[0])

    def test_a_trickling_server_meets_the_deadline(self):
        def respond(site):
            def answer(server, conn, path):
                conn.sendall(b'HTTP/1.0 200 OK\r\n\r\n')
                # One byte at a time, far slower than any file could come, and
                # never an end: each wait is short, the whole has no end.
                while not server.release.wait(TRICKLE_BYTE_EVERY_S):
                    conn.sendall(b'x')
            return answer

        started = time.monotonic()
        code, lines = self.scripted_row(respond, ('--deadline', str(TRICKLE_DEADLINE_S)))
        took = time.monotonic() - started
        text = '\n'.join(lines)
        self.assertEqual(code, 1, text)
        failed = [line for line in lines if line.startswith('FAILED')]
        self.assertEqual(len(failed), 1, text)
        self.assertTrue(failed[0].startswith('FAILED   version file: no end within the dry run\'s deadline of '
                                             f'{TRICKLE_DEADLINE_S} s'), text)
        self.assertIn('still be waiting', lines[-1], text)
        self.assertIn('the failing step is "version file"', lines[-1], text)
        self.assertGreaterEqual(took, TRICKLE_DEADLINE_S, text)


if __name__ == '__main__':
    cli.main(('check', 'publish', 'java', 'key', 'nginx-template', 'publisher'), ('show',), receivers=(DryRuns,))
