#!/usr/bin/env bash
# Makes (once per machine) everything the release build and its portability check
# reuse: the Debian 11 build tree, the static libraries, and the Debian 11, 12 and 13
# desktops. The desktops are made while the libraries build (the one waits on the
# mirror and dpkg, the other on the compiler). Prints how long each part took: on a
# machine that has them all already, nothing is made and each takes no time.
# CI starts it in the background while the developer build and its tests run.
#
# Exits 0 when all is made; RELEASE_FETCH_FAILED when the Debian mirror did not serve
# what a part needed at two tries (the mirror's failure; the other parts are still
# made); 1 when a part failed otherwise.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
. "$here/common.sh"
unset LIBRARY_PATH

elapsed() { echo $(($(date +%s) - $1)); }
# part NAME COMMAND...: runs one part (its output is the command's), says on standard
# error how long it took and how it ended, and ends as it did.
part() {
  local name="$1" t status=0
  shift
  t=$(date +%s)
  "$@" || status=$?
  case "$status" in
  0) echo "prepare: $name: $(elapsed "$t") s" >&2 ;;
  "$RELEASE_FETCH_FAILED") echo "prepare: $name: not made, the Debian mirror did not serve it ($(elapsed "$t") s)" >&2 ;;
  *) echo "prepare: $name: FAILED with status $status ($(elapsed "$t") s)" >&2 ;;
  esac
  return "$status"
}

start=$(date +%s)
pids=()
for suite in bullseye bookworm trixie; do
  part "$suite desktop" "$here/desktop-root.sh" "$suite" >/dev/null &
  pids+=($!)
done
statuses=()
if sysroot="$(part "build tree" "$here/sysroot.sh")"; then
  status=0
  JOBS="${JOBS:-2}" part "static libraries" "$here/third-party.sh" "$sysroot" >/dev/null || status=$?
  statuses+=("$status")
else
  statuses+=("$?")
fi
for pid in "${pids[@]}"; do
  status=0
  wait "$pid" || status=$?
  statuses+=("$status")
done

result=0
for status in "${statuses[@]}"; do
  if [ "$status" -ne 0 ] && [ "$status" -ne "$RELEASE_FETCH_FAILED" ]; then
    result=1
  elif [ "$status" -eq "$RELEASE_FETCH_FAILED" ] && [ "$result" -eq 0 ]; then
    result="$RELEASE_FETCH_FAILED"
  fi
done
case "$result" in
0) echo "prepare: done in $(elapsed "$start") s" ;;
"$RELEASE_FETCH_FAILED") echo "prepare: not done after $(elapsed "$start") s: the Debian mirror did not serve what a part needed" >&2 ;;
*) echo "prepare: FAILED after $(elapsed "$start") s" >&2 ;;
esac
exit "$result"
