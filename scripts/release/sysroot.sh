#!/usr/bin/env bash
# Makes (once per machine) the Debian 11 "bullseye" tree that the release build is
# compiled and linked against: glibc 2.31 headers and libraries, and the -dev packages
# of the desktop libraries Setup may load from the user's system. Prints its path.
#
# Cached in $RELEASE_CACHE/sysroot-<key>, the key a hash of the release and the base
# package list: changing that list makes a new tree (and so new static libraries, which
# live inside it). Packages added later go to EXTRA: they are installed into the
# existing tree once, so that a new desktop library does not rebuild the rest.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
. "$here/common.sh"

SUITE=bullseye
PACKAGES=(
  libc6-dev linux-libc-dev libstdc++-10-dev
  # the desktop libraries Setup links to (shared, the user's own)
  libx11-dev libcairo2-dev libpango1.0-dev libglib2.0-dev libfontconfig1-dev libfreetype6-dev
  libharfbuzz-dev libdbus-1-dev zlib1g-dev
  # what SDL2's own build needs (the X11 extensions' and Wayland's headers)
  libsdl2-dev
  # header-only
  libeasyloggingpp-dev
)
EXTRA=(
  # accessibility: the toolkit's accessibles and their AT-SPI bridge
  libatk1.0-dev libatk-bridge2.0-dev
)

release_tree_done() { release_relative_links "$1"; }
root="$(release_tree "sysroot-$(release_key_of "1 $SUITE ${PACKAGES[*]}")" "$SUITE" --merged-usr -- "${PACKAGES[@]}")"
[ ${#EXTRA[@]} -eq 0 ] || release_tree_add "$root" "${EXTRA[@]}"
echo "$root"
