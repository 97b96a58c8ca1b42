#!/usr/bin/env bash
# Builds (if needed) and runs the whole test suite: scripts/test.sh [BUILD_DIR] [ctest arguments...]
set -euo pipefail
repo=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-build}
shift || true
case "$build" in /*) ;; *) build="$repo/$build" ;; esac
# The set-up is quick once done, and makes a fresh checkout testable on its own.
bash "$repo/scripts/setup.sh" >/dev/null
[ -f "$build/build.ninja" ] || bash "$repo/scripts/build.sh" "$build"
cmake --build "$build" -j "$(nproc)"
ctest --test-dir "$build" -j "$(( $(nproc) > 8 ? 8 : $(nproc) ))" --output-on-failure --timeout 300 "$@"
