#!/usr/bin/env bash
# What a person can hear and see: plays each recording call script (demo/recordings/*.jsonl) through the
# sound server and records what the backends rendered, from the default device's monitor, into
# BUILD_DIR/demo-recordings/<name>.wav; then draws the binaural circle into binaural_circle.png.
#   scripts/demo_recordings.sh [BUILD_DIR]     (a sound server must answer: scripts/sound_server.sh start)
set -euo pipefail
repo=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$repo/build}
case "$build" in /*) ;; *) build="$repo/$build" ;; esac
out="$build/demo-recordings"
readonly RECORDER_WAIT_ROUNDS=100  # 10 s in 0.1 s steps for the recorder to be connected

if ! timeout 5 pactl info >/dev/null 2>&1; then
  echo "Recordings: no sound server answers - nothing recorded"
  exit 0
fi
rm -rf "$out"
mkdir -p "$out"

# Starts parec on the default device's monitor into $1 and waits until it records (its file grows past
# the header), so that the call script's first sound is in the file.
start_recorder() {
  parec --device=@DEFAULT_MONITOR@ --file-format=wav --format=s16le --rate=48000 --channels=2 \
    --latency-msec=20 "$1" &
  recorder=$!
  for _ in $(seq $RECORDER_WAIT_ROUNDS); do
    [ "$(stat -c %s "$1" 2>/dev/null || echo 0)" -gt 4096 ] && return 0
    sleep 0.1
  done
  echo "Recordings: parec does not record into $1" >&2
  return 1
}

failed=0
for script in "$repo"/demo/recordings/*.jsonl; do
  name=$(basename "$script" .jsonl)
  start_recorder "$out/$name.wav"
  if ! "$build/bin/godot_host" --transcript "$script" >"$out/$name.out" 2>&1; then
    echo "Recordings: $name did not play as its call script expects (see $out/$name.out)"
    failed=1
  fi
  kill -INT "$recorder"
  wait "$recorder" || true
done

/usr/bin/python3 "$repo/tools/plot_binaural_circle.py" "$repo/demo/recordings/binaural_circle.jsonl" \
  "$out/binaural_circle.wav" "$out/binaural_circle.png" || failed=1

echo "Recordings: what each backend played, recorded from the sound server, in $out/"
for f in "$out"/*.wav "$out"/*.png; do [ -e "$f" ] && echo "  $(basename "$f")"; done
exit $failed
