#!/usr/bin/env bash
# Sets up the dependencies, builds, and runs the demo call script through the engine host.
set -euo pipefail
repo=$(cd "$(dirname "$0")/.." && pwd)
cd "$repo"
bash scripts/setup.sh
bash scripts/build.sh build
# sound server: the demo plays through a private PulseAudio server (scripts/sound_server.sh), stopped
# when the demo ends; with none the backends render to their Null devices and nothing is recorded.
extension=()
if bash scripts/sound_server.sh start; then
  eval "$(bash scripts/sound_server.sh env)"
  trap 'bash scripts/sound_server.sh stop >/dev/null' EXIT
else
  export ALSOFT_DRIVERS="${ALSOFT_DRIVERS:-null}"
  extension=(--extension "$(ls build/bin/libquillmere_audio_null_device.*.so)")
fi
# end sound server
# demo: the readable transcript to the terminal, one JSON line per step to build/demo.out for tools. A step
# that fails, or answers other than it is marked to expect, is named and makes this command fail.
build/bin/godot_host "${extension[@]}" --transcript demo/demo.jsonl 2>&1 >build/demo.out
echo "(the JSON lines: build/demo.out)"
# end demo
# recordings: what each backend played, from the sound server, as WAV files and a picture; the last
# lines say where they are.
bash scripts/demo_recordings.sh build
# end recordings
