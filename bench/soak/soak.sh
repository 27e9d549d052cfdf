#!/usr/bin/env bash
# Soak: runs of the demo download, each killed with kill -9 at a random moment and
# restarted until the product is installed; every result compared byte for byte.
#   bench/soak/soak.sh [runs=50] [build folder=build]
# Prints one line per run and a total: runs, kills, byte-identical results, and the
# bytes fetched again after the kills (beyond what was still missing).
set -euo pipefail
RUNS="${1:-50}"
ROOT="$(cd "$(dirname "$0")/../.." && pwd)"
BUILD_DIR="$(cd "${2:-$ROOT/build}" && pwd)"
cd "$ROOT"
. demo/demo-lib.sh
demo_tools
unset DISPLAY WAYLAND_DISPLAY

total_kills=0 identical=0 refetched=0
for run in $(seq 1 "$RUNS"); do
  DEMO="$(mktemp -d "${TMPDIR:-/tmp}/setup-soak.XXXXXX")"
  AUTORUN=1
  demo_start_services --rate 2048
  demo_make_pki
  demo_make_installer 16
  demo_pack_setup
  demo_env
  kills=0 again=0 done=""
  while [ -z "$done" ]; do
    before="$(demo_served_bytes)"
    env "${RUN_ENV[@]}" "$APP" > "$DEMO/setup-stdout-$kills.log" 2>&1 &
    pid=$!
    # Kill at a random moment of the expected download time (about 8 s), at most 4 times.
    if [ "$kills" -lt 4 ]; then sleep "$(awk -v r="$RANDOM" 'BEGIN { printf "%.1f", 0.5 + r % 80 / 10 }')"; fi
    folder="$(demo_logs | sed -n 's/.*\/DIR="\([^"]*\)".*/\1/p' | tail -n1)"
    if [ "$kills" -lt 4 ] && kill -0 "$pid" 2>/dev/null && ! [ -f "${folder%/}/QuillmarchNotes" ]; then
      kill -9 "$pid"; pkill -9 -f "$DEMO/app/" 2>/dev/null || true; wait "$pid" 2>/dev/null || true
      kills=$((kills + 1))
      missing_after=$((SIZE - $(demo_served_bytes)))
      [ "$missing_after" -lt 0 ] && missing_after=0
      continue
    fi
    for _ in $(seq 1 240); do
      folder="$(demo_logs | sed -n 's/.*\/DIR="\([^"]*\)".*/\1/p' | tail -n1)"
      [ -n "$folder" ] && [ -f "${folder%/}/QuillmarchNotes" ] && cmp -s "${folder%/}/QuillmarchNotes" "$DEMO/product.bin" && { done=1; break; }
      sleep 0.5
    done
    [ -n "$done" ] || done=failed
  done
  served="$(demo_served_bytes)"
  extra=$((served - SIZE))
  [ "$extra" -lt 0 ] && extra=0
  result="different"
  [ "$done" = 1 ] && { result="identical"; identical=$((identical + 1)); }
  total_kills=$((total_kills + kills)) refetched=$((refetched + extra))
  printf 'run %2d: %d kills, %s, %d bytes fetched beyond the file size\n' "$run" "$kills" "$result" "$extra"
  demo_stop
  [ -n "${folder:-}" ] && rm -rf "${folder%/}"
  rm -rf "$DEMO"
done
printf 'soak: %d runs, %d kills, %d of %d byte-identical, %d bytes fetched again after kills\n' \
  "$RUNS" "$total_kills" "$identical" "$RUNS" "$refetched"
