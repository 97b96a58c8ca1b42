#!/usr/bin/env bash
# Sets up the dependencies, builds, and runs the demo call script through the engine host.
set -euo pipefail
repo=$(cd "$(dirname "$0")/.." && pwd)
cd "$repo"
bash scripts/setup.sh
bash scripts/build.sh build
# Without a sound card OpenAL Soft renders to its Null device (miniaudio uses its Null device unless
# the build was configured with -DQUILLMERE_AUDIO_BACKENDS=system).
if ! ls /dev/snd/pcm* >/dev/null 2>&1; then export ALSOFT_DRIVERS="${ALSOFT_DRIVERS:-null}"; fi
# demo: the readable transcript to the terminal, one JSON line per step to build/demo.out for tools. A step
# that fails, or answers other than it is marked to expect, is named and makes this command fail.
build/bin/godot_host --transcript demo/demo.jsonl 2>&1 >build/demo.out
echo "(the JSON lines: build/demo.out)"
# end demo
