#!/usr/bin/env python3
"""Syntax check of the macOS (Objective-C++) files on a machine without a Mac.

usage: objc_syntax.py --clang CLANG --appkit GNUSTEP_HEADERS --fltk FLTK_INCLUDE
                      --src SRC FILE.mm...

Each file is compiled with -fsyntax-only against GNUstep's AppKit headers and
FLTK's own macOS declarations: FLTK's headers are included with __APPLE__
defined around them only, so they declare what they declare on a Mac, while
GNUstep's headers and the C library stay those of this machine. What GNUstep
lacks of Apple's SDK is declared in stand_in/. An FLTK 1.4 include folder
(one with FL/fl_config.h) gets the configuration of a macOS build of FLTK,
whatever window system it was built for.
"""
import argparse
import os
import re
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
FLTK_INCLUDE = re.compile(r'^\s*#\s*(?:include|import)\s*<FL/[^>]+>', re.M)

# FLTK 1.4's fl_config.h as a macOS build has it: Cocoa, no X11, Wayland or
# Cairo. Defining its guard keeps the installed one (of another window
# system) out.
FLTK14_MACOS_CONFIG = '''#define _FL_fl_config_h_
#define FL_ABI_VERSION 10400
#define FLTK_USE_STD 0
#define FLTK_USE_SVG 1
'''


def flags(args):
    # The GCC Objective-C runtime's headers (objc/objc.h) come after clang's
    # own, so clang's builtin headers win.
    gcc_include = subprocess.run(['gcc', '-print-file-name=include'], capture_output=True,
                                 text=True, check=True).stdout.strip()
    # Naming a default include folder again would break #include_next.
    fltk = [] if os.path.realpath(args.fltk) in ('/usr/include', '/usr/local/include') else ['-isystem', args.fltk]
    return ['-fsyntax-only', '-x', 'objective-c++', '-std=c++20',
            '-fobjc-runtime=gcc', '-fobjc-exceptions', '-fconstant-string-class=NSConstantString',
            '-DGNUSTEP', '-DGNUSTEP_BASE_LIBRARY=1', '-DGNU_GUI_LIBRARY=1', '-DGNU_RUNTIME=1',
            '-isystem', args.appkit, '-isystem', os.path.join(HERE, 'stand_in'),
            *fltk, '-idirafter', gcc_include, '-I', args.src,
            '-Wall', '-Wextra', '-Wpedantic', '-Werror', '-Wmissing-prototypes']


def wrapper(path, fltk):
    with open(path, encoding='utf-8') as f:
        source = f.read()
    lines = ['#import <Cocoa/Cocoa.h>', '#import <appkit_current_names.h>', '#import <apple_sdk_only.h>']
    if os.path.exists(os.path.join(fltk, 'FL', 'fl_config.h')):
        lines.append(FLTK14_MACOS_CONFIG)
    lines.append('#define __APPLE__ 1')
    lines += FLTK_INCLUDE.findall(source)
    lines.append('#undef __APPLE__')
    lines.append(f'#include "{os.path.abspath(path)}"')
    return '\n'.join(lines) + '\n'


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument('--clang', required=True)
    parser.add_argument('--appkit', required=True, help="GNUstep's header folder (with AppKit/)")
    parser.add_argument('--fltk', required=True, help="FLTK's include folder (with FL/)")
    parser.add_argument('--src', required=True, help='the include root of the sources')
    parser.add_argument('files', nargs='+')
    args = parser.parse_args()
    failed = 0
    with tempfile.TemporaryDirectory() as work:
        for path in args.files:
            unit = os.path.join(work, os.path.basename(path))
            with open(unit, 'w', encoding='utf-8') as f:
                f.write(wrapper(path, args.fltk))
            result = subprocess.run([args.clang, *flags(args), unit], capture_output=True, text=True)
            if result.returncode != 0:
                failed += 1
                print(f'{path}: does not compile for macOS\n{result.stderr}')
            else:
                print(f'{path}: ok')
    sys.exit(1 if failed else 0)


if __name__ == '__main__':
    main()
