#!/usr/bin/env bash
# The development sound server: a private PulseAudio server of our own, so that the demo can be heard
# (and recorded) and the device keeper meets devices that really come and go.
#
#   scripts/sound_server.sh start     start a private server unless one answers already
#   scripts/sound_server.sh stop      stop the private server, only when this script started it
#   scripts/sound_server.sh status    say whether a server answers
#   scripts/sound_server.sh env       print the export line that points clients at the private server
#   scripts/sound_server.sh add-sink NAME DESCRIPTION   add a null sink (a device coming up)
#
# QUILLMERE_SOUND_DIR names the server's own runtime folder (default: one per checkout under /tmp);
# when it is not set, a server the caller already reaches (a desktop's own) is used as it is.
# QUILLMERE_SOUND_OWNER_PID ties the server to a process: it is stopped when that process ends. It runs in
# user mode (as root too), never exits when idle, and loads only the native protocol and two null sinks
# named like real devices, "Speakers" (the default) and "USB Headset"; each sink's monitor source
# records what was played to it. Every outcome is told in one line beginning "Sound server: ".
# Exit status: 0 a server answers (or was stopped), 3 pulseaudio is not installed, 4 it would not start.
set -euo pipefail
repo=$(cd "$(dirname "$0")/.." && pwd)
readonly SINKS=("speakers Speakers" "usb_headset USB Headset")
readonly START_WAIT_ROUNDS=100  # 10 s in 0.1 s steps: a loaded machine may be slow to start it
readonly NO_SERVER=3 WOULD_NOT_START=4

command_name=${1:-status}
default_dir="/tmp/quillmere-sound-$(id -u)-$(printf '%s' "$repo" | cksum | cut -d' ' -f1)"
dir=${QUILLMERE_SOUND_DIR:-$default_dir}
socket="$dir/native"
server="unix:$socket"

say() { echo "Sound server: $*"; }

# Whether a server answers at $1, or with no argument the one the caller's own settings name; a probe
# never starts a server by itself.
answers() {
  command -v pactl >/dev/null || return 1
  if [ $# -gt 0 ]; then
    PULSE_SERVER=$1 timeout 5 pactl info >/dev/null 2>&1
  else
    PULSE_CLIENTCONFIG=<(echo "autospawn = no") timeout 5 pactl info >/dev/null 2>&1
  fi
}

# A daemon that has ended can stay a zombie until whoever adopted it reaps it: it is gone once it is one.
still_running() {
  local stat
  stat=$(cat "/proc/$1/stat" 2>/dev/null) || return 1
  stat=${stat##*) }  # the state follows the command name in parentheses
  [ -n "$stat" ] && [ "${stat:0:1}" != Z ]
}

ours_running() {
  [ -f "$dir/started-here" ] && [ -f "$dir/pulse/pid" ] && still_running "$(cat "$dir/pulse/pid")"
}

# The module arguments of a null sink at the mix's own rate and format; a space in the description is
# escaped inside its quotes, as the server's property parser wants it. Without rewinds a null sink
# serves a new stream at once, as a sound card does; with them it leaves a new stream waiting for
# about 2 s, which a keeper watching for a silent device would take for one.
sink_module() {
  echo "module-null-sink sink_name=$1 rate=48000 format=float32le norewinds=1 sink_properties=device.description=\"${2// /\\ }\""
}

# With QUILLMERE_SOUND_OWNER_PID, the server goes when that process does, even one that crashed or was
# killed before it could stop it: a server that never exits when idle would otherwise stay for good.
watch_the_owner() {
  local owner=${QUILLMERE_SOUND_OWNER_PID:-}
  [ -n "$owner" ] || return 0
  (
    while kill -0 "$owner" 2>/dev/null; do sleep 1; done
    [ -f "$dir/pulse/pid" ] && kill "$(cat "$dir/pulse/pid")" 2>/dev/null
    rm -rf "$dir"
  ) </dev/null >/dev/null 2>&1 &
  disown
}

start() {
  if [ -z "${QUILLMERE_SOUND_DIR:-}" ] && answers; then
    say "using the PulseAudio server already running for this user"
    return 0
  fi
  if ours_running && answers "$server"; then
    say "the private PulseAudio server at $server is running already"
    return 0
  fi
  if ! command -v pulseaudio >/dev/null || ! command -v pactl >/dev/null; then
    say "not found - pulseaudio and pulseaudio-utils are not installed; sound goes to no device"
    return $NO_SERVER
  fi
  rm -rf "$dir"
  mkdir -p "$dir"
  chmod 700 "$dir"
  # Without shared memory: this server's shared-memory import aborts it when a client goes while its
  # blocks are still imported (memblock_replace_import), which a recorder stopped beside a player does.
  local args=(--daemonize=yes -n --exit-idle-time=-1 --use-pid-file=yes --disable-shm=yes
    --log-target="newfile:$dir/server.log"
    --load="module-native-protocol-unix auth-anonymous=1 socket=$socket")
  for sink in "${SINKS[@]}"; do
    args+=(--load="$(sink_module "${sink%% *}" "${sink#* }")")
  done
  # Its own runtime and home folders keep it apart from any other server, and from root's own files.
  # --fail: a sink that does not load is a server that did not start.
  if ! XDG_RUNTIME_DIR=$dir HOME=$dir pulseaudio --fail=yes "${args[@]}" </dev/null >/dev/null 2>"$dir/start.err"; then
    say "pulseaudio would not start: $(tail -n 1 "$dir/start.err" "$dir/server.log" 2>/dev/null | grep -v '^==>' | grep . | tail -n 1)"
    return $WOULD_NOT_START
  fi
  touch "$dir/started-here"
  watch_the_owner
  for _ in $(seq $START_WAIT_ROUNDS); do
    if answers "$server"; then
      PULSE_SERVER=$server pactl set-default-sink speakers
      say "started a private PulseAudio server at $server (sinks \"Speakers\" and \"USB Headset\")"
      return 0
    fi
    sleep 0.1
  done
  say "pulseaudio started but does not answer at $server: $(tail -n 1 "$dir/server.log" 2>/dev/null)"
  stop >/dev/null
  return $WOULD_NOT_START
}

stop() {
  if ! ours_running; then
    [ -f "$dir/started-here" ] && rm -rf "$dir"
    say "nothing to stop at $dir (no server started here is running)"
    return 0
  fi
  local pid
  pid=$(cat "$dir/pulse/pid")
  kill "$pid" 2>/dev/null || true
  for _ in $(seq 250); do still_running "$pid" || break; sleep 0.02; done
  kill -9 "$pid" 2>/dev/null || true
  rm -rf "$dir"
  say "stopped the private PulseAudio server at $server"
}

status() {
  if answers "$server"; then
    say "a PulseAudio server answers at $server"
  elif answers; then
    say "the PulseAudio server already running for this user answers"
  else
    say "no server answers at $server"
    return 1
  fi
}

add_sink() {
  # shellcheck disable=SC2046  # the module's arguments are separate words
  PULSE_SERVER=$server pactl load-module $(sink_module "$1" "$2") >/dev/null
}

case "$command_name" in
  start) start ;;
  add-sink) add_sink "$2" "$3" ;;
  stop) stop ;;
  status) status ;;
  env) if answers "$server"; then echo "export PULSE_SERVER=$server"; fi ;;
  *) echo "usage: scripts/sound_server.sh start|stop|status|env [DIR]" >&2; exit 2 ;;
esac
