#!/usr/bin/env bash
# Builds and tests the Windows deliverable on this Linux machine:
#   scripts/test_windows.sh x86_64|i686 [BUILD_DIR]      (default build folder: build-windows-<arch>)
# Cross-builds the tree with cmake/toolchains/mingw-<arch>.cmake, registers the JAWS stand-in's COM
# server in the wine prefix, runs the whole suite under wine (ctest runs each program through
# scripts/wine_run.sh, one wine server for the run), runs the demo through godot_host.exe, lays out
# the package (BUILD_DIR/package), and stops the wine server. Needs the Windows dependency prefix that
# scripts/setup.sh makes.
set -euo pipefail
repo=$(cd "$(dirname "$0")/.." && pwd)
arch=${1:?usage: scripts/test_windows.sh x86_64|i686 [BUILD_DIR]}
build=${2:-build-windows-$arch}
case "$build" in /*) ;; *) build="$repo/$build" ;; esac
export QUILLMERE_DEPS_DIR=${QUILLMERE_DEPS_DIR:-$repo/.deps}
jobs=${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}
started=$SECONDS

stage() { printf '== windows %s: %s (%d s so far)\n' "$arch" "$*" "$((SECONDS - started))"; }
wine_run() { bash "$repo/scripts/wine_run.sh" --deps "$QUILLMERE_DEPS_DIR" "$@"; }

stage "configure and build"
mkdir -p "$build"
cmake -S "$repo" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_TOOLCHAIN_FILE="$repo/cmake/toolchains/mingw-$arch.cmake" >"$build/configure.log" 2>&1 || {
  cat "$build/configure.log"
  exit 1
}
cmake --build "$build" -j "$jobs"

# The wine server and its private display (scripts/wine_run.sh) live from the first program below
# until the stop at the end, whatever happens in between.
trap 'wine_run --stop || true' EXIT
wine_run --stop

stage "wine prefix and server"
wine_run --init
# Wine's desktop process ends when no window is left and starts again, as a child, with the next
# program that makes one: started by a test, it would hold that test's output open after the test
# ends. One long-lived window of our own keeps it running from here on, detached from every test.
# Its output stays open on descriptor 9 until this script ends; the tests start once it says its
# window exists.
exec 9< <(setsid bash "$repo/scripts/wine_run.sh" --deps "$QUILLMERE_DEPS_DIR" "$build/bin/window_owner.exe" \
  QuillmereDesktopKeeper "desktop keeper" 0 </dev/null 2>"$build/desktop_keeper.log")
keeper_says=""
read -r -t 120 keeper_says <&9 || true
[[ ${keeper_says%$'\r'} == "window made" ]] || { echo "the desktop keeper's window did not appear" >&2; exit 1; }
# The JAWS stand-in's COM server, registered as JAWS's installer would (wine's Z: drive is /).
jaws_dll="Z:${build//\//\\}\\bin\\jaws_api.dll"
wine_run regsvr32 /s "$jaws_dll"

stage "tests"
# Under load, wine now and then fails to start a program at all (no output, a fraction of a second):
# a failed test runs once more, so that only a test that fails on its own fails the run.
ctest --test-dir "$build" -j "$(( jobs > 8 ? 8 : jobs ))" --output-on-failure --timeout 300 --repeat until-pass:2

stage "demo"
# The demo's paths are relative to its own folder ("../build/..."): a copy in demo_run/demo finds this
# build folder through demo_run/build. Its RawKeyboard section is left out: its keys are struck by a
# keyboard device, which no program can make on Windows (tests/windows_exclusions.cmake says more).
# For i386 so is its CommentarySpeaker section: no runtime there answers the API table the voice asks
# for (tests/windows_i386_exclusions.cmake).
left_out="RawKeyboard"
if [[ $arch == i686 ]]; then left_out="$left_out|CommentarySpeaker"; fi
mkdir -p "$build/demo_run/demo"
ln -sfn .. "$build/demo_run/build"
awk -v left_out="^# ($left_out):" '$0 ~ left_out { skip = 1; next }
     skip && /^# [A-Z][A-Za-z]*:/ { skip = 0 }
     !skip' "$repo/demo/demo.jsonl" >"$build/demo_run/demo/demo.jsonl"
(cd "$build/demo_run" && ALSOFT_DRIVERS=null wine_run ../bin/godot_host.exe demo/demo.jsonl) \
  | tr -d '\r' >"$build/demo.out" || {
  echo "the demo failed under wine:"; grep '^{"error"' "$build/demo.out"; exit 1
}
tail -n 5 "$build/demo.out"
if grep -q '^{"error"' "$build/demo.out"; then
  echo "the demo reported an error under wine:"; grep '^{"error"' "$build/demo.out"; exit 1
fi

stage "package"
cmake --build "$build" --target windows_package
stage "done"
