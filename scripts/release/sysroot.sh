#!/usr/bin/env bash
# Makes (once per machine) the Debian 11 "bullseye" tree that the release build is
# compiled and linked against: glibc 2.31 headers and libraries, and the -dev packages
# of the desktop libraries Setup may load from the user's system. Prints its path.
#
# Cached in $RELEASE_CACHE/sysroot-<key>, the key a hash of the release and the package
# list: changing the list makes a new tree; nothing else does.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
. "$here/common.sh"

SUITE=bullseye
PACKAGES=(
  libc6-dev linux-libc-dev libstdc++-10-dev
  # the desktop libraries Setup links to (shared, the user's own)
  libx11-dev libcairo2-dev libpango1.0-dev libglib2.0-dev libfontconfig1-dev libfreetype6-dev
  libharfbuzz-dev libdbus-1-dev zlib1g-dev libatk1.0-dev libatk-bridge2.0-dev
  # static archives that Debian 11 ships, built against its glibc
  libsqlite3-dev libsdl2-dev
  # header-only
  libeasyloggingpp-dev
)

release_tree_done() { release_relative_links "$1"; }
release_tree "sysroot-$(release_key_of "1 $SUITE ${PACKAGES[*]}")" "$SUITE" --merged-usr -- "${PACKAGES[@]}"
