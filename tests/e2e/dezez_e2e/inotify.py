"""What happens in watched folders, by inotify(7), read without blocking.

    watch = Watch()
    wd = watch.add(folder, IN_OPEN)
    for wd, mask, name in watch.take(): ...   # since the last take
    watch.close()
"""
import ctypes
import os
import struct

IN_CLOSE_WRITE, IN_OPEN, IN_MOVED_TO, IN_CREATE = 0x8, 0x20, 0x80, 0x100
IN_ISDIR = 0x40000000
_HEADER = struct.Struct('iIII')  # wd, mask, cookie, length of the name


class Watch:
    def __init__(self):
        self._libc = ctypes.CDLL(None, use_errno=True)
        self.fd = self._libc.inotify_init1(os.O_NONBLOCK)
        if self.fd < 0:
            raise OSError(ctypes.get_errno(), 'inotify_init1')

    def add(self, folder, mask):
        """Watches folder for the events in mask; returns its watch descriptor."""
        wd = self._libc.inotify_add_watch(self.fd, os.fsencode(folder), mask)
        if wd < 0:
            raise OSError(ctypes.get_errno(), f'inotify_add_watch on {folder}')
        return wd

    def take(self):
        """[(wd, mask, name)] of the events since the last call, in order."""
        events = []
        while True:
            try:
                data = os.read(self.fd, 65536)
            except BlockingIOError:
                return events
            at = 0
            while at < len(data):
                wd, mask, _, length = _HEADER.unpack_from(data, at)
                start = at + _HEADER.size
                events.append((wd, mask, data[start:start + length].rstrip(b'\0').decode(errors='replace')))
                at = start + length

    def close(self):
        os.close(self.fd)
