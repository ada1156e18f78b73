"""The stand-in runtime records its start exactly, and the reader gets it back.

usage: test_stand_in_record.py --java STAND_IN_EXECUTABLE
"""
import os
import shutil
import subprocess
import tempfile
import time
import unittest

from dezez_e2e import cli
from dezez_e2e import stand_in_record

RUN_TIMEOUT_S = 20


class StandInRecord(unittest.TestCase):
    options = None  # set from the command line

    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix='stand in $ "q" ')
        self.addCleanup(shutil.rmtree, self.tmp)

    def test_records_argv_cwd_streams_and_env_byte_for_byte(self):
        record = os.path.join(self.tmp, 'rec')
        out_path = os.path.join(self.tmp, 'out')
        err_path = os.path.join(self.tmp, 'err')
        # Bytes of every kind, a URL with a query among them; none is looked at.
        argv = [b'/no such/jre dir/bin/java', b'-jar', b'a b "c" $HOME\'s?&x=1', b'', b'line\nbreak',
                b'\xff\xfe not utf-8', b'https://host.invalid:1/forms/frmservlet?config=vodeziz-dav']
        env = {b'DEZEZ_STAND_IN_RECORD': os.fsencode(record), b'ODD': b'x=y\nz $Q "w"', b'EMPTY': b''}
        before = time.monotonic_ns()
        with open(out_path, 'wb') as out, open(err_path, 'wb') as err:
            proc = subprocess.run(argv, executable=self.options.java, cwd=self.tmp, env=env, stdin=subprocess.DEVNULL,
                                  stdout=out, stderr=err, timeout=RUN_TIMEOUT_S)
        after = time.monotonic_ns()
        if proc.returncode != 0:
            with open(err_path, 'rb') as err:
                self.fail(err.read())

        rec = stand_in_record.read_record(record)
        self.assertEqual(rec['argv'], argv)
        self.assertEqual(rec['cwd'], os.fsencode(self.tmp))
        self.assertTrue(rec['stdin_is_null'])
        self.assertEqual(rec['stdout'], stand_in_record.file_identity(out_path))
        self.assertEqual(rec['stderr'], stand_in_record.file_identity(err_path))
        self.assertEqual(rec['env'], env)
        self.assertLessEqual(before, rec['timestamp'])
        self.assertLessEqual(rec['timestamp'], after)
        self.assertEqual(rec['ppid'], os.getpid())

    def test_default_record_beside_executable_and_stdin_not_null(self):
        java = os.path.join(self.tmp, 'jre', 'bin', 'java')
        os.makedirs(os.path.dirname(java))
        shutil.copy2(self.options.java, java)
        env = {k: v for k, v in os.environ.items() if k != 'DEZEZ_STAND_IN_RECORD'}
        proc = subprocess.run([java], env=env, stdin=subprocess.PIPE, capture_output=True, timeout=RUN_TIMEOUT_S)
        self.assertEqual(proc.returncode, 0, proc.stderr)
        rec = stand_in_record.read_record(java + '.record')
        self.assertEqual(rec['argv'], [os.fsencode(java)])
        self.assertFalse(rec['stdin_is_null'])
        self.assertEqual(rec['stdin'], 'other')
        self.assertEqual(sorted(os.listdir(os.path.dirname(java))), ['java', 'java.record'])

    def test_sleep_keeps_running_after_the_record_is_complete(self):
        record = os.path.join(self.tmp, 'rec')
        env = dict(os.environ, DEZEZ_STAND_IN_RECORD=record, DEZEZ_STAND_IN_SLEEP_MS='600')
        proc = subprocess.Popen([self.options.java, 'x'], env=env, stdin=subprocess.DEVNULL)
        try:
            rec = stand_in_record.wait_for_record(record, RUN_TIMEOUT_S)
            self.assertIsNotNone(rec)
            self.assertEqual(rec['pid'], proc.pid)
            self.assertEqual(rec['argv'], [os.fsencode(self.options.java), b'x'])
            self.assertIsNone(proc.poll())
            self.assertEqual(proc.wait(timeout=RUN_TIMEOUT_S), 0)
        finally:
            if proc.poll() is None:
                proc.kill()
                proc.wait()

    def test_unwritable_record_fails_loudly(self):
        env = {'DEZEZ_STAND_IN_RECORD': os.path.join(self.tmp, 'missing dir', 'rec')}
        proc = subprocess.run([self.options.java], env=env, capture_output=True, timeout=RUN_TIMEOUT_S)
        self.assertEqual(proc.returncode, 3)
        self.assertIn(b'cannot write the record', proc.stderr)
        self.assertEqual(os.listdir(self.tmp), [])

    def test_reader_refuses_damaged_records(self):
        good = stand_in_record.MAGIC + b'argv 3\nabc\n'
        for damaged in (b'something else\n', good[:-1], stand_in_record.MAGIC + b'argv x\nabc\n',
                        stand_in_record.MAGIC + b'argv 9\nabc\n', good):
            with self.subTest(damaged=damaged):
                with self.assertRaises(stand_in_record.RecordError):
                    stand_in_record.parse_record(damaged)


if __name__ == '__main__':
    cli.main(('java',), receivers=(StandInRecord,))
