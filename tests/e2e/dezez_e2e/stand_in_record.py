"""Reads the record that the stand_in_java test tool writes when it starts.

    rec = read_record(path)            # parse a finished record
    rec = wait_for_record(path, 10.0)  # poll until it appears, then parse

The result is a dict:
    timestamp   int, CLOCK_MONOTONIC nanoseconds at the tool's start
                (comparable with time.monotonic_ns())
    pid, ppid   int
    argv        list of bytes, argv[0] first
    cwd         bytes
    stdin_is_null  bool; stdin is "null", "closed" or "other"
    stdout, stderr  "DEV:INODE" (see file_identity) or "closed"
    env         dict of bytes to bytes
"""
import os
import time

MAGIC = b'dezez-stand-in-record 1\n'
# A record holds an argument vector and an environment; a test's are far
# below this, and the cap keeps a corrupt length from eating memory.
MAX_RECORD_BYTES = 16 * 1024 * 1024


class RecordError(ValueError):
    pass


def parse_record(data):
    if not data.startswith(MAGIC):
        raise RecordError('not a stand-in record')
    fields = []
    pos = len(MAGIC)
    while pos < len(data):
        line_end = data.find(b'\n', pos)
        if line_end < 0:
            raise RecordError('field header without line end')
        name, _, length = data[pos:line_end].partition(b' ')
        if not length.isdigit():
            raise RecordError(f'bad length in field {name!r}')
        start = line_end + 1
        end = start + int(length)
        if end >= len(data) or data[end:end + 1] != b'\n':
            raise RecordError(f'field {name!r} runs past the end')
        fields.append((name.decode('ascii'), data[start:end]))
        pos = end + 1

    rec = {'argv': [], 'env': {}}
    for name, value in fields:
        if name == 'argv':
            rec['argv'].append(value)
        elif name == 'env':
            key, sep, val = value.partition(b'=')
            if sep:
                rec['env'][key] = val
        elif name == 'timestamp_ns':
            rec['timestamp'] = int(value)
        elif name in ('pid', 'ppid'):
            rec[name] = int(value)
        elif name == 'cwd':
            rec['cwd'] = value
        elif name in ('stdin', 'stdout', 'stderr'):
            rec[name] = value.decode('ascii')
    for key in ('timestamp', 'pid', 'ppid', 'cwd', 'stdin', 'stdout', 'stderr'):
        if key not in rec:
            raise RecordError(f'field {key} missing')
    rec['stdin_is_null'] = rec['stdin'] == 'null'
    return rec


def read_record(path):
    with open(path, 'rb') as f:
        data = f.read(MAX_RECORD_BYTES + 1)
    if len(data) > MAX_RECORD_BYTES:
        raise RecordError('record too large')
    return parse_record(data)


def wait_for_record(path, timeout_s):
    """Polls for the record (it is renamed into place whole); None on time-out."""
    deadline = time.monotonic() + timeout_s
    while True:
        if os.path.exists(path):
            return read_record(path)
        if time.monotonic() >= deadline:
            return None
        time.sleep(0.01)


def file_identity(path_or_fd):
    """The "DEV:INODE" form the record uses for stdout and stderr."""
    st = os.fstat(path_or_fd) if isinstance(path_or_fd, int) else os.stat(path_or_fd)
    return f'{st.st_dev}:{st.st_ino}'
