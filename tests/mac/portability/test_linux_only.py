#!/usr/bin/env python3
"""The sources built on Apple use no Linux-only interface, and the check
finds one wherever it hides."""
import argparse
import os
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
CHECK = os.path.join(HERE, 'linux_only.py')

# name, file, text, the finding expected (None: none)
CASES = [
    ('socket type flag', 'src/net/s.cc', 'int f = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);\n',
     'src/net/s.cc:1: SOCK_CLOEXEC'),
    ('send flag on a later line', 'tools/t/m.cc', 'int a;\n\nsend(fd, p, n, MSG_NOSIGNAL);\n',
     'tools/t/m.cc:3: MSG_NOSIGNAL'),
    ('header', 'src/a.h', '#include <sys/epoll.h>\n', 'src/a.h:1: sys/epoll.h'),
    ('proc path', 'src/b.cc', 'const char* p = "/proc/self/exe";\n', 'src/b.cc:1: "/proc/self/exe"'),
    ('stat field', 'src/c.mm', 'x = info.st_mtim.tv_sec;\n', 'src/c.mm:1: st_mtim'),
    ('after a block comment', 'src/d.cc', '/* one\n two */ pipe2(fds, 0);\n', 'src/d.cc:2: pipe2'),
    ('in a comment', 'src/e.cc', '// no SOCK_CLOEXEC on macOS\n/* nor pipe2 */\n', None),
    ('in a string', 'src/f.cc', 'const char* m = "pipe2 failed";\n', None),
    ('longer name', 'src/g.cc', 'int accept4_count;\n', None),
    ('feature test', 'src/h.cc', '#if defined(SOCK_CLOEXEC)\nx | SOCK_CLOEXEC;\n#else\nfcntl(x);\n#endif\n', None),
    ('else of an Apple test', 'src/k.cc', '#ifdef __APPLE__\nt = info.st_mtimespec;\n#else\nt = info.st_mtim;\n#endif\n',
     None),
    ('Apple branch of an Apple test', 'src/l.cc', '#if defined(__APPLE__)\nt = info.st_mtim;\n#endif\n',
     'src/l.cc:2: st_mtim'),
    ('first branch of ifndef Apple', 'src/m.cc', '#ifndef __APPLE__\nt = info.st_mtim;\n#else\nx = pipe2(p, 0);\n#endif\n',
     'src/m.cc:4: pipe2'),
    ('else of a feature test', 'src/i.cc', '#ifdef MSG_NOSIGNAL\nint a;\n#else\nint b = MSG_NOSIGNAL;\n#endif\n',
     'src/i.cc:4: MSG_NOSIGNAL'),
    ('other feature test guards it', 'src/j.cc', '#ifdef POSIX_FADV_SEQUENTIAL\nposix_fadvise(fd, 0, 0, 2);\n#endif\n',
     None),
    ('Linux variant by name', 'src/platform/exe_linux.cc', 'readlink("/proc/self/exe");\n', None),
    ('X11 variant by name', 'src/toolkit/fltk/ws_x11.cc', 'pipe2(fds, 0);\n', None),
]


class LinuxOnly(unittest.TestCase):
    root = None  # set by main()

    def test_sources_built_on_apple(self):
        result = subprocess.run([sys.executable, CHECK, self.root], capture_output=True, text=True)
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)

    def test_cases(self):
        for name, path, text, expected in CASES:
            with self.subTest(name), tempfile.TemporaryDirectory() as root:
                os.makedirs(os.path.join(root, os.path.dirname(path)), exist_ok=True)
                with open(os.path.join(root, path), 'w', encoding='utf-8') as f:
                    f.write(text)
                result = subprocess.run([sys.executable, CHECK, root], capture_output=True, text=True)
                if expected is None:
                    self.assertEqual(result.returncode, 0, result.stdout)
                else:
                    self.assertEqual(result.returncode, 1, result.stdout)
                    self.assertTrue(result.stdout.startswith(expected + ': '), result.stdout)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument('--root', required=True)
    options, rest = parser.parse_known_args()
    LinuxOnly.root = options.root
    unittest.main(argv=[sys.argv[0], *rest], verbosity=2)


if __name__ == '__main__':
    main()
