#!/usr/bin/env bash
# Makes (once per machine) a fresh desktop of one Debian release for the portability
# check: the base system and only what every desktop has, GTK 3's runtime, a font,
# D-Bus, zenity, the certificate store and EGL; nothing of ours, no -dev package. Prints
# its path. Runs are made on an overlay of it, so the tree itself stays as made.
#
#   desktop-root.sh bullseye|bookworm|trixie
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
. "$here/common.sh"

suite="$1"
# Mesa's EGL and drivers, which every Wayland desktop has (its compositor draws with
# them, and SDL's Wayland windows need EGL): Debian 11's and 12's GTK brings them, 13's no more.
egl=()
case "$suite" in
bullseye | bookworm) gtk=libgtk-3-0 ;;
trixie) gtk=libgtk-3-0t64 egl=(libegl1 libegl-mesa0 libgl1-mesa-dri) ;;
*) echo "release: no desktop baseline for '$suite'" >&2; exit 2 ;;
esac
# dbus-x11: the session bus GTK's settings service needs (debootstrap installs no
# package that only provides it unless named); a desktop has it or dbus-user-session.
PACKAGES=("$gtk" fonts-dejavu-core dbus dbus-x11 zenity ca-certificates "${egl[@]}")

release_tree "desktop-$suite-$(release_key_of "1 $suite ${PACKAGES[*]}")" "$suite" -- "${PACKAGES[@]}"
