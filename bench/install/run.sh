#!/bin/bash
# Install click to installer start for a signed installer served by nginx on 127.0.0.1,
# against the download alone + MD5 + signature check (RUNS runs each, medians).
# Usage: bench/install/run.sh   (SIZE_MB=256 RUNS=3 by default; PACE_MBIT=100 paces the
# line: each of the engine's 4 connections gets a quarter of it; DROP_CACHES=1 drops the
# page cache, as root, between the last byte and the verification)
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/../.." && pwd)
BUILD=${BUILD:-$ROOT/build-bench}
SIZE_MB=${SIZE_MB:-256}
RUNS=${RUNS:-3}
. "$ROOT/bench/bench-lib.sh"

# BENCH=<built install_bench> skips the build.
if [ -z "${BENCH:-}" ]; then
  # The bench needs the test support pieces; another bench may have switched them off in
  # the same build folder.
  cmake -S "$ROOT" -B "$BUILD" -DCMAKE_BUILD_TYPE=Release -DSETUP_BENCH=ON -DSETUP_TESTS=ON >/dev/null
  cmake --build "$BUILD" -j2 --target install_bench >/dev/null
  BENCH=$(find "$BUILD" -name install_bench -type f -perm -u+x | head -1)
  [ -n "$BENCH" ] || { echo "install_bench was not built" >&2; exit 1; }
fi

bench_workdir install-bench
PORT=$(free_port)
LINES=""
if [ -n "${PACE_MBIT:-}" ]; then
  LINES="    limit_rate $((PACE_MBIT * 1000000 / 8 / 4));"
fi
start_nginx "$WORK/nginx" "$WORK/www" "$PORT" "" "$LINES"
wait_for_url "http://127.0.0.1:$PORT/"
# The program's log lines go to standard output; only the figures are kept.
"$BENCH" "$SIZE_MB" "$RUNS" "$WORK/www" "http://127.0.0.1:$PORT" | grep -E '^(run [0-9]|[0-9]+ MiB|digest speeds)'
