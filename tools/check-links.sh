#!/bin/sh
# Fails when any program given links a library of another colour engine (directly or through its
# dependencies, as ldd lists them): lcms, colord, GTK and GDK, ImageMagick.
# Usage: tools/check-links.sh PROGRAM...
set -eu
status=0
for program in "$@"; do
  if ldd "$program" | grep -iE 'lcms|colord|libgtk|libgdk|Magick'; then
    echo "$program links another colour engine (above)"
    status=1
  fi
done
exit "$status"
