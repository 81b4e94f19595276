#!/bin/sh
# Installs the packages the build, the tests, the benchmarks and the fuzz harnesses need, when any is
# missing (Debian 12, as root or with sudo), and a German locale for the tests that check numbers do
# not follow the C locale.
set -eu

# Qt 6 Widgets for the program, with its platform plug-ins (offscreen among them, for the widget tests)
# and one font family, so that text renders the same on every machine. Never with the recommended
# packages: those bring GTK and with it a library that links another colour engine.
# The desktop entry's checker; the servers and tools of the display tests and of the program's run on a
# real X server: Xorg with the dummy driver, Xvfb, weston with Qt's Wayland plug-in, xrandr, xprop,
# xdpyinfo and xwininfo, and xwd with netpbm for screenshots. weston links another colour engine itself;
# it only ever runs as a separate server process, never loaded into a program of ours.
PACKAGES="build-essential cmake ninja-build pkg-config libgtest-dev libgmock-dev libbenchmark-dev clang libclang-rt-14-dev argyll
  qt6-base-dev qt6-qpa-plugins fonts-dejavu-core zlib1g-dev libx11-dev libxrandr-dev desktop-file-utils
  xserver-xorg-core xserver-xorg-video-dummy x11-xserver-utils x11-utils xvfb weston qt6-wayland x11-apps netpbm"
missing=""
for p in $PACKAGES; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing="$missing $p"
done
if [ -n "$missing" ]; then
  SUDO=""
  [ "$(id -u)" -ne 0 ] && SUDO="sudo"
  $SUDO apt-get update
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y --no-install-recommends $missing
fi

if ! locale -a 2>/dev/null | grep -qi '^de_DE\.utf-\?8$' && [ "$(id -u)" -eq 0 ]; then
  dpkg-query -W -f='${Status}' locales 2>/dev/null | grep -q "install ok installed" ||
    { apt-get update && DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends locales; } || true
  if [ -f /etc/locale.gen ]; then
    sed -i 's/^# *de_DE.UTF-8 UTF-8/de_DE.UTF-8 UTF-8/' /etc/locale.gen
    grep -q '^de_DE.UTF-8 UTF-8' /etc/locale.gen || echo 'de_DE.UTF-8 UTF-8' >> /etc/locale.gen
    locale-gen >/dev/null || true
  fi
fi
