#!/bin/sh
# The program on a real X server: its own Xvfb, scratch HOME and XDG folders, the xcb platform. Waits
# until the main window is mapped and the splash has handed over, takes a screenshot of the screen,
# then ends the program with SIGTERM, as a desktop session does, and requires a clean exit (status 0)
# within 5 s. Exits 77 (skipped) when Xvfb or the X tools are not installed.
# Usage: x11_run.sh PROGRAM SCREENSHOT-DIR
set -u
PROGRAM="$1"
SHOTS="$2"

for tool in Xvfb xdpyinfo xwininfo xwd xwdtopnm pnmtopng; do
  command -v "$tool" >/dev/null 2>&1 || { echo "x11 run: $tool is not installed, skipped"; exit 77; }
done

SCRATCH=$(mktemp -d)
XVFB_PID=""
APP_PID=""
cleanup() {
  [ -z "$APP_PID" ] || kill -KILL "$APP_PID" 2>/dev/null
  [ -z "$XVFB_PID" ] || { kill -TERM "$XVFB_PID" 2>/dev/null; wait "$XVFB_PID" 2>/dev/null; }
  rm -rf "$SCRATCH"
}
trap cleanup EXIT
# Whether the process runs (an ended child stays a zombie until waited for, which kill -0 still finds).
alive() {
  [ -r "/proc/$1/stat" ] || return 1
  [ "$(sed 's/.*) //' "/proc/$1/stat" | cut -c1)" != "Z" ]
}
fail() {
  echo "x11 run: $*"
  [ -f "$SCRATCH/program.log" ] && sed 's/^/  program: /' "$SCRATCH/program.log"
  exit 1
}

# Xvfb picks a display number no other server holds and writes it down once it listens, so runs side
# by side (other build folders' tests among them) never race for one.
Xvfb -displayfd 3 -noreset -nolisten tcp -screen 0 1280x800x24 3>"$SCRATCH/display" >"$SCRATCH/xvfb.log" 2>&1 &
XVFB_PID=$!
i=0
until [ -s "$SCRATCH/display" ] && grep -q '^[0-9][0-9]*$' "$SCRATCH/display"; do
  i=$((i + 1))
  alive "$XVFB_PID" || fail "Xvfb did not start: $(cat "$SCRATCH/xvfb.log")"
  [ "$i" -lt 100 ] || fail "Xvfb chose no display within 10 s"
  sleep 0.1
done
N=$(cat "$SCRATCH/display")
i=0
until xdpyinfo -display ":$N" >/dev/null 2>&1; do
  i=$((i + 1))
  alive "$XVFB_PID" || fail "Xvfb :$N did not start: $(cat "$SCRATCH/xvfb.log")"
  [ "$i" -lt 100 ] || fail "Xvfb :$N did not answer within 10 s"
  sleep 0.1
done

mkdir -p "$SCRATCH/home" "$SCRATCH/config" "$SCRATCH/data" "$SCRATCH/cache" "$SCRATCH/runtime"
chmod 700 "$SCRATCH/runtime"
# In a build under the sanitizers: the system's D-Bus library, which Qt's xcb platform loads, keeps a
# buffer to the end of the process; that is not the program's to free.
printf 'leak:libdbus-1.so\n' >"$SCRATCH/lsan.supp"
LSAN_OPTIONS="suppressions=$SCRATCH/lsan.supp${LSAN_OPTIONS:+:$LSAN_OPTIONS}"
export LSAN_OPTIONS
env HOME="$SCRATCH/home" XDG_CONFIG_HOME="$SCRATCH/config" XDG_DATA_HOME="$SCRATCH/data" \
  XDG_CACHE_HOME="$SCRATCH/cache" XDG_RUNTIME_DIR="$SCRATCH/runtime" \
  QT_QPA_PLATFORM=xcb DISPLAY=":$N" "$PROGRAM" >"$SCRATCH/program.log" 2>&1 &
APP_PID=$!

# The main window, by its title, mapped and viewable.
i=0
until xwininfo -display ":$N" -name "Vorelix Pravelle" 2>/dev/null | grep -q "Map State: IsViewable"; do
  i=$((i + 1))
  alive "$APP_PID" || fail "the program ended before its window showed"
  [ "$i" -lt 150 ] || fail "no mapped window \"Vorelix Pravelle\" within 15 s"
  sleep 0.1
done
xwininfo -display ":$N" -root -tree | grep -q '"Vorelix Pravelle"' || fail "the window is not in the tree"

# The splash hands over to the window 1500 ms after start.
sleep 2
mkdir -p "$SHOTS"
xwd -root -silent -display ":$N" | xwdtopnm 2>/dev/null | pnmtopng >"$SHOTS/program-x11.png" ||
  fail "the screenshot could not be taken"

kill -TERM "$APP_PID"
i=0
while alive "$APP_PID"; do
  i=$((i + 1))
  [ "$i" -lt 50 ] || fail "the program did not end within 5 s of SIGTERM"
  sleep 0.1
done
wait "$APP_PID"
status=$?
APP_PID=""
[ "$status" -eq 0 ] || fail "the program ended with status $status after SIGTERM"
echo "x11 run: window shown, screenshot $SHOTS/program-x11.png, clean exit on SIGTERM"
