#!/bin/bash
# Install click to installer start for a signed installer served by nginx on 127.0.0.1,
# against the download alone + MD5 + signature check (RUNS runs each, medians).
# Usage: bench/install/run.sh   (SIZE_MB=256 RUNS=3 by default; PACE_MBIT=100 serves the
# installer from the bench's own server over a line of that many Mbit/s that all
# connections share, in place of nginx, whose limit_rate holds each connection apart
# and lets a ranged answer's first second go unpaced; DROP_CACHES=1 drops the page
# cache, as root, between the last byte and the verification)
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
# The program's log lines go to standard output; only the figures are kept.
FIGURES='^(run [0-9]|[0-9]+ MiB|digest speeds)'
if [ -n "${PACE_MBIT:-}" ]; then
  LINE_BYTES_PER_SECOND=$((PACE_MBIT * 1000000 / 8)) "$BENCH" "$SIZE_MB" "$RUNS" | grep -E "$FIGURES"
  exit 0
fi
PORT=$(free_port)
start_nginx "$WORK/nginx" "$WORK/www" "$PORT"
wait_for_url "http://127.0.0.1:$PORT/"
"$BENCH" "$SIZE_MB" "$RUNS" "$WORK/www" "http://127.0.0.1:$PORT" | grep -E "$FIGURES"
