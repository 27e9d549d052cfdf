#!/bin/bash
# Install click to installer start for a signed installer served by nginx on 127.0.0.1,
# against the download alone + MD5 + signature check (RUNS runs each, medians).
# Usage: bench/install/run.sh   (SIZE_MB=256 RUNS=3 by default)
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/../.." && pwd)
BUILD=${BUILD:-$ROOT/build-bench}
SIZE_MB=${SIZE_MB:-256}
RUNS=${RUNS:-3}

# BENCH=<built install_bench> skips the build.
if [ -z "${BENCH:-}" ]; then
  cmake -S "$ROOT" -B "$BUILD" -DCMAKE_BUILD_TYPE=Release -DSETUP_BENCH=ON >/dev/null
  cmake --build "$BUILD" -j2 --target install_bench >/dev/null
  BENCH=$(find "$BUILD" -name install_bench -type f -perm -u+x | head -1)
fi

mkdir -p "$BUILD"
WORK=$(mktemp -d "$BUILD/install-bench.XXXXXX")
NGINX_PID=""
cleanup() {
  [ -n "$NGINX_PID" ] && kill "$NGINX_PID" 2>/dev/null || true
  rm -rf "$WORK"
}
trap cleanup EXIT
mkdir -p "$WORK/www" "$WORK/nginx"
# nginx's workers drop root rights: the served file must be readable by anyone.
chmod 755 "$WORK" "$WORK/www"
PORT=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
cat > "$WORK/nginx/nginx.conf" <<CONF
daemon off;
worker_processes 2;
pid $WORK/nginx/nginx.pid;
error_log $WORK/nginx/error.log;
events { worker_connections 256; }
http {
  access_log off;
  sendfile on;
  tcp_nopush on;
  client_body_temp_path $WORK/nginx/body;
  proxy_temp_path $WORK/nginx/proxy;
  fastcgi_temp_path $WORK/nginx/fastcgi;
  uwsgi_temp_path $WORK/nginx/uwsgi;
  scgi_temp_path $WORK/nginx/scgi;
  server {
    listen 127.0.0.1:$PORT;
    root $WORK/www;
  }
}
CONF
nginx -p "$WORK/nginx" -c "$WORK/nginx/nginx.conf" &
NGINX_PID=$!
sleep 0.5
# The program's log lines go to standard output; only the figures are kept.
"$BENCH" "$SIZE_MB" "$RUNS" "$WORK/www" "http://127.0.0.1:$PORT" | grep -E '^(run [0-9]|[0-9]+ MiB)'
