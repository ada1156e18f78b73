#!/usr/bin/env python3
"""Finds Linux-only interfaces in the sources that are also built on Apple.

usage: linux_only.py ROOT [FOLDER...]

Scans every .c, .cc, .h and .mm file below ROOT/FOLDER (default: src and
tools) except the Linux variants, which the build picks only off Apple by
their names (*_linux.*, *_x11.*). Comments are skipped; string literals are
checked for Linux-only paths only. A preprocessor branch that tests for one
of these names (#ifdef NAME, #if defined(NAME)) is a feature test: it is
never built on Apple, so what it uses is allowed. Prints one line per
finding, FILE:LINE: NAME: why; exits 1 when there is any.
"""
import os
import re
import sys

# Name -> what macOS has instead (or why it differs).
IDENTIFIERS = {
    'SOCK_CLOEXEC': 'no such socket type flag; set FD_CLOEXEC with fcntl',
    'SOCK_NONBLOCK': 'no such socket type flag; set O_NONBLOCK with fcntl',
    'MSG_NOSIGNAL': 'not a send flag there; set SO_NOSIGPIPE on the socket',
    'accept4': 'no accept4; accept and fcntl',
    'pipe2': 'no pipe2; pipe and fcntl',
    'dup3': 'no dup3; dup2 and fcntl',
    'ppoll': 'no ppoll',
    'epoll_create': 'no epoll; kqueue or poll',
    'epoll_create1': 'no epoll; kqueue or poll',
    'epoll_ctl': 'no epoll; kqueue or poll',
    'epoll_wait': 'no epoll; kqueue or poll',
    'eventfd': 'no eventfd',
    'signalfd': 'no signalfd',
    'timerfd_create': 'no timerfd',
    'inotify_init': 'no inotify; FSEvents or kqueue',
    'inotify_init1': 'no inotify; FSEvents or kqueue',
    'inotify_add_watch': 'no inotify; FSEvents or kqueue',
    'memfd_create': 'no memfd_create',
    'prctl': 'no prctl',
    'PR_SET_PDEATHSIG': 'no prctl',
    'clone': 'no clone',
    'unshare': 'no unshare (no namespaces)',
    'setns': 'no setns (no namespaces)',
    'statx': 'no statx; stat',
    'renameat2': 'no renameat2; renamex_np',
    'RENAME_NOREPLACE': 'no renameat2 flags; renamex_np with RENAME_EXCL',
    'copy_file_range': 'no copy_file_range',
    'splice': 'no splice',
    'sendfile': 'sendfile has another signature there',
    'fallocate': 'no fallocate',
    'posix_fallocate': 'no posix_fallocate',
    'posix_fadvise': 'no posix_fadvise; fcntl F_RDAHEAD',
    'POSIX_FADV_SEQUENTIAL': 'no posix_fadvise; fcntl F_RDAHEAD',
    'fdatasync': 'not declared there; fsync or fcntl F_FULLFSYNC',
    'syncfs': 'no syncfs',
    'O_PATH': 'no O_PATH',
    'O_TMPFILE': 'no O_TMPFILE',
    'O_NOATIME': 'no O_NOATIME',
    'O_DIRECT': 'no O_DIRECT; fcntl F_NOCACHE',
    'AT_EMPTY_PATH': 'no AT_EMPTY_PATH',
    'close_range': 'no close_range',
    'getrandom': 'no getrandom; getentropy or arc4random_buf',
    'secure_getenv': 'no secure_getenv',
    'execvpe': 'no execvpe',
    'get_nprocs': 'no get_nprocs; sysconf(_SC_NPROCESSORS_ONLN)',
    'sched_getaffinity': 'no sched_getaffinity',
    'CLOCK_BOOTTIME': 'no CLOCK_BOOTTIME',
    'st_mtim': 'the field is st_mtimespec there',
    'st_atim': 'the field is st_atimespec there',
    'st_ctim': 'the field is st_ctimespec there',
    'program_invocation_name': 'glibc only; getprogname',
    'strerror_r': 'glibc\'s returns char*, Apple\'s int; use strerror',
    'strchrnul': 'glibc only',
    'mempcpy': 'glibc only',
    'SO_PEERCRED': 'no SO_PEERCRED; getpeereid',
    'TCP_KEEPIDLE': 'TCP_KEEPALIVE there',
    '__GLIBC__': 'glibc only',
}
HEADERS = re.compile(
    r'#\s*(?:include|import)\s*<(linux/[^>]*|sys/(?:epoll|eventfd|signalfd|timerfd|inotify|prctl|'
    r'sendfile|sysinfo|vfs|statfs|syscall|auxv)\.h|malloc\.h|features\.h|mntent\.h|gnu/[^>]*)>')
PATHS = re.compile(r'"(?:/proc/|/sys/|/dev/shm)')
LINUX_VARIANT = re.compile(r'_(?:linux|x11)\.[^.]+$')
SOURCE = re.compile(r'\.(?:c|cc|cpp|h|hh|mm)$')
TOKEN = re.compile(r'//[^\n]*|/\*.*?\*/|"(?:\\.|[^"\\\n])*"|\'(?:\\.|[^\'\\\n])*\'|[A-Za-z_]\w*|\n|.',
                   re.S)
DEFINED = re.compile(r'#\s*(?:ifdef\s+(\w+)|if\s+defined\s*\(?\s*(\w+))')


def findings(text):
    """Yields (line, name, why) for each Linux-only use in one file's text."""
    off_on_apple = branches_off_on_apple(text)
    line = 1
    for token in TOKEN.findall(text):
        if token == '\n':
            line += 1
            continue
        at = line
        line += token.count('\n')
        if token.startswith('//') or token.startswith('/*') or at in off_on_apple:
            continue
        if token == '#':
            header = HEADERS.match(text.splitlines()[at - 1].strip())
            if header:
                yield at, header.group(1), 'a Linux-only header'
        elif token.startswith('"'):
            if PATHS.match(token):
                yield at, token, 'a Linux-only file system path'
        elif token in IDENTIFIERS:
            yield at, token, IDENTIFIERS[token]


def branches_off_on_apple(text):
    """The line numbers inside an #if branch that is never built on Apple: one
    that tests for a Linux-only name (#ifdef NAME, #if defined(NAME)), the
    #else of #ifdef __APPLE__ and the first branch of #ifndef __APPLE__."""
    # Each open #if: [off on Apple now, what its #else is].
    result, guards = set(), []
    for number, raw in enumerate(text.splitlines(), start=1):
        directive = re.match(r'\s*#\s*(\w+)', raw)
        word = directive.group(1) if directive else ''
        if word in ('if', 'ifdef', 'ifndef'):
            if word == 'ifndef':
                apple = raw.split()[-1] == '__APPLE__'
                guards.append([apple, False])
            else:
                tested = DEFINED.match(raw.strip())
                name = (tested.group(1) or tested.group(2)) if tested else None
                guards.append([name in IDENTIFIERS, name == '__APPLE__'])
            result.add(number)  # the test itself names it
            continue
        if word == 'elif':
            result.add(number)
        if word in ('elif', 'else') and guards:
            guards[-1] = [word == 'else' and guards[-1][1], False]
        elif word == 'endif' and guards:
            guards.pop()
        elif any(g[0] for g in guards):
            result.add(number)
    return result


def main():
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    root, folders = sys.argv[1], sys.argv[2:] or ['src', 'tools']
    count = 0
    for folder in folders:
        for base, _, names in sorted(os.walk(os.path.join(root, folder))):
            for name in sorted(names):
                if not SOURCE.search(name) or LINUX_VARIANT.search(name):
                    continue
                path = os.path.join(base, name)
                with open(path, encoding='utf-8', errors='replace') as f:
                    text = f.read()
                for line, what, why in findings(text):
                    print(f'{os.path.relpath(path, root)}:{line}: {what}: {why}')
                    count += 1
    if count:
        print(f'{count} Linux-only uses in sources built on Apple')
        sys.exit(1)


if __name__ == '__main__':
    main()
