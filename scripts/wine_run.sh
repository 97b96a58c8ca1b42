#!/usr/bin/env bash
# Runs a Windows program under wine in the project's own wine prefix, <deps>/wine:
#   scripts/wine_run.sh [--deps DIR] PROGRAM [ARGS...]   runs it; exits with the program's code
#   scripts/wine_run.sh [--deps DIR] --transient PROGRAM [ARGS...]
#                                                        the same, but leaves no server running that
#                                                        it started (for the set-up's own checks)
#   scripts/wine_run.sh [--deps DIR] --init              makes the prefix (once) and applies its settings
#   scripts/wine_run.sh [--deps DIR] --stop              shuts the server down (end of a test run)
# DIR defaults to QUILLMERE_DEPS_DIR, else the checkout's .deps (as scripts/setup.sh).
#
# One persistent wine server serves every program run through here until --stop: a cold start
# costs about a second per test program, a warm one a tenth of that. The server and wine's own
# system processes are started once, by this script, in a session of their own and with their output
# sent nowhere: were they started by the first test program, they would keep that program's output
# pipe open (the test runner would wait on it for ever) and die with its process group.
#
# Programs get an X display of their own, a private Xvfb started with the server and stopped with
# it: top-level windows need one (headless wine refuses to create them), wine's desktop keeps the
# display it was started with, and tests must not open windows on a developer's screen. Without
# Xvfb installed they use the caller's DISPLAY, if any.
#
# The prefix plays sound into ALSA's null device: its own ALSA configuration (the system's, with
# the default device replaced) is named by ALSA_CONFIG_PATH for wine's processes only, so a
# developer's ~/.asoundrc is neither changed nor used. Nothing here ever waits on a dialog: the
# Mono and Gecko installers are disabled and a crash prints its backtrace instead of a window.
set -euo pipefail

repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
deps=${QUILLMERE_DEPS_DIR:-$repo/.deps}
if [[ ${1:-} == --deps ]]; then
  [[ $# -ge 2 ]] || { echo "wine_run.sh: --deps needs a folder" >&2; exit 2; }
  deps=$2
  shift 2
fi
[[ $# -ge 1 ]] || { echo "usage: wine_run.sh [--deps DIR] PROGRAM [ARGS...] | --init | --stop" >&2; exit 2; }
mkdir -p "$deps"
deps=$(cd "$deps" && pwd)

export WINEPREFIX=$deps/wine
export WINEARCH=win64
export WINEDEBUG=${WINEDEBUG:--all}
export WINEDLLOVERRIDES="mscoree,mshtml=${WINEDLLOVERRIDES:+;$WINEDLLOVERRIDES}"
readonly alsa_conf=$deps/wine-alsa.conf
export ALSA_CONFIG_PATH=$alsa_conf
readonly ready_mark=$WINEPREFIX/.quillmere-ready
readonly settings_mark=$WINEPREFIX/.quillmere-settings
readonly display_mark=$WINEPREFIX/.quillmere-display
readonly lock_file=$deps/.wine.lock

log() { printf '[wine_run] %s\n' "$*" >&2; }

# Wine's long-lived processes must hold none of our descriptors: neither a test's output nor the
# lock (fd 8), which they would otherwise keep taken for as long as the server lives.
detached() { "$@" </dev/null >/dev/null 2>&1 8>&-; }
# ... nor share a test's process group, which a test runner ends on a time-out.
in_own_session() { detached setsid -w "$@"; }

readonly display_wait_seconds=10

# The private display: "PID :N" in display_mark while its Xvfb runs.
display_alive() {
  local pid display
  [[ -f $display_mark ]] || return 1
  read -r pid display <"$display_mark"
  [[ -n $display && $(cat "/proc/$pid/comm" 2>/dev/null) == Xvfb ]]
}

# Without a private display (no Xvfb, or a server started otherwise) the caller's DISPLAY stands.
use_display() {
  local pid display
  if display_alive; then
    read -r pid display <"$display_mark"
    export DISPLAY=$display
  fi
}

stop_display() {
  local pid display
  if display_alive; then
    read -r pid display <"$display_mark"
    kill "$pid" 2>/dev/null || true
  fi
  rm -f "$display_mark"
}

# Xvfb picks a free display and writes its number once it accepts clients.
start_display() {
  stop_display
  command -v Xvfb >/dev/null || { log "no Xvfb: programs run without a display"; return; }
  local number_file=$WINEPREFIX/.quillmere-display-number
  rm -f "$number_file"
  (setsid Xvfb -displayfd 7 -screen 0 1280x1024x24 -nolisten tcp 7>"$number_file" \
    </dev/null >/dev/null 2>&1 8>&- &
   printf '%s\n' "$!" >"$number_file.pid")
  local waited=0 pid
  pid=$(<"$number_file.pid")
  while [[ ! -s $number_file ]]; do
    if (( waited >= display_wait_seconds * 10 )) || [[ ! -d /proc/$pid ]]; then
      log "Xvfb did not start: programs run without a display"
      kill "$pid" 2>/dev/null || true
      rm -f "$number_file" "$number_file.pid"
      return
    fi
    sleep 0.1
    waited=$((waited + 1))
  done
  printf '%s :%s\n' "$pid" "$(tr -d '[:space:]' <"$number_file")" >"$display_mark"
  rm -f "$number_file" "$number_file.pid"
}

# The system's configuration without its load hooks, which would add the files of /etc/alsa/conf.d
# and the user's ~/.asoundrc: a sound server's plugin configured there makes the i386 ALSA library,
# which lacks that plugin, refuse the whole configuration (and so every device).
write_alsa_conf() {
  local wanted
  wanted=$(sed '/^@hooks \[/,/^\]/d' /usr/share/alsa/alsa.conf; printf 'pcm.!default { type null }')
  if [[ -f $alsa_conf && $(<"$alsa_conf") == "$wanted" ]]; then return; fi
  printf '%s\n' "$wanted" >"$alsa_conf.tmp.$$"
  mv "$alsa_conf.tmp.$$" "$alsa_conf"
}

# Made once and reused; a prefix whose making was cut short is made again.
make_prefix() {
  [[ -f $ready_mark ]] && return
  log "making the wine prefix $WINEPREFIX"
  local started=$SECONDS
  detached wineserver -k || true
  rm -rf "$WINEPREFIX"
  in_own_session wineboot --init
  detached wineserver -w
  touch "$ready_mark"
  log "wine prefix made in $((SECONDS - started)) s"
}

# The prefix's settings, applied again when this list changes:
#  - Windows 10, what players run (a new prefix of this wine says Windows 7);
#  - always ALSA (its null device), never a sound server that happens to be running, so every run
#    sees the same devices;
#  - a crash prints its backtrace on stderr instead of opening a window.
readonly prefix_settings="windows 10; audio alsa; no crash dialog"
configure_prefix() {
  [[ -f $settings_mark && $(<"$settings_mark") == "$prefix_settings" ]] && return
  in_own_session wine winecfg -v win10
  in_own_session wine reg add 'HKCU\Software\Wine\Drivers' /v Audio /d alsa /f
  in_own_session wine reg add 'HKCU\Software\Wine\WineDbg' /v ShowCrashDialog /t REG_DWORD /d 0 /f
  printf '%s\n' "$prefix_settings" >"$settings_mark"
}

# wineserver -p exits at once with 2 when a server already serves the prefix. Sets STARTED_HERE.
STARTED_HERE=0
start_server() {
  local status=0
  in_own_session wineserver -p || status=$?
  case $status in
    0)
      start_display
      use_display
      # Wine's system processes (services, devices, the desktop on our display) start now.
      in_own_session wine cmd.exe /c exit 0 || true
      STARTED_HERE=1
      ;;
    2) use_display ;;
    *) log "wineserver -p failed with status $status"; exit 1 ;;
  esac
}

# Makes the prefix if need be, starts the server and applies the settings in it.
prepare() {
  write_alsa_conf
  exec 8>"$lock_file"
  flock 8
  make_prefix
  start_server
  configure_prefix
  exec 8>&-
}

stop_server() {
  if [[ -d $WINEPREFIX ]]; then
    detached wineserver -k || true
    detached wineserver -w || true
  fi
  stop_display
}

# Debian's wine starts its 32-bit loader, which starts the 64-bit one for a 64-bit program: half a
# warm start. A 64-bit program (PE32+, optional header magic 0x20b) goes to the 64-bit loader.
readonly wine64_loader=/usr/lib/wine/wine64
wine_for() {
  local program=$1 header magic
  if [[ -f $program && -x $wine64_loader ]]; then
    header=$(od -An -tu4 -j 60 -N 4 "$program" 2>/dev/null | tr -d ' ' || true)
    if [[ $header =~ ^[0-9]+$ ]]; then
      magic=$(od -An -tx2 -j $((header + 24)) -N 2 "$program" 2>/dev/null | tr -d ' ' || true)
      [[ $magic == 020b ]] && { printf '%s' "$wine64_loader"; return; }
    fi
  fi
  printf 'wine'
}

# With no standard input at all (a closed descriptor), wine would hand the program an invalid
# handle; give it an empty one.
ensure_stdin() { { true <&0; } 2>/dev/null || exec </dev/null; }

case $1 in
  --init)
    prepare
    if (( STARTED_HERE )); then stop_server; fi
    ;;
  --stop)
    stop_server
    ;;
  --transient)
    shift
    [[ $# -ge 1 ]] || { echo "wine_run.sh: --transient needs a program" >&2; exit 2; }
    prepare
    ensure_stdin
    status=0
    "$(wine_for "$1")" "$@" || status=$?
    if (( STARTED_HERE )); then stop_server; fi
    exit "$status"
    ;;
  *)
    prepare
    ensure_stdin
    exec "$(wine_for "$1")" "$@"
    ;;
esac
