#!/usr/bin/env python3
"""The macOS build of everything that needs no AppKit: the project's own CMake
configured with cmake/zig-macos-ARCH.cmake (zig 0.11: macOS's libc headers
and libSystem stubs) for arm64 and x86_64, on the libraries
tests/mac/dependencies built, with the build's warnings as errors. It builds
the real targets of src/, tools/, tests/support and tests/unit
(DEZEZ_WITHOUT_APPKIT leaves out the FLTK backend and what links it; traps
stand in for the Objective-C++ files' functions, and they may define nothing
the Linux variants do not), then check-macho reads every program and archive
for the architecture and the minimum macOS, and an archive of one of our
sources built for a newer macOS must be refused.

usage: cross_check.py --source-root DIR --out DIR --host-cxx CXX --cmake CMAKE
                      --check-macho FILE [macos_dependencies.py's options]
                      [--compiler-cache CCACHE] [--arch ARCH...]

When the build compiles through ccache, so does this one, with the paths
under the source root hashed relative to it and the definitions that name
paths in the clone given relative to it (none of these programs runs here):
a clone in another folder reuses what any clone compiled. Prints one line
per step; exits 1 on any failure.
"""
import argparse
import os
import re
import shutil
import stat
import subprocess
import sys
import tempfile

import macos_dependencies as deps

HERE = os.path.dirname(os.path.abspath(__file__))
# The Objective-C++ files outside the toolkit backend, their Linux variants
# and the traps that stand in for them.
LINUX_VARIANTS = ['src/platform/executable_path_linux.cc']
TRAPS = 'tests/mac/cross/appkit_traps.cc'


def launcher(args, out):
    """The compiler cache as the build's compiles call it: ccache's settings,
    and the clone's own paths in definitions made relative to it."""
    path = os.path.join(out, 'compiler-cache')
    root = os.path.realpath(args.source_root)
    # The build names it as its configure was given it, often a bare name,
    # which os.execv does not look up on PATH.
    cache = shutil.which(args.compiler_cache)
    if cache is None:
        sys.exit(f'cross_check: no compiler cache {args.compiler_cache} on PATH')
    with open(path, 'w', encoding='utf-8') as f:
        f.write(f'''#!{sys.executable}
import os, sys
roots = {sorted({root, os.path.abspath(args.source_root)})!r}
def relative(arg):
    for root in roots:
        arg = arg.replace(root + os.sep, '')
    return arg
os.environ.update(CCACHE_BASEDIR={root!r}, CCACHE_NOHASHDIR='1', CCACHE_COMPILERTYPE='clang',
                  CCACHE_COMPILERCHECK={'string:' + args.zig_version!r})
os.execv({cache!r}, [{cache!r}] + [relative(a) if a.startswith('-D') else a for a in sys.argv[1:]])
''')
    os.chmod(path, os.stat(path).st_mode | stat.S_IXUSR)
    return path


def build(args, arch, prefix, out):
    """Configures and builds the tree for ARCH; the programs and archives made."""
    command = [args.cmake, '-G', 'Unix Makefiles', '-S', args.source_root, '-B', out,
               f'-DCMAKE_TOOLCHAIN_FILE={os.path.join(args.source_root, "cmake", f"zig-macos-{arch}.cmake")}',
               f'-DDEZEZ_ZIG={args.zig}', f'-DCMAKE_FIND_ROOT_PATH={prefix}', f'-DCMAKE_OSX_DEPLOYMENT_TARGET={args.macos}',
               '-DCMAKE_BUILD_TYPE=Release', '-DCMAKE_C_FLAGS_RELEASE=-O1', '-DCMAKE_CXX_FLAGS_RELEASE=-O1',
               '-DDEZEZ_WARNINGS_AS_ERRORS=ON', '-DDEZEZ_BUILD_BENCH=OFF']
    if args.compiler_cache:
        cache = launcher(args, out)
        command += [f'-DCMAKE_C_COMPILER_LAUNCHER={cache}', f'-DCMAKE_CXX_COMPILER_LAUNCHER={cache}']
    env = dict(os.environ, PKG_CONFIG_LIBDIR=os.path.join(prefix, 'lib', 'pkgconfig'), PKG_CONFIG_PATH='')
    deps.run(command, f'{arch}: configuring', env)
    result = subprocess.run([args.cmake, '--build', out, '-j', str(args.jobs), '--', '-k'],
                            capture_output=True, text=True, env=env)
    if result.returncode != 0:
        errors = [l for l in (result.stdout + result.stderr).splitlines()
                  if re.search(r'error|undefined', l, re.IGNORECASE)]
        raise RuntimeError(f'{arch}: the build failed:\n' + '\n'.join(errors[:60]))
    made = []
    for base, folders, names in os.walk(out):
        folders[:] = [f for f in folders if f not in ('CMakeFiles', 'zig-macos-bin')]
        for name in names:
            path = os.path.join(base, name)
            if name.endswith('.a') or (os.access(path, os.X_OK) and is_macho(path)):
                made.append(path)
    return sorted(made)


def is_macho(path):
    with open(path, 'rb') as f:
        return f.read(4) in (b'\xcf\xfa\xed\xfe', b'\xca\xfe\xba\xbe')


def defined_symbols(args, source):
    """The external symbols SOURCE defines, compiled for this machine."""
    with tempfile.TemporaryDirectory() as folder:
        obj = os.path.join(folder, 'unit.o')
        deps.run([args.host_cxx, '-std=c++20', '-c', os.path.join(args.source_root, source), '-o', obj,
                  '-I', os.path.join(args.source_root, 'src')], f'the host build of {source}')
        return set(deps.run(['nm', '--defined-only', '--extern-only', '-j', obj], 'nm').stdout.split())


def traps_stand_in_for_the_linux_variants(args):
    extra = defined_symbols(args, TRAPS) - set().union(*(defined_symbols(args, v) for v in LINUX_VARIANTS))
    print(f'{TRAPS}: {"defines only what the Linux variants define" if not extra else "defines more: " + " ".join(sorted(extra))}',
          flush=True)
    return not extra


def newer_archive_is_refused(args):
    """An archive of one of the build's own sources compiled for a newer
    macOS than the target must fail check-macho (the linker would only warn)."""
    source = os.path.join(args.source_root, 'src', 'net', 'url.cc')
    newer = f'{int(args.macos.split(".")[0]) + 2}.0'
    with tempfile.TemporaryDirectory() as folder:
        obj, archive = os.path.join(folder, 'newer.o'), os.path.join(folder, 'libnewer.a')
        deps.run([args.zig, 'c++', '-target', f'x86_64-macos.{newer}', '-std=c++20', '-I',
                  os.path.join(args.source_root, 'src'), '-c', source, '-o', obj], 'the newer object')
        deps.run([args.zig, 'ar', 'rcs', archive, obj], 'ar')
        check = subprocess.run([sys.executable, args.check_macho, '--minimum-os', args.macos, '--arch', 'x86_64',
                                archive], capture_output=True, text=True)
    wanted = f'{archive} member newer.o (x86_64): needs macOS {newer}, above the target {args.macos}'
    refused = check.returncode == 1 and wanted in check.stdout.splitlines()
    print(f'an archive for macOS {newer}: {"refused" if refused else "NOT refused as it must be"}'
          f'{"" if refused else ": " + check.stdout + check.stderr}', flush=True)
    return refused


def main():
    parser = argparse.ArgumentParser()
    deps.add_arguments(parser)
    parser.add_argument('--source-root', required=True)
    parser.add_argument('--out', required=True)
    parser.add_argument('--host-cxx', default='c++')
    parser.add_argument('--check-macho', required=True)
    parser.add_argument('--compiler-cache', help='ccache, as the build uses it')
    parser.add_argument('--arch', action='append')
    args = parser.parse_args()
    deps.check_tools(args)
    args.zig_version = deps.tool_version([args.zig, 'version'])
    failed = not traps_stand_in_for_the_linux_variants(args)
    for arch in args.arch or ['arm64', 'x86_64']:
        out = os.path.join(args.out, arch)
        shutil.rmtree(out, ignore_errors=True)
        os.makedirs(out)
        try:
            prefix = deps.prefix(args, arch)
            made = build(args, arch, prefix, out)
        except RuntimeError as e:
            print(e, flush=True)
            failed = True
            continue
        programs = [m for m in made if not m.endswith('.a')]
        print(f'{arch}: built {len(programs)} programs ({" ".join(sorted(map(os.path.basename, programs)))}) '
              f'and {len(made) - len(programs)} archives', flush=True)
        check = subprocess.run([sys.executable, args.check_macho, '--minimum-os', args.macos, '--arch', arch,
                                os.path.join(prefix, 'lib')] + made, capture_output=True, text=True)
        print(f'{arch}: check-macho on {len(made)} programs and archives and the libraries\' prefix: '
              f'{"passed" if check.returncode == 0 else "FAILED"}', flush=True)
        if check.returncode != 0:
            print(check.stdout + check.stderr, flush=True)
            failed = True
    if not newer_archive_is_refused(args):
        failed = True
    sys.exit(1 if failed else 0)


if __name__ == '__main__':
    main()
