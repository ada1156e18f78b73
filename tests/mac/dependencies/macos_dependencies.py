#!/usr/bin/env python3
"""The macOS libraries bundle/build-macos-dependencies builds, for arm64 and
x86_64, cross-compiled here with zig 0.11 and built with CMake 4 first on
PATH (the CMake a current Mac's Homebrew has), plus GoogleTest for the cross
check's unit test programs; every archive is then read by check-macho for its
architecture and the minimum macOS.

usage: macos_dependencies.py --zig ZIG --cmake CMAKE --sources DIR --deps-script FILE
                             --check-macho FILE --gtest DIR [--cache DIR] [--macos VERSION]
                             [--arch ARCH...] [--jobs N]

Each prefix is built once per content (the script, the tarballs, zig's and
CMake's versions, GoogleTest's sources, the architecture and the target) into
CACHE (~/.cache/dezez/macos-deps), so later runs and the cross check
(tests/mac/cross) take it from there. Prints one line per step; exits 1 on
any failure.
"""
import argparse
import fcntl
import glob
import hashlib
import os
import shutil
import subprocess
import sys

ZIG_ARCH = {'arm64': 'aarch64', 'x86_64': 'x86_64'}
# Every archive a prefix must hold.
ARCHIVES = ('libz.a', 'libpng16.a', 'libjpeg.a', 'libsodium.a', 'libgtest.a', 'libgtest_main.a')


def add_arguments(parser):
    parser.add_argument('--zig', required=True)
    parser.add_argument('--cmake', required=True, help='the CMake put first on PATH for the build')
    parser.add_argument('--sources', required=True)
    parser.add_argument('--deps-script', required=True)
    parser.add_argument('--gtest', required=True)
    parser.add_argument('--cache', default=os.path.join(os.environ.get('XDG_CACHE_HOME')
                                                        or os.path.expanduser('~/.cache'), 'dezez', 'macos-deps'))
    parser.add_argument('--macos', default='11.0')
    parser.add_argument('--jobs', type=int, default=os.cpu_count() or 2)


def run(command, what, env=None):
    result = subprocess.run(command, capture_output=True, text=True, env=env)
    if result.returncode != 0:
        raise RuntimeError(f'{what} failed:\n  {" ".join(command)}\n{result.stdout}{result.stderr}')
    return result


def file_digest(path):
    with open(path, 'rb') as f:
        return hashlib.sha256(f.read()).hexdigest()


def tool_version(command):
    return run(command, ' '.join(command)).stdout.splitlines()[0].strip()


def check_tools(args):
    for tool in (args.zig, args.cmake):
        if not (os.path.isfile(tool) and os.access(tool, os.X_OK)):
            sys.exit(f'macos_dependencies: no {tool} (scripts/setup --for test installs it)')
    if not os.path.isdir(args.sources):
        sys.exit(f'macos_dependencies: no sources in {args.sources} (scripts/setup --for test fetches them)')


def prefix(args, arch):
    """The prefix of libraries for ARCH: from the cache, or built into it."""
    key = hashlib.sha256()
    for part in (file_digest(args.deps_script), tool_version([args.zig, 'version']),
                 tool_version([args.cmake, '--version']), arch, args.macos):
        key.update(part.encode() + b'\0')
    for name in sorted(os.listdir(args.sources)):
        key.update(name.encode() + file_digest(os.path.join(args.sources, name)).encode())
    for path in sorted(os.path.join(b, n) for b, _, ns in os.walk(args.gtest) for n in ns):
        key.update(path.encode() + file_digest(path).encode())
    os.makedirs(args.cache, exist_ok=True)
    folder = os.path.join(args.cache, f'{arch}-{args.macos}-{key.hexdigest()[:16]}')
    with open(folder + '.lock', 'w') as lock:
        fcntl.flock(lock, fcntl.LOCK_EX)  # another build of the same key waits for this one
        if os.path.exists(os.path.join(folder, 'complete')):
            print(f'{arch}: libraries from the cache ({folder})', flush=True)
            return folder
        # Built in place (pkg-config's files name the prefix), under the
        # lock; only a finished one is marked complete.
        shutil.rmtree(folder, ignore_errors=True)
        cmake_bin = os.path.dirname(os.path.abspath(args.cmake))
        env = dict(os.environ, PATH=cmake_bin + os.pathsep + os.environ.get('PATH', ''))
        version = tool_version([shutil.which('cmake', path=env['PATH']), '--version'])
        print(f'{arch}: building the libraries with {os.path.basename(args.deps_script)}, '
              f'{version} first on PATH', flush=True)
        run([args.deps_script, '--arch', arch, '--macos', args.macos, '--prefix', folder,
             '--sources', args.sources, '--zig', args.zig, '--jobs', str(args.jobs)], 'the dependency build', env)
        build_gtest(args, arch, folder)
        open(os.path.join(folder, 'complete'), 'w').close()
    return folder


def build_gtest(args, arch, folder):
    """GoogleTest from Debian's sources (libgtest-dev) into FOLDER, for ARCH."""
    root = os.path.join(args.gtest, 'googletest')
    cxx = [args.zig, 'c++', '-target', f'{ZIG_ARCH[arch]}-macos.{args.macos}']
    lib = os.path.join(folder, 'lib')
    for name, archive in (('gtest-all', 'libgtest.a'), ('gtest_main', 'libgtest_main.a')):
        obj = os.path.join(folder, f'{name}.o')
        run(cxx + ['-std=c++20', '-O1', '-c', '-I', os.path.join(root, 'include'), '-I', root,
                   os.path.join(root, 'src', f'{name}.cc'), '-o', obj], f'{arch}: GoogleTest')
        run([args.zig, 'ar', 'rcs', os.path.join(lib, archive), obj], 'ar')
        os.remove(obj)
    shutil.copytree(os.path.join(root, 'include', 'gtest'), os.path.join(folder, 'include', 'gtest'))


def main():
    parser = argparse.ArgumentParser()
    add_arguments(parser)
    parser.add_argument('--check-macho', required=True)
    parser.add_argument('--arch', action='append')
    args = parser.parse_args()
    check_tools(args)
    failed = False
    for arch in args.arch or ['arm64', 'x86_64']:
        try:
            folder = prefix(args, arch)
        except RuntimeError as e:
            print(e, flush=True)
            failed = True
            continue
        lib = os.path.join(folder, 'lib')
        missing = [a for a in ARCHIVES if not os.path.isfile(os.path.join(lib, a))]
        if missing:
            print(f'{arch}: archives missing from {lib}: {" ".join(missing)}', flush=True)
            failed = True
        archives = sorted(glob.glob(os.path.join(lib, '*.a')))
        check = subprocess.run([sys.executable, args.check_macho, '--minimum-os', args.macos, '--arch', arch, lib],
                               capture_output=True, text=True)
        print(f'{arch}: check-macho on {len(archives)} archives ({" ".join(map(os.path.basename, archives))}): '
              f'{"passed" if check.returncode == 0 else "FAILED"}', flush=True)
        if check.returncode != 0:
            print(check.stdout + check.stderr, flush=True)
            failed = True
    sys.exit(1 if failed else 0)


if __name__ == '__main__':
    main()
