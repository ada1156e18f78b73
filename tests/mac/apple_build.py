"""Small Mach-O files for the tests, built here with clang for an Apple
target and ld64.lld, against a text stub of libSystem instead of Apple's SDK."""
import os
import subprocess

LIB_SYSTEM = '''--- !tapi-tbd
tbd-version:     4
targets:         [ x86_64-macos, arm64-macos ]
install-name:    '/usr/lib/libSystem.B.dylib'
current-version: 1311
exports:
  - targets:         [ x86_64-macos, arm64-macos ]
    symbols:         [ dyld_stub_binder, _puts ]
...
'''
PROGRAM = 'int puts(const char*);\nint main(void) { return puts("x") < 0; }\n'
LIBRARY = 'int helper(void) { return 0; }\n'


class AppleBuild:
    def __init__(self, clang, lipo, folder):
        self.clang, self.lipo, self.folder = clang, lipo, folder
        self.write('libSystem.tbd', LIB_SYSTEM)

    def write(self, name, text):
        path = os.path.join(self.folder, name)
        with open(path, 'w', encoding='utf-8') as f:
            f.write(text)
        return path

    def link(self, archs, minimum, output, source, extra=()):
        """Links SOURCE (C text) for each of ARCHS at macOS MINIMUM into
        OUTPUT, universal when there are several."""
        os.makedirs(os.path.dirname(output), exist_ok=True)
        c = self.write(f'unit{len(os.listdir(self.folder))}.c', source)
        thin = []
        for arch in archs:
            thin.append(f'{output}.{arch}')
            command = [self.clang, f'--target={arch}-apple-macos{minimum}', '-fuse-ld=lld', '-nostdlib',
                       '-o', thin[-1], c, os.path.join(self.folder, 'libSystem.tbd'), *extra]
            result = subprocess.run(command, capture_output=True, text=True)
            if result.returncode != 0:
                raise RuntimeError(' '.join(command) + '\n' + result.stderr)
        if len(thin) == 1:
            os.rename(thin[0], output)
        else:
            subprocess.run([self.lipo, '-create', *thin, '-output', output], check=True)
            for path in thin:
                os.remove(path)
        return output

    def program(self, archs, minimum, output, extra=()):
        return self.link(archs, minimum, output, PROGRAM, ['-Wl,-e,_main', *extra])

    def library(self, archs, minimum, output, install_name):
        return self.link(archs, minimum, output, LIBRARY, ['-shared', f'-Wl,-install_name,{install_name}'])
