# Shared pieces of the benchmark scripts (sourced): a free port on 127.0.0.1, an nginx
# serving one folder, run from a scratch folder of its own, and the engine's
# behaviour_server.

# A TCP port on 127.0.0.1 that nothing listens on now.
free_port() {
  python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'
}

# start_nginx DIR ROOT PORT [LISTEN_OPTIONS] [SERVER_LINES]
# nginx in the foreground (config, pid, logs and temp folders in DIR) serving ROOT on
# 127.0.0.1:PORT; LISTEN_OPTIONS go on the listen line ("ssl http2"), SERVER_LINES into
# the server block. Sets NGINX_PID; the caller stops it. nginx's workers drop root
# rights, so ROOT and the files in it must be readable by anyone.
start_nginx() {
  local dir=$1 root=$2 port=$3 listen_options=${4:-} server_lines=${5:-}
  mkdir -p "$dir"
  cat > "$dir/nginx.conf" <<CONF
daemon off;
worker_processes 2;
pid $dir/nginx.pid;
error_log $dir/error.log;
events { worker_connections 256; }
http {
  access_log off;
  sendfile on;
  tcp_nopush on;
  client_body_temp_path $dir/body;
  proxy_temp_path $dir/proxy;
  fastcgi_temp_path $dir/fastcgi;
  uwsgi_temp_path $dir/uwsgi;
  scgi_temp_path $dir/scgi;
  server {
    listen 127.0.0.1:$port $listen_options;
    root $root;
$server_lines
  }
}
CONF
  nginx -p "$dir" -c "$dir/nginx.conf" &
  NGINX_PID=$!
}

# wait_for_url URL [CURL_OPTIONS...]: waits up to 5 s for an HTTP answer to a HEAD of
# URL (any status); fails with a message when none comes.
wait_for_url() {
  local url=$1
  shift
  for _ in $(seq 50); do
    [ "$(curl -s -o /dev/null -w '%{http_code}' -I "$@" "$url")" != 000 ] && return 0
    sleep 0.1
  done
  echo "nothing answers $url" >&2
  return 1
}

# start_behaviour_server SERVER FILE SLOW_FILE PORT_FILE: bench/engine's behaviour_server
# serving FILE and SLOW_FILE until this shell ends (its standard input is held open on
# descriptor 3). Sets BEHAVIOUR_PORT and BEHAVIOUR_PID.
start_behaviour_server() {
  local server=$1 file=$2 slow_file=$3 port_file=$4
  exec 3> >("$server" "$file" "$slow_file" > "$port_file")
  BEHAVIOUR_PID=$!
  for _ in $(seq 100); do [ -s "$port_file" ] && break; sleep 0.1; done
  BEHAVIOUR_PORT=$(cat "$port_file")
  [ -n "$BEHAVIOUR_PORT" ] || { echo "behaviour_server did not start" >&2; return 1; }
}

# bench_workdir NAME: a scratch folder WORK under $TMPDIR (/tmp when unset) with www/
# (readable by nginx's workers), out/ and home/, which becomes HOME: nothing a tool
# keeps in the user's folder (aria2's, curl's settings) leaks into or out of a run. On
# exit the servers started through this file are stopped and the folder is removed.
bench_workdir() {
  mkdir -p "$BUILD"
  WORK=$(mktemp -d "${TMPDIR:-/tmp}/$1.XXXXXX")
  NGINX_PID=""
  BEHAVIOUR_PID=""
  trap bench_cleanup EXIT
  mkdir -p "$WORK/www" "$WORK/out" "$WORK/home"
  chmod 755 "$WORK" "$WORK/www"
  export HOME="$WORK/home"
}
bench_cleanup() {
  [ -n "$NGINX_PID" ] && kill "$NGINX_PID" 2>/dev/null || true
  [ -n "$BEHAVIOUR_PID" ] && kill "$BEHAVIOUR_PID" 2>/dev/null || true
  rm -rf "$WORK"
}

# build_engine_bench: a Release build of engine_bench and behaviour_server in $BUILD
# (one set of options for every engine script, so switching scripts rebuilds nothing);
# sets BENCH and SERVER.
# ENGINE_BENCH=path runs another build's engine_bench (the release build's:
# cmake --build build-release --target engine_bench).
build_engine_bench() {
  cmake -S "$ROOT" -B "$BUILD" -DCMAKE_BUILD_TYPE=Release -DSETUP_TESTS=OFF -DSETUP_BENCH=ON >/dev/null
  cmake --build "$BUILD" -j2 --target engine_bench behaviour_server >/dev/null
  BENCH=${ENGINE_BENCH:-$(find "$BUILD" -name engine_bench -type f -perm -u+x | head -1)}
  SERVER=$(find "$BUILD" -name behaviour_server -type f -perm -u+x | head -1)
}
