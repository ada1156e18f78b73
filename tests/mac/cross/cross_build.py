#!/usr/bin/env python3
"""The macOS build of everything that needs no AppKit, compiled and linked
here for arm64 and x86_64 against macOS's own libc headers and libSystem
stubs (zig 0.11), with the libraries bundle/build-macos-dependencies builds.

usage: cross_build.py --zig ZIG --targets FILE --out DIR --sources DIR
                      --deps-script FILE --check-macho FILE --gtest DIR
                      [--cache DIR] [--macos VERSION] [--arch ARCH...]
                      [--host-cxx CXX] [--jobs N]
                      [--compiler-cache CCACHE --source-root DIR]

The targets come from the build itself (tests/mac/CMakeLists.txt writes
their sources, include folders, definitions and links). What the Apple
build takes instead of a Linux variant (a file named *_linux.* or *_x11.*)
is an Objective-C++ file that needs Apple's frameworks; its functions are
the only symbols a program may leave unresolved, and only those the Linux
variant defines. A target that links anything but the build's own targets,
libsodium, GoogleTest and the thread library (FLTK, X11) is the toolkit
backend: its sources need FLTK's headers and are left out, and so is every
program that links it; the others' sources are compiled all the same.

Everything is compiled with the build's warnings as errors. When the build
compiles through ccache, so do these compiles, with the paths under the
source root hashed relative to it: a clone in another folder reuses what
any clone compiled (zig's own cache is keyed by absolute paths). The programs
and archives made are then read by bundle/check-macho for the architecture
and the minimum macOS. Prints one line per step; exits 1 on any failure.
"""
import argparse
import concurrent.futures
import fcntl
import hashlib
import os
import re
import shutil
import subprocess
import sys
import tempfile

ZIG_ARCH = {'arm64': 'aarch64', 'x86_64': 'x86_64'}
WARNINGS = ['-Wall', '-Wextra', '-Wpedantic', '-Werror']
LINUX_VARIANT = re.compile(r'_(linux|x11)\.[a-z]+$')
FLTK_INCLUDE = re.compile(r'^\s*#\s*include\s*<FL/', re.M)
# The build machine's own headers: never for a macOS compile.
HOST_INCLUDES = ('/usr/include', '/usr/local/include')
KNOWN_EXTERNAL = {'PkgConfig::SODIUM': 'sodium', 'GTest::gtest_main': 'gtest_main', 'GTest::gtest': 'gtest',
                  'GTest::GTest': 'gtest', 'GTest::Main': 'gtest_main', 'Threads::Threads': None}


def parse_targets(path):
    """{name: {type, dir, src, inc, def, link}} from the build's description."""
    targets, current = {}, None
    with open(path, encoding='utf-8') as f:
        for line in f:
            key, _, value = line.rstrip('\n').partition(' ')
            if key == 'target':
                name, kind = value.split(' ')
                current = targets[name] = {'type': kind, 'dir': '', 'src': [], 'inc': [], 'def': [], 'link': []}
            elif key == 'dir':
                current['dir'] = value
            elif key in ('src', 'inc', 'def', 'link') and value:
                if value not in current[key]:
                    current[key].append(value)
    return targets


class Plan:
    """Which targets are compiled, which programs linked, what may stay unresolved."""

    def __init__(self, targets):
        self.targets = targets
        self.backend = {n for n, t in targets.items()
                        if any(l not in targets and l not in KNOWN_EXTERNAL for l in t['link'])}
        self.linux_variants = {}  # target -> [Linux variant sources]
        for name, t in targets.items():
            t['src'] = [s if os.path.isabs(s) else os.path.join(t['dir'], s) for s in t['src']]
            self.linux_variants[name] = [s for s in t['src'] if LINUX_VARIANT.search(s)]

    def sources(self, name):
        """The target's C and C++ sources built on Apple, but those that
        include FLTK's headers (which need AppKit there)."""
        t = self.targets[name]
        found = []
        for s in t['src']:
            if not s.endswith(('.cc', '.c', '.cpp')) or LINUX_VARIANT.search(s):
                continue
            with open(s, encoding='utf-8', errors='replace') as f:
                if FLTK_INCLUDE.search(f.read()):
                    continue
            found.append(s)
        return found

    def closure(self, name):
        order, seen = [], set()

        def visit(n):
            if n in seen:
                return
            seen.add(n)
            for dep in self.targets[n]['link']:
                if dep in self.targets:
                    visit(dep)
            order.append(n)
        visit(name)
        return list(reversed(order))

    def compiled(self):
        return sorted(n for n in self.targets if n not in self.backend)

    def programs(self):
        return sorted(n for n, t in self.targets.items() if t['type'] == 'EXECUTABLE'
                      and not any(d in self.backend for d in self.closure(n)))

    def externals(self, name):
        found = []
        for n in self.closure(name):
            for l in self.targets[n]['link']:
                if KNOWN_EXTERNAL.get(l) and KNOWN_EXTERNAL[l] not in found:
                    found.append(KNOWN_EXTERNAL[l])
        # GoogleTest's main needs GoogleTest itself (an imported target's own
        # link, which the build's description does not list), after it.
        if 'gtest_main' in found and 'gtest' not in found:
            found.insert(found.index('gtest_main') + 1, 'gtest')
        return found


def run(command, what):
    result = subprocess.run(command, capture_output=True, text=True)
    if result.returncode != 0:
        raise RuntimeError(f'{what} failed:\n  {" ".join(command)}\n{result.stdout}{result.stderr}')
    return result


def file_digest(path):
    with open(path, 'rb') as f:
        return hashlib.sha256(f.read()).hexdigest()


def dependency_prefix(args, arch):
    """The prefix of libraries for ARCH, built once per content: the key is
    the dependency script, the source tarballs, the compiler and the target."""
    key = hashlib.sha256()
    for part in (file_digest(args.deps_script), args.zig_version,
                 arch, args.macos):
        key.update(part.encode() + b'\0')
    for name in sorted(os.listdir(args.sources)):
        key.update(name.encode() + file_digest(os.path.join(args.sources, name)).encode())
    gtest_files = sorted(os.path.join(b, n) for b, _, ns in os.walk(args.gtest) for n in ns)
    for path in gtest_files:
        key.update(path.encode() + file_digest(path).encode())
    os.makedirs(args.cache, exist_ok=True)
    prefix = os.path.join(args.cache, f'{arch}-{args.macos}-{key.hexdigest()[:16]}')
    with open(prefix + '.lock', 'w') as lock:
        fcntl.flock(lock, fcntl.LOCK_EX)  # another build of the same key waits for this one
        if os.path.exists(os.path.join(prefix, 'complete')):
            print(f'{arch}: libraries from the cache ({prefix})', flush=True)
            return prefix
        staging = tempfile.mkdtemp(dir=args.cache, prefix=f'.{arch}-staging-')
        try:
            print(f'{arch}: building the libraries with {os.path.basename(args.deps_script)}', flush=True)
            run([args.deps_script, '--arch', arch, '--macos', args.macos, '--prefix', staging,
                 '--sources', args.sources, '--zig', args.zig, '--jobs', str(args.jobs)], 'the dependency build')
            build_gtest(args, arch, staging)
            open(os.path.join(staging, 'complete'), 'w').close()
            shutil.rmtree(prefix, ignore_errors=True)
            os.rename(staging, prefix)
        finally:
            shutil.rmtree(staging, ignore_errors=True)
    return prefix


def cxx(args, arch):
    return [args.zig, 'c++', '-target', f'{ZIG_ARCH[arch]}-macos.{args.macos}']


def cached_cxx(args, arch):
    """The compile command of our own sources: through the compiler cache
    when the build uses one. ccache takes a compiler, not a subcommand, so
    it is handed a script that runs zig's; what identifies the compiler to
    it is zig's version, not the script's time."""
    if not args.compiler_cache:
        return cxx(args, arch)
    return [args.compiler_cache, args.zig_cxx] + cxx(args, arch)[2:]


def cacheable_definition(args, definition):
    """A definition as the cached compile takes it: the test programs are
    handed paths in the clone (their fixtures, the programs they start),
    which ccache cannot make relative. None of these programs runs here, so
    the paths are given relative to the clone, and a clone in a new folder
    compiles to the same objects."""
    if not args.compiler_cache:
        return definition
    for root in {os.path.realpath(args.source_root), os.path.abspath(args.source_root)}:
        definition = definition.replace(root + os.sep, '')
    return definition


def compiler_cache_environment(args):
    """ccache's settings for the compiles of our sources, and the script
    it runs in place of `zig c++`."""
    args.zig_cxx = os.path.join(args.out, 'zig-c++')
    os.makedirs(args.out, exist_ok=True)
    with open(args.zig_cxx, 'w', encoding='utf-8') as f:
        f.write(f'#!/bin/sh\nexec \'{args.zig}\' c++ "$@"\n')
    os.chmod(args.zig_cxx, 0o755)
    os.environ.update({'CCACHE_BASEDIR': os.path.realpath(args.source_root), 'CCACHE_NOHASHDIR': '1',
                       'CCACHE_COMPILERTYPE': 'clang',
                       'CCACHE_COMPILERCHECK': f'string:zig-{args.zig_version.strip()}'})


def build_gtest(args, arch, prefix):
    """GoogleTest from Debian's sources (libgtest-dev) into PREFIX, for ARCH."""
    root = os.path.join(args.gtest, 'googletest')
    objects = []
    for name in ('gtest-all', 'gtest_main'):
        obj = os.path.join(prefix, f'{name}.o')
        run(cxx(args, arch) + ['-std=c++20', '-O1', '-c', '-I', os.path.join(root, 'include'), '-I', root,
                               os.path.join(root, 'src', f'{name}.cc'), '-o', obj], f'{arch}: GoogleTest')
        objects.append(obj)
    lib = os.path.join(prefix, 'lib')
    run([args.zig, 'ar', 'rcs', os.path.join(lib, 'libgtest.a'), objects[0]], 'ar')
    run([args.zig, 'ar', 'rcs', os.path.join(lib, 'libgtest_main.a'), objects[1]], 'ar')
    for obj in objects:
        os.remove(obj)
    shutil.copytree(os.path.join(root, 'include', 'gtest'), os.path.join(prefix, 'include', 'gtest'))


def linux_variant_symbols(args, plan):
    """The external symbols the Linux variants define (what their Apple
    counterparts, the Objective-C++ files, provide), in Mach-O spelling."""
    allowed = set()
    with tempfile.TemporaryDirectory() as folder:
        for name, sources in plan.linux_variants.items():
            t = plan.targets[name]
            for source in sources:
                obj = os.path.join(folder, os.path.basename(source) + '.o')
                run([args.host_cxx, '-std=c++20', '-c', source, '-o', obj] + [f'-I{i}' for i in t['inc']]
                    + [f'-D{d}' for d in t['def']], f'the host build of {source}')
                out = run(['nm', '--defined-only', '--extern-only', '-j', obj], 'nm').stdout.split()
                # The host's libstdc++ tags names that involve std::string
                # with its C++11 ABI (B5cxx11); Apple's libc++ has no such tag.
                allowed.update('_' + symbol.replace('B5cxx11', '') for symbol in out)
    return allowed


def compile_all(args, arch, plan, prefix, out):
    """Every source of every compiled target, in parallel; {target: [objects]}."""
    jobs, objects = [], {}
    for name in plan.compiled():
        t = plan.targets[name]
        objects[name] = []
        for index, source in enumerate(plan.sources(name)):
            obj = os.path.join(out, 'obj', name, f'{index}-{os.path.basename(source)}.o')
            os.makedirs(os.path.dirname(obj), exist_ok=True)
            command = (cached_cxx(args, arch) + ['-std=c++20', '-O1'] + WARNINGS
                       + [f'-I{i}' for i in t['inc'] if os.path.normpath(i) not in HOST_INCLUDES]
                       + [f'-D{cacheable_definition(args, d)}' for d in t['def']]
                       + ['-isystem', os.path.join(prefix, 'include'), '-c', source, '-o', obj])
            jobs.append((command, f'{arch}: compiling {source}'))
            objects[name].append(obj)
    with concurrent.futures.ThreadPoolExecutor(args.jobs) as pool:
        failures = [f for f in pool.map(lambda job: compile_one(*job), jobs) if f]
    if failures:
        raise RuntimeError('\n'.join(failures))
    print(f'{arch}: compiled {len(jobs)} sources of {len(objects)} targets', flush=True)
    return objects


def compile_one(command, what):
    try:
        run(command, what)
        return None
    except RuntimeError as e:
        return str(e)


UNDEFINED = re.compile(r"undefined reference to symbol '([^']+)'|symbol '?([_A-Za-z0-9$.]+)'? not found|"
                       r'error: undefined symbol: (\S+)')


def link_programs(args, arch, plan, prefix, objects, allowed, out):
    """Archives of the libraries, then each program linked: strictly first,
    where only the Objective-C++ files' symbols may be missing, and when
    some are, once more with those symbols defined as traps, so that there
    is a program for check-macho to read (none of these programs runs here)."""
    archives = {}
    for name in plan.compiled():
        if plan.targets[name]['type'] == 'EXECUTABLE' or not objects[name]:
            continue
        archives[name] = os.path.join(out, 'lib', f'lib{name}.a')
        os.makedirs(os.path.dirname(archives[name]), exist_ok=True)
        if os.path.exists(archives[name]):
            os.remove(archives[name])
        run([args.zig, 'ar', 'rcs', archives[name]] + objects[name], f'{arch}: archiving {name}')
    made = list(archives.values())
    for name in plan.programs():
        closure = plan.closure(name)
        inputs = objects[name] + [archives[d] for d in closure[1:] if d in archives]
        for d in closure[1:]:
            if plan.targets[d]['type'] == 'OBJECT_LIBRARY':
                inputs += objects[d]
        inputs += [os.path.join(prefix, 'lib', f'lib{lib}.a') for lib in plan.externals(name)]
        program = os.path.join(out, 'bin', name)
        os.makedirs(os.path.dirname(program), exist_ok=True)
        strict = subprocess.run(cxx(args, arch) + inputs + ['-o', program], capture_output=True, text=True)
        if strict.returncode != 0:
            missing = set()
            for match in UNDEFINED.finditer(strict.stdout + strict.stderr):
                missing.add(next(g for g in match.groups() if g))
            if not missing or not missing <= allowed:
                raise RuntimeError(f'{arch}: linking {name} failed, and not only for the Objective-C++ files\' '
                                   f'symbols:\n{strict.stdout}{strict.stderr}')
            # zig's linker has no -undefined dynamic_lookup: a program to
            # read is linked with those symbols defined by traps.
            stand_in = os.path.join(out, 'obj', f'{name}-objc-stand-in.c')
            with open(stand_in, 'w', encoding='utf-8') as f:
                for index, symbol in enumerate(sorted(missing)):
                    f.write(f'void objc_stand_in_{index}(void) __asm__("{symbol}");\n'
                            f'void objc_stand_in_{index}(void) {{ __builtin_trap(); }}\n')
            stand_in_obj = stand_in[:-2] + '.o'
            run([args.zig, 'cc', '-target', f'{ZIG_ARCH[arch]}-macos.{args.macos}', '-c', stand_in,
                 '-o', stand_in_obj], f'{arch}: the stand-in of {name}')
            run(cxx(args, arch) + inputs + [stand_in_obj, '-o', program], f'{arch}: linking {name}')
            print(f'{arch}: linked {name}; missing only what the Objective-C++ files define: '
                  f'{" ".join(sorted(missing))}', flush=True)
        else:
            print(f'{arch}: linked {name}', flush=True)
        made.append(program)
    return made


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument('--zig', required=True)
    parser.add_argument('--targets', required=True)
    parser.add_argument('--out', required=True)
    parser.add_argument('--sources', required=True)
    parser.add_argument('--deps-script', required=True)
    parser.add_argument('--check-macho', required=True)
    parser.add_argument('--gtest', required=True)
    parser.add_argument('--cache', default=os.path.join(os.environ.get('XDG_CACHE_HOME')
                                                        or os.path.expanduser('~/.cache'), 'dezez', 'macos-deps'))
    parser.add_argument('--macos', default='11.0')
    parser.add_argument('--arch', action='append')
    parser.add_argument('--host-cxx', default='c++')
    parser.add_argument('--jobs', type=int, default=2)
    parser.add_argument('--compiler-cache', help='ccache, as the build uses it')
    parser.add_argument('--source-root', help='the tree whose paths ccache hashes relative to it')
    args = parser.parse_args()
    if args.compiler_cache and not args.source_root:
        sys.exit('cross_build: --compiler-cache needs --source-root')
    if not (os.path.isfile(args.zig) and os.access(args.zig, os.X_OK)):
        sys.exit(f'cross_build: no zig at {args.zig} (scripts/setup installs it)')
    args.zig_version = run([args.zig, 'version'], 'zig version').stdout
    plan = Plan(parse_targets(args.targets))
    if not plan.programs():
        sys.exit('cross_build: no program to link in the build\'s targets')
    allowed = linux_variant_symbols(args, plan)
    if args.compiler_cache:
        compiler_cache_environment(args)
    failed = False
    for arch in args.arch or ['arm64', 'x86_64']:
        out = os.path.join(args.out, arch)
        shutil.rmtree(out, ignore_errors=True)
        try:
            prefix = dependency_prefix(args, arch)
            objects = compile_all(args, arch, plan, prefix, out)
            made = link_programs(args, arch, plan, prefix, objects, allowed, out)
        except RuntimeError as e:
            print(e, flush=True)
            failed = True
            continue
        check = subprocess.run([sys.executable, args.check_macho, '--minimum-os', args.macos, '--arch', arch,
                                os.path.join(prefix, 'lib')] + made, capture_output=True, text=True)
        print(f'{arch}: check-macho on {len(made)} programs and archives and the libraries\' prefix: '
              f'{"passed" if check.returncode == 0 else "FAILED"}', flush=True)
        if check.returncode != 0:
            print(check.stdout + check.stderr, flush=True)
            failed = True
    if not newer_archive_is_refused(args, plan):
        failed = True
    sys.exit(1 if failed else 0)


def newer_archive_is_refused(args, plan):
    """An archive of one of the build's own sources compiled for a newer
    macOS than the target must fail check-macho (the linker would only warn)."""
    source = plan.sources('dezez_net')[0] if 'dezez_net' in plan.targets else plan.sources(plan.compiled()[0])[0]
    newer = f'{int(args.macos.split(".")[0]) + 2}.0'
    with tempfile.TemporaryDirectory() as folder:
        obj, archive = os.path.join(folder, 'newer.o'), os.path.join(folder, 'libnewer.a')
        run([args.zig, 'c++', '-target', f'x86_64-macos.{newer}', '-std=c++20', '-I', os.path.dirname(
            os.path.dirname(source)), '-c', source, '-o', obj], 'the newer object')
        run([args.zig, 'ar', 'rcs', archive, obj], 'ar')
        check = subprocess.run([sys.executable, args.check_macho, '--minimum-os', args.macos, '--arch', 'x86_64',
                                archive], capture_output=True, text=True)
    wanted = f'{archive} member newer.o (x86_64): needs macOS {newer}, above the target {args.macos}'
    refused = check.returncode == 1 and wanted in check.stdout.splitlines()
    print(f'an archive for macOS {newer}: {"refused" if refused else "NOT refused as it must be"}'
          f'{"" if refused else ": " + check.stdout + check.stderr}', flush=True)
    return refused


if __name__ == '__main__':
    main()
