#!/bin/bash
# Time to the first byte of one download through each kind of proxy setting, against a
# direct download: the program (tests/proxy/proxy_probe, one process per request, as a
# new start of Setup is) and curl with the same settings where curl can have them (curl
# reads no desktop settings and no PAC file). squid on 127.0.0.1 is the proxy, nginx
# serves the file (512 KiB: the body GET of the update service keeps at most 1 MiB) and
# the PAC file. RUNS runs each (5 by default); medians.
# Usage: bench/proxy/run.sh   (BUILD=<build folder with proxy_probe>, default build/)
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/../.." && pwd)
BUILD=${BUILD:-$ROOT/build}
RUNS=${RUNS:-5}
. "$ROOT/bench/bench-lib.sh"
PROBE=${PROBE:-$BUILD/tests/proxy/proxy_probe}
[ -x "$PROBE" ] || cmake --build "$BUILD" -j2 --target proxy_probe >/dev/null

bench_workdir proxy-bench
chmod 0777 "$WORK"
mkdir -p "$WORK/www"
head -c $((512 * 1024)) /dev/urandom > "$WORK/www/setup.bin"
chmod -R a+rX "$WORK/www"
WEB=$(free_port)
start_nginx "$WORK/nginx" "$WORK/www" "$WEB"
URL="http://127.0.0.1:$WEB/setup.bin"
USER=alice
PASS=s3cret
printf '%s:%s\n' "$USER" "$(openssl passwd -1 "$PASS")" > "$WORK/passwd"
printf '%s:%s\n' "$USER" "$PASS" > "$WORK/digest"
chmod 0644 "$WORK/passwd" "$WORK/digest"

# start_squid NAME AUTH_LINES -> prints the port (it runs in a command substitution:
# the pid goes to a file for the cleanup)
start_squid() {
  local name=$1 auth=$2 port dir
  port=$(free_port)
  dir="$WORK/squid-$name"
  mkdir -p "$dir" && chmod 0777 "$dir"
  cat > "$dir/squid.conf" <<CONF
http_port 127.0.0.1:$port
pid_filename $dir/squid.pid
access_log stdio:$dir/access.log squid
cache_log $dir/cache.log
cache_store_log none
cache deny all
cache_mem 8 MB
coredump_dir $dir
shutdown_lifetime 0 seconds
pinger_enable off
netdb_filename none
$auth
CONF
  squid -N -f "$dir/squid.conf" >/dev/null 2>&1 &
  echo $! > "$WORK/squid-$name.pid"
  for _ in $(seq 1 100); do
    (exec 3<>/dev/tcp/127.0.0.1/$port) 2>/dev/null && break
    sleep 0.1
  done
  echo "$port"
}
cleanup_squids() { for f in "$WORK"/squid-*.pid; do [ -f "$f" ] && kill "$(cat "$f")" 2>/dev/null || true; done; }
trap 'cleanup_squids; bench_cleanup 2>/dev/null || true' EXIT

P_NONE=$(start_squid none "http_access allow all")
P_BASIC=$(start_squid basic "auth_param basic program /usr/lib/squid/basic_ncsa_auth $WORK/passwd
acl authed proxy_auth REQUIRED
http_access allow authed
http_access deny all")
P_DIGEST=$(start_squid digest "auth_param digest program /usr/lib/squid/digest_file_auth $WORK/digest
auth_param digest realm bench
acl authed proxy_auth REQUIRED
http_access allow authed
http_access deny all")
P_NTLM=$(start_squid ntlm "auth_param ntlm program /usr/lib/squid/ntlm_fake_auth
acl authed proxy_auth REQUIRED
http_access allow authed
http_access deny all")
cat > "$WORK/www/proxy.pac" <<PAC
function FindProxyForURL(url, host) { return "PROXY 127.0.0.1:$P_NONE; DIRECT"; }
PAC

median() { sort -n | awk '{a[NR]=$1} END {if (NR == 0) print "-"; else if (NR % 2) print a[(NR+1)/2]; else printf "%.2f\n", (a[NR/2]+a[NR/2+1])/2}'; }

# probe_case HOME_SETUP DESKTOP ENV... : RUNS probes; prints "outcome ttfb_median lookup_median"
probe_case() {
  local setup=$1 desktop=$2; shift 2
  local home="$WORK/home" out ok=0 ttfb=() lookup=()
  for _ in $(seq 1 "$RUNS"); do
    rm -rf "$home" && mkdir -p "$home/config"
    $setup "$home"
    out=$(env -i PATH="$PATH" HOME="$home" XDG_CONFIG_HOME="$home/config" SETUP_SETTINGS_DIR="$home/settings" \
      GSETTINGS_BACKEND=keyfile XDG_CURRENT_DESKTOP="$desktop" "$@" dbus-run-session -- "$PROBE" "$URL" 2>/dev/null)
    grep -q "code=0 status=200 body=524288" <<< "$out" && ok=$((ok + 1))
    ttfb+=("$(sed -n 's/.*ttfb_ms=\([0-9.]*\).*/\1/p' <<< "$out")")
    lookup+=("$(sed -n 's/.*lookup_ms=\([0-9.]*\).*/\1/p' <<< "$out")")
  done
  echo "$ok/$RUNS $(printf '%s\n' "${ttfb[@]}" | median) $(printf '%s\n' "${lookup[@]}" | median)"
}

# curl_case ARGS... : median time to the first byte in ms
curl_case() {
  local t=()
  for _ in $(seq 1 "$RUNS"); do
    t+=("$(env -i PATH="$PATH" "$@" -s -o /dev/null -w '%{time_starttransfer}' "$URL" | awk '{printf "%.2f", $1 * 1000}')")
  done
  printf '%s\n' "${t[@]}" | median
}

nothing() { :; }
gnome_manual() {
  mkdir -p "$1/config/glib-2.0/settings"
  printf "[system/proxy]\nmode='manual'\nignore-hosts=@as []\n\n[system/proxy/http]\nhost='127.0.0.1'\nport=%s\n" "$P_NONE" \
    > "$1/config/glib-2.0/settings/keyfile"
}
gnome_pac() {
  mkdir -p "$1/config/glib-2.0/settings"
  printf "[system/proxy]\nmode='auto'\nautoconfig-url='http://127.0.0.1:%s/proxy.pac'\nignore-hosts=@as []\n" "$WEB" \
    > "$1/config/glib-2.0/settings/keyfile"
}
kde_manual() { printf "[Proxy Settings]\nProxyType=1\nhttpProxy=http://127.0.0.1 %s\n" "$P_NONE" > "$1/config/kioslaverc"; }

printf '| %-12s | %-8s | %-14s | %-12s | %-14s |\n' "proxy kind" "outcome" "Setup TTFB ms" "lookup ms" "curl TTFB ms"
printf '|%s|%s|%s|%s|%s|\n' "--------------" "----------" "----------------" "--------------" "----------------"
row() { # name, probe result, curl result
  read -r outcome ttfb lookup <<< "$2"
  printf '| %-12s | %-8s | %-14s | %-12s | %-14s |\n' "$1" "$outcome" "$ttfb" "$lookup" "$3"
}
row "none"        "$(probe_case nothing "")"                                   "$(curl_case curl)"
row "env"         "$(probe_case nothing "" http_proxy=http://127.0.0.1:$P_NONE)" "$(curl_case http_proxy=http://127.0.0.1:$P_NONE curl)"
row "GNOME manual" "$(probe_case gnome_manual GNOME)"                          "$(curl_case curl -x http://127.0.0.1:$P_NONE)"
row "PAC"         "$(probe_case gnome_pac GNOME)"                              "n/a (no PAC)"
row "KDE"         "$(probe_case kde_manual KDE)"                               "$(curl_case curl -x http://127.0.0.1:$P_NONE)"
row "Basic"       "$(probe_case nothing "" http_proxy=http://$USER:$PASS@127.0.0.1:$P_BASIC)" \
                  "$(curl_case curl -x http://127.0.0.1:$P_BASIC --proxy-anyauth -U $USER:$PASS)"
row "Digest"      "$(probe_case nothing "" http_proxy=http://$USER:$PASS@127.0.0.1:$P_DIGEST)" \
                  "$(curl_case curl -x http://127.0.0.1:$P_DIGEST --proxy-anyauth -U $USER:$PASS)"
row "NTLM"        "$(probe_case nothing "" http_proxy=http://$USER:$PASS@127.0.0.1:$P_NTLM)" \
                  "$(curl_case curl -x http://127.0.0.1:$P_NTLM --proxy-anyauth -U $USER:$PASS)"
