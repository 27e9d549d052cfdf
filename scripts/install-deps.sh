#!/usr/bin/env bash
# Installs every Debian package the build, the tests, the demo and the benchmarks need.
# Idempotent and quiet: when everything is present it only checks and returns.
set -euo pipefail

PACKAGES=(
  # toolchain
  build-essential cmake pkg-config git zip unzip ccache clang-format
  # the release build and its portability check (Debian trees made with debootstrap;
  # SQLite's source generator is a Tcl script)
  debootstrap dpkg-dev tcl
  # libraries
  libcurl4-openssl-dev libssl-dev libtinyxml2-dev libjsoncpp-dev libeasyloggingpp-dev
  libzip-dev libsqlite3-dev libsdl2-dev libx11-dev libcairo2-dev libpango1.0-dev libdbus-1-dev
  libglib2.0-dev
  # what screen readers read: ATK and its AT-SPI bridge
  libatk1.0-dev libatk-bridge2.0-dev
  # tests
  libgtest-dev libgmock-dev libcpp-httplib-dev xvfb xauth xdotool osslsigncode openssl dbus-daemon dbus-bin
  # the screen-reader tests: the AT-SPI bus and Debian's pyatspi (run by /usr/bin/python3)
  at-spi2-core python3-pyatspi
  # the desktop's proxy: squid and its login helpers, GIO's networking modules with their
  # PAC runner, the GNOME proxy schemas, gsettings
  squid glib-networking libproxy1-plugin-webkit gsettings-desktop-schemas libglib2.0-bin
  # the real-window tests under a window manager (openbox; xprop reads the window state)
  openbox x11-utils
  clang lld libclang-rt-14-dev
  # opens the minidumps of the crash tests
  lldb
  # fonts that cover the twenty wizard languages (Latin, Cyrillic, Greek, Arabic, Devanagari, Thai, CJK)
  fonts-dejavu-core fonts-noto-core fonts-noto-cjk
  # desktop helpers the program calls when present
  zenity xdg-utils
  # a Wayland-only session for the end-to-end tests
  weston
  # benchmarks
  nginx-light aria2 axel curl time
  # the demo: screenshots of the virtual display
  imagemagick
)

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "install-deps: installing ${missing[*]}"
SUDO=""
[ "$(id -u)" -ne 0 ] && SUDO="sudo"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
