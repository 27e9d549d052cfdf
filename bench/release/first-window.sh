#!/usr/bin/env bash
# Process start to the wizard's first window, the developer build's Setup beside the
# release one (make release), each packed with the demo skin and started RUNS times
# (default 11) on a virtual display against the demo services; medians.
#   bench/release/first-window.sh [BUILD_DIR [RELEASE_DIR]]
set -euo pipefail
ROOT="$(cd "$(dirname "$0")/../.." && pwd)"
BUILD_DIR="$(cd "${1:-$ROOT/build}" && pwd)"
RELEASE_DIR="$(cd "${2:-$ROOT/build-release}" && pwd)"
RUNS="${RUNS:-11}"
cd "$ROOT"
. demo/demo-lib.sh
demo_tools
DEMO="$(mktemp -d /tmp/setup-first-window.XXXXXX)"
trap 'demo_stop; rm -rf "$DEMO"' EXIT
demo_make_pki
demo_start_services
demo_make_installer 1
demo_env
demo_xvfb

# first_window PROGRAM: milliseconds from start to the visible window, RUNS times.
first_window() {
  local program="$1" i start wid times=()
  SETUP="$program"
  demo_pack_setup
  for i in $(seq 1 "$RUNS"); do
    rm -rf "$DEMO/home" "$DEMO/settings"
    demo_env
    start=$(date +%s%N)
    env "${RUN_ENV[@]}" "$APP" > /dev/null 2>&1 &
    local pid=$!
    wid=""
    local limit=$(($(date +%s) + 60))
    until [ -n "$wid" ]; do
      wid="$(xdotool search --onlyvisible --name '^Quillmarch Notes$' 2>/dev/null | head -n1 || true)"
      [ -n "$wid" ] || sleep 0.005
      if [ -z "$wid" ] && [ "$(date +%s)" -ge "$limit" ]; then
        demo_thread_dump "$pid" >&2
        echo "first-window: no window within 60 s (run $i of $program)" >&2
        exit 1
      fi
    done
    times+=($((($(date +%s%N) - start) / 1000000)))
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
    pkill -f "$DEMO/app/" 2>/dev/null || true
  done
  printf '%s\n' "${times[@]}" | sort -n | awk '{a[NR] = $1} END {printf "median %d ms, min %d ms, max %d ms", a[int((NR + 1) / 2)], a[1], a[NR]}'
}

echo "developer build ($BUILD_DIR/src/Common/Setup): $(first_window "$BUILD_DIR/src/Common/Setup")"
echo "release build ($RELEASE_DIR/Setup):            $(first_window "$RELEASE_DIR/Setup")"
