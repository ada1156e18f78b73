#!/usr/bin/env bash
# What scripts/setup installs on a machine without the macOS cross check's
# tools and without the toolkit: run in a mount namespace of its own where
# /opt is an empty tmpfs (no FLTK, no zig, no CMake 4, no macOS sources),
# with stand-ins for apt-get, npm and sudo first on PATH and for FLTK's
# builder (scripts/fltk/build, bound over in the namespace: the real one
# fetches and compiles for minutes) that record each call and install
# nothing. The Debian packages are the machine's own (dpkg-query is the real
# one).
#   both:      ask the FLTK builder whether /opt/dezez-fltk-1.4.4 holds the
#              pinned build and, as it does not, build it there from Debian's
#              archive (no --sources), as the program of either links it;
#   --for demo (what ./run demo runs): ends with status 0, asks npm for
#              nothing, fetches no other sources, and puts nothing else into
#              /opt;
#   --for test (what ./run test runs): asks npm for zig and CMake 4, each in
#              its own folder, and apt for the macOS libraries' sources.
#
# usage: test_setup_split.sh SOURCE_ROOT
set -euo pipefail
root=$(cd "${1:?usage: test_setup_split.sh SOURCE_ROOT}" && pwd)
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
mkdir -p "$scratch/bin"
cat >"$scratch/bin/stand-in" <<'STAND_IN'
#!/bin/sh
echo "$(basename "$0") $PWD $*" >>"$STAND_IN_LOG"
[ "$(basename "$0")" != sudo ] || exec "$@"
STAND_IN
chmod 755 "$scratch/bin/stand-in"
for tool in apt-get npm sudo; do ln -s stand-in "$scratch/bin/$tool"; done
# FLTK's builder: --check says no build is there, as /opt is empty.
cat >"$scratch/fltk-build" <<'STAND_IN'
#!/bin/sh
echo "fltk/build $*" >>"$STAND_IN_LOG"
case " $* " in *" --check "*) exit 1 ;; esac
STAND_IN
chmod 755 "$scratch/fltk-build"

namespace=(unshare --mount)
[ "$(id -u)" -eq 0 ] || namespace+=(--map-root-user)
setup_in_empty_opt() {  # setup_in_empty_opt PURPOSE LOG: status of scripts/setup --for PURPOSE
  local status=0
  STAND_IN_LOG=$2 PATH="$scratch/bin:$PATH" "${namespace[@]}" bash -c '
    mount --make-rprivate / && mount -t tmpfs tmpfs /opt &&
      mount --bind "$2" "$0/scripts/fltk/build" || exit 99
    "$0/scripts/setup" --for "$1" >/dev/null 2>&1; status=$?
    ls -A /opt >"$STAND_IN_LOG.opt"
    exit $status' "$root" "$1" "$scratch/fltk-build" || status=$?
  return $status
}

fltk_built() {  # fltk_built PURPOSE LOG: the FLTK builder was asked, and then built into its folder
  local home=/opt/dezez-fltk-1.4.4
  grep -qx "fltk/build --check --prefix $home" "$2" ||
    faults+=("--for $1 did not ask whether $home holds FLTK")
  grep -qx "fltk/build --prefix $home" "$2" ||
    faults+=("--for $1 did not build FLTK into $home from Debian's archive")
}

faults=()
: >"$scratch/demo.log"
status=0
setup_in_empty_opt demo "$scratch/demo.log" || status=$?
[ $status -ne 99 ] || { echo "test_setup_split: no mount namespace with a tmpfs on /opt could be made"; exit 1; }
[ $status -eq 0 ] || faults+=("--for demo ended with status $status")
fltk_built demo "$scratch/demo.log"
! grep -q '^npm ' "$scratch/demo.log" || faults+=("--for demo ran npm: $(grep '^npm ' "$scratch/demo.log" | head -3)")
! grep -q ' source ' "$scratch/demo.log" || faults+=("--for demo fetched sources: $(grep ' source ' "$scratch/demo.log")")
[ ! -s "$scratch/demo.log.opt" ] || faults+=("--for demo put into /opt: $(tr '\n' ' ' <"$scratch/demo.log.opt")")

: >"$scratch/test.log"
setup_in_empty_opt test "$scratch/test.log" || true  # the stand-in apt brings no sources
fltk_built test "$scratch/test.log"
for folder in /opt/dezez-zig-0.11.0 /opt/dezez-cmake-4.3.1; do
  grep -q "^npm $folder ci " "$scratch/test.log" || faults+=("--for test did not run npm ci in $folder")
done
grep -q '^apt-get .* source --download-only' "$scratch/test.log" || faults+=("--for test did not ask apt for the macOS libraries' sources")

if [ ${#faults[@]} -gt 0 ]; then
  printf 'FAULT: %s\n' "${faults[@]}"
  echo "--- calls, --for demo:"; cat "$scratch/demo.log"
  echo "--- calls, --for test:"; cat "$scratch/test.log"
  exit 1
fi
echo "both: FLTK built into /opt/dezez-fltk-1.4.4; --for demo: status 0, no npm, no other sources, nothing else in /opt; --for test: npm ci for zig and CMake 4, apt for the macOS libraries' sources"
