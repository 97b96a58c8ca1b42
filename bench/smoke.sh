#!/usr/bin/env bash
# Runs every benchmark program once, briefly, so that none of them can rot unnoticed: each must run
# to the end and print its same-run ratios. The figures of so short a run mean nothing.
#   bench/smoke.sh [BUILD_DIR]
set -euo pipefail
repo=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-build}
case "$build" in /*) ;; *) build="$repo/$build" ;; esac
brief=(--benchmark_min_time=0.01 --benchmark_repetitions=2)
export ALSOFT_DRIVERS=null
for program in commentary_noise_bench voice_cleaner_bench steam_audio_mix_bench steam_audio_mix_share_bench \
  voice_listener_bench; do
  out=$("$build/bin/$program" "${brief[@]}" 2>&1) || { echo "$out"; echo "$program failed"; exit 1; }
  # Scripts read the last line: "<comparison>: ratio X.XX".
  last=$(tail -n 1 <<<"$out")
  if ! grep -Eq ': ratio [0-9]+\.[0-9]{2}$' <<<"$last" || grep -q 'not measured' <<<"$out"; then
    echo "$out"; echo "$program did not end with the ratio of each comparison"; exit 1
  fi
  echo "$program: $last"
done
