#!/bin/sh
# Starts the display servers that the display tests run against, and stops them again:
#   - Xorg with the dummy driver: two outputs, DUMMY0 (1920x1080 at 0,0) and DUMMY1 (1280x1024 right of
#     it), each on its own CRTC with its own gamma table. Xorg needs root.
#   - Xvfb: one output with one CRTC.
#   - weston on its headless backend: a Wayland compositor with one output and no gamma.
# Xorg takes a virtual terminal: run this in CI or a sandbox, or set PRAVELLE_NO_XORG to leave it out.
# Every server runs with -noreset (or weston's equivalent, no idle exit), so that what a client leaves
# behind (a ramp, a property) outlives the client. The X servers take the first free display number
# from 90 up, weston a socket in a new 0700 runtime folder; each is polled until it answers.
#
# Usage: tools/xservers.sh start STATE-FILE [XORG-CONFIG]
#        tools/xservers.sh stop STATE-FILE
# start writes STATE-FILE, one KEY=value a line: XORG_DISPLAY, XORG_PID, XVFB_DISPLAY, XVFB_PID,
# WAYLAND_SOCKET, WAYLAND_RUNTIME_DIR, WESTON_PID for what started, and XORG_ERROR, XVFB_ERROR,
# WESTON_ERROR with the reason for what did not. A server that cannot start is no failure of this
# script (the tests that need it skip); start fails only when the state file cannot be written.
# stop ends exactly the processes named in the state file and removes what start made.
set -u

here=$(cd "$(dirname "$0")" && pwd)

die() { echo "xservers.sh: $*" >&2; exit 1; }

# Whether process $1 is alive and runs the program named $2 (for a process named in the state file,
# whose number may since have gone to another program).
alive() {
  [ -n "$1" ] && [ -r "/proc/$1/cmdline" ] && tr '\0' ' ' < "/proc/$1/cmdline" | grep -q "$2"
}

# Whether our child $1 still runs: it exists and has not ended (a zombie until this shell reaps it).
# Just after the fork it may not yet have become the server program, so its name is not asked.
running() {
  [ -n "$1" ] && [ -r "/proc/$1/stat" ] && ! sed 's/^.*) //' "/proc/$1/stat" | grep -q '^Z'
}

# The first display number from 90 whose lock file and socket are both absent.
free_display() {
  n=$1
  while [ "$n" -lt 200 ]; do
    if [ ! -e "/tmp/.X$n-lock" ] && [ ! -e "/tmp/.X11-unix/X$n" ]; then echo "$n"; return 0; fi
    n=$((n + 1))
  done
  return 1
}

# Waits until the X server of process $1 answers on display $2 (up to about 10 s); false when the
# process ended first or never answered.
wait_x() {
  i=0
  while [ "$i" -lt 100 ]; do
    running "$1" || return 1
    DISPLAY=":$2" xdpyinfo >/dev/null 2>&1 && return 0
    sleep 0.1
    i=$((i + 1))
  done
  return 1
}

# Starts an X server: $1 the program (Xorg or Xvfb), then its arguments after the display number.
# Sets started_display and started_pid, or started_error.
start_x() {
  name=$1; shift
  started_display=""; started_pid=""; started_error=""
  first=90
  tries=0
  while [ "$tries" -lt 5 ]; do
    n=$(free_display "$first") || { started_error="no free display number"; return 1; }
    # A simple command in the background: $! is the server itself (Debian's Xorg script execs it).
    if [ "$name" = Xorg ]; then
      Xorg ":$n" "$@" -logfile "$logdir/Xorg-$n.log" >"$logdir/Xorg-$n.out" 2>&1 </dev/null &
    else
      "$name" ":$n" "$@" >"$logdir/$name-$n.out" 2>&1 </dev/null &
    fi
    pid=$!
    if wait_x "$pid" "$n"; then
      started_display=":$n"; started_pid=$pid
      return 0
    fi
    running "$pid" && kill "$pid" 2>/dev/null
    # Another server may have taken the number in the meantime: try the next one.
    started_error="$name did not start on :$n: $(grep -hE '^\(EE\) [^ ]|[Ff]atal' "$logdir/$name-$n.out" 2>/dev/null | head -n 3 | tr '\n' ' ')"
    first=$((n + 1))
    tries=$((tries + 1))
  done
  return 1
}

start() {
  state=$1
  config=${2:-"$here/../tests/data/display/xorg-dummy.conf"}
  : > "$state" 2>/dev/null || die "cannot write $state"
  logdir=$(mktemp -d "${TMPDIR:-/tmp}/pravelle-xservers.XXXXXX") || die "cannot make a log folder"
  echo "LOG_DIR=$logdir" >> "$state"

  if [ -n "${PRAVELLE_NO_XORG:-}" ]; then
    # Xorg takes a virtual terminal: on a machine with a console in use, leave it out.
    echo "XORG_ERROR=left out (PRAVELLE_NO_XORG is set)" >> "$state"
  elif [ "$(id -u)" -ne 0 ]; then
    echo "XORG_ERROR=Xorg with the dummy driver needs root (running as uid $(id -u))" >> "$state"
  elif ! command -v Xorg >/dev/null 2>&1 || [ ! -e /usr/lib/xorg/modules/drivers/dummy_drv.so ]; then
    echo "XORG_ERROR=Xorg or its dummy driver is not installed (xserver-xorg-core, xserver-xorg-video-dummy)" >> "$state"
  elif [ ! -r "$config" ]; then
    echo "XORG_ERROR=no Xorg configuration at $config" >> "$state"
  elif start_x Xorg -noreset -nolisten tcp -config "$config"; then
    echo "XORG_DISPLAY=$started_display" >> "$state"
    echo "XORG_PID=$started_pid" >> "$state"
    # The two outputs side by side; the second output's mode is not in its list until added.
    DISPLAY=$started_display xrandr --output DUMMY0 --mode 1920x1080 --pos 0x0 &&
      DISPLAY=$started_display xrandr --addmode DUMMY1 1280x1024 &&
      DISPLAY=$started_display xrandr --output DUMMY1 --mode 1280x1024 --right-of DUMMY0 &&
      DISPLAY=$started_display xrandr --query >/dev/null ||
      echo "XORG_LAYOUT_ERROR=xrandr could not lay out DUMMY0 and DUMMY1" >> "$state"
  else
    echo "XORG_ERROR=$started_error" >> "$state"
  fi

  if ! command -v Xvfb >/dev/null 2>&1; then
    echo "XVFB_ERROR=Xvfb is not installed (xvfb)" >> "$state"
  elif start_x Xvfb -noreset -nolisten tcp -screen 0 1280x800x24; then
    echo "XVFB_DISPLAY=$started_display" >> "$state"
    echo "XVFB_PID=$started_pid" >> "$state"
  else
    echo "XVFB_ERROR=$started_error" >> "$state"
  fi

  if ! command -v weston >/dev/null 2>&1; then
    echo "WESTON_ERROR=weston is not installed (weston, qt6-wayland)" >> "$state"
  else
    runtime=$(mktemp -d "${TMPDIR:-/tmp}/pravelle-wayland.XXXXXX") && chmod 0700 "$runtime"
    socket=wayland-pravelle
    XDG_RUNTIME_DIR=$runtime weston --backend=headless-backend.so --width=1280 --height=800 \
      --socket=$socket --idle-time=0 --use-pixman --no-config >"$logdir/weston.out" 2>&1 </dev/null &
    pid=$!
    i=0
    while [ "$i" -lt 100 ] && running "$pid" && [ ! -S "$runtime/$socket" ]; do
      sleep 0.1
      i=$((i + 1))
    done
    if running "$pid" && [ -S "$runtime/$socket" ]; then
      echo "WAYLAND_SOCKET=$socket" >> "$state"
      echo "WAYLAND_RUNTIME_DIR=$runtime" >> "$state"
      echo "WESTON_PID=$pid" >> "$state"
    else
      running "$pid" && kill "$pid" 2>/dev/null
      echo "WESTON_ERROR=weston did not start: $(tail -n 2 "$logdir/weston.out" | tr '\n' ' ')" >> "$state"
      rm -rf "$runtime"
    fi
  fi
  cat "$state"
  return 0
}

# Ends process $1 if it still runs program $2: TERM, then KILL after about 3 s.
end() {
  alive "$1" "$2" || return 0
  kill "$1" 2>/dev/null
  i=0
  while [ "$i" -lt 30 ] && alive "$1" "$2"; do sleep 0.1; i=$((i + 1)); done
  alive "$1" "$2" && kill -9 "$1" 2>/dev/null
  return 0
}

stop() {
  state=$1
  [ -r "$state" ] || return 0
  value() { sed -n "s/^$1=//p" "$state" | head -n 1; }
  end "$(value XORG_PID)" Xorg
  end "$(value XVFB_PID)" Xvfb
  end "$(value WESTON_PID)" weston
  runtime=$(value WAYLAND_RUNTIME_DIR)
  case "$runtime" in */pravelle-wayland.*) rm -rf "$runtime" ;; esac
  logdir=$(value LOG_DIR)
  case "$logdir" in */pravelle-xservers.*) rm -rf "$logdir" ;; esac
  rm -f "$state"
  return 0
}

case "${1:-}" in
  start) [ $# -ge 2 ] || die "usage: $0 start STATE-FILE [XORG-CONFIG]"; start "$2" "${3:-}" ;;
  stop) [ $# -ge 2 ] || die "usage: $0 stop STATE-FILE"; stop "$2" ;;
  *) die "usage: $0 start|stop STATE-FILE" ;;
esac
