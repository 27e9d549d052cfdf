#!/usr/bin/env bash
# Checks that a release program runs on every desktop with glibc 2.31 or newer:
# every library it needs is one that every desktop has, and no C library symbol it
# uses is newer than glibc 2.31; with --one-skin, that it carries exactly one skin
# archive, the appended one (the skin it shows: nothing of another skin rides along).
# Prints its size (--quiet: only failures).
#
#   check-file.sh [--quiet] [--one-skin] PROGRAM
set -euo pipefail
quiet=0
one_skin=0
while [ $# -gt 1 ]; do
  case "$1" in
    --quiet) quiet=1 ;;
    --one-skin) one_skin=1 ;;
    *) break ;;
  esac
  shift
done
program="$1"

# The libraries every desktop has: glibc's own, X11/xcb and their extensions, cairo,
# pango, GLib, fontconfig, freetype, harfbuzz, D-Bus, zlib, ATK and its AT-SPI bridge.
ALLOWED='^(libc|libm|libpthread|libdl|librt|ld-linux-x86-64)\.so\.[0-9]+$'
ALLOWED+='|^libX[A-Za-z0-9]*\.so\.[0-9]+$|^libxcb(-[a-z0-9]+)*\.so\.[0-9]+$'
ALLOWED+='|^libcairo(-gobject)?\.so\.2$|^libpango(cairo|ft2)?-1\.0\.so\.0$'
ALLOWED+='|^lib(glib|gobject|gio|gmodule|gthread)-2\.0\.so\.0$|^libfontconfig\.so\.1$|^libfreetype\.so\.6$'
ALLOWED+='|^libharfbuzz\.so\.0$|^libdbus-1\.so\.3$|^libz\.so\.1$|^libatk-1\.0\.so\.0$|^libatk-bridge-2\.0\.so\.0$'
FLOOR=2.31

failed=0
needed="$(objdump -p "$program" | awk '$1 == "NEEDED" {print $2}')"
for lib in $needed; do
  if ! [[ "$lib" =~ $ALLOWED ]]; then
    echo "check-file: $program needs $lib, which not every desktop has" >&2
    failed=1
  fi
done
versions="$(objdump -T "$program" | grep -o 'GLIBC_[0-9][0-9.]*' | sed 's/GLIBC_//' | sort -uV)"
newest="$(echo "$versions" | tail -1)"
for version in $versions; do
  if [ "$(printf '%s\n%s\n' "$FLOOR" "$version" | sort -V | tail -1)" != "$FLOOR" ]; then
    echo "check-file: $program uses glibc symbols newer than $FLOOR:" >&2
    objdump -T "$program" | grep -E "GLIBC_${version//./\\.}([^0-9.]|$)" >&2 || true
    failed=1
  fi
done
if objdump -h "$program" | grep -q '\.debug_info'; then
  echo "check-file: $program is not stripped" >&2
  failed=1
fi
if [ "$one_skin" -eq 1 ]; then
  skins="$(python3 "$(dirname "$0")/count-skins.py" "$program")"
  if [ "$skins" != 1 ] || [ "$(tail -c 16 "$program" | head -c 8)" != QMSKIN01 ]; then
    echo "check-file: $program holds $skins skin archives; it should hold one, appended (pack-skin)" >&2
    failed=1
  fi
fi
[ "$failed" -eq 0 ] || exit 1
if [ "$quiet" -eq 0 ]; then
  size="$(stat -c %s "$program")"
  echo "check-file: $program: $size bytes ($(awk -v s="$size" 'BEGIN {printf "%.1f", s / 1048576}') MiB), newest glibc symbol $newest, needs: $(echo $needed)"
fi
