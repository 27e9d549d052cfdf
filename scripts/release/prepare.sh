#!/usr/bin/env bash
# Makes (once per machine) everything the release build and its portability check
# reuse: the Debian 11 build tree, the static libraries, and the Debian 11, 12 and 13
# desktops. The desktops are made while the libraries build (the one waits on the
# mirror and dpkg, the other on the compiler). Prints how long each part took: on a
# machine that has them all already, nothing is made and each takes no time.
# CI starts it in the background while the developer build and its tests run.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
. "$here/common.sh"
unset LIBRARY_PATH

elapsed() { echo $(($(date +%s) - $1)); }
start=$(date +%s)
pids=()
for suite in bullseye bookworm trixie; do
  ( t=$(date +%s); "$here/desktop-root.sh" "$suite" >/dev/null && echo "prepare: $suite desktop: $(elapsed "$t") s" ) &
  pids+=($!)
done
t=$(date +%s)
sysroot="$("$here/sysroot.sh")"
echo "prepare: build tree: $(elapsed "$t") s"
t=$(date +%s)
JOBS="${JOBS:-2}" "$here/third-party.sh" "$sysroot" >/dev/null
echo "prepare: static libraries: $(elapsed "$t") s"
status=0
for pid in "${pids[@]}"; do wait "$pid" || status=1; done
[ "$status" -eq 0 ] || { echo "prepare: a desktop could not be made" >&2; exit 1; }
echo "prepare: done in $(elapsed "$start") s"
