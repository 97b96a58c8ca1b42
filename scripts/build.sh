#!/usr/bin/env bash
# Configures and builds into a build folder (default: build). Extra arguments go to CMake's configure.
#   scripts/build.sh [BUILD_DIR] [-DQUILLMERE_SANITIZE=address,undefined ...]
set -euo pipefail
repo=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-build}
shift || true
case "$build" in /*) ;; *) build="$repo/$build" ;; esac
mkdir -p "$build"
cmake -S "$repo" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >"$build/configure.log" 2>&1 || {
  cat "$build/configure.log"
  exit 1
}
cmake --build "$build" -j "$(nproc)"
