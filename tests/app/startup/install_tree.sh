#!/bin/sh
# Installs the build into a scratch prefix and checks the tree a desktop needs: the program, its
# desktop entry (valid, naming the installed program and icon) and its hicolor icon (a 128 x 128 PNG).
# Usage: install_tree.sh CMAKE BUILD-DIR
set -eu
CMAKE="$1"
BUILD="$2"
PREFIX=$(mktemp -d)
trap 'rm -rf "$PREFIX"' EXIT

"$CMAKE" --install "$BUILD" --prefix "$PREFIX" >/dev/null

fail() {
  echo "install tree: $*"
  find "$PREFIX" | sed "s|^$PREFIX|  |"
  exit 1
}

[ -x "$PREFIX/bin/pravelle" ] || fail "bin/pravelle is missing or not executable"
DESKTOP="$PREFIX/share/applications/pravelle.desktop"
[ -f "$DESKTOP" ] || fail "share/applications/pravelle.desktop is missing"
grep -qx 'Exec=pravelle' "$DESKTOP" || fail "the desktop entry does not start pravelle"
grep -qx 'Icon=pravelle' "$DESKTOP" || fail "the desktop entry does not name the pravelle icon"
if command -v desktop-file-validate >/dev/null 2>&1; then
  desktop-file-validate "$DESKTOP" || fail "the installed desktop entry is not valid"
fi

ICON="$PREFIX/share/icons/hicolor/128x128/apps/pravelle.png"
[ -f "$ICON" ] || fail "share/icons/hicolor/128x128/apps/pravelle.png is missing"
# A PNG signature, then the IHDR chunk whose width and height are both 128.
[ "$(head -c 8 "$ICON" | od -An -tx1 | tr -d ' \n')" = "89504e470d0a1a0a" ] || fail "the icon is not a PNG"
[ "$(head -c 24 "$ICON" | tail -c 8 | od -An -tx1 | tr -d ' \n')" = "0000008000000080" ] ||
  fail "the icon is not 128 x 128"
[ -f "$PREFIX/share/icons/hicolor/scalable/apps/pravelle.svg" ] || fail "the scalable icon is missing"

# The installed program is the built one, not a stale copy.
cmp -s "$PREFIX/bin/pravelle" "$BUILD/bin/pravelle" || fail "bin/pravelle differs from the built program"
echo "install tree: complete"
