#!/usr/bin/env bash
# The FLTK backend against FLTK 1.4's headers (Homebrew's fltk is 1.4; Debian
# has only 1.3, which the real build uses): the shared and X11 files as C++,
# the macOS files through the Objective-C++ check. Skipped (status 77) without
# an FLTK 1.4 include folder (with FL/fl_config.h, which 1.3 does not have).
#
# usage: check_fltk14.sh FLTK14_INCLUDE CXX SRC OBJC_CHECK [OBJC_CHECK_ARGS...]
set -euo pipefail
fltk=$1 cxx=$2 src=$3 objc_check=$4
shift 4
if [ -z "$fltk" ] || [ ! -f "$fltk/FL/fl_config.h" ]; then
  echo "no FLTK 1.4 headers (set DEZEZ_FLTK14_INCLUDE_DIR to an FLTK 1.4 include folder): skipped"
  exit 77
fi
for file in "$src"/toolkit/fltk/*.cc; do
  "$cxx" -fsyntax-only -std=c++20 -isystem "$fltk" -I "$src" -Wall -Wextra -Wpedantic -Werror "$file"
  echo "$file: ok with FLTK 1.4"
done
mapfile -t mm < <(find "$src" -name '*.mm' | sort)
python3 "$objc_check" --fltk "$fltk" --src "$src" "$@" "${mm[@]}"
