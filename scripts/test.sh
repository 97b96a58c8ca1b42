#!/usr/bin/env bash
# Builds (if needed) and runs the whole test suite: scripts/test.sh [BUILD_DIR] [ctest arguments...]
set -euo pipefail
repo=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-build}
shift || true
case "$build" in /*) ;; *) build="$repo/$build" ;; esac
# The set-up is quick once done, and makes a fresh checkout testable on its own: this suite is the
# Linux build's, so only its dependencies are set up (scripts/test_windows.sh needs the others).
bash "$repo/scripts/setup.sh" linux >/dev/null
[ -f "$build/build.ninja" ] || bash "$repo/scripts/build.sh" "$build"
cmake --build "$build" -j "$(nproc)"
# sound server: the development server for this run (the tests of real devices each start a private
# one of their own beside it); one line says how it went, and it is stopped when the tests end.
bash "$repo/scripts/sound_server.sh" start || true
eval "$(bash "$repo/scripts/sound_server.sh" env)"
trap 'bash "$repo/scripts/sound_server.sh" stop >/dev/null' EXIT
# end sound server
ctest --test-dir "$build" -j "$(( $(nproc) > 8 ? 8 : $(nproc) ))" --output-on-failure --timeout 300 "$@"
