#!/usr/bin/env bash
# The release Setup on fresh desktops of Debian 11, 12 and 13 (the oldest glibc it is
# built for, the build machine's release, the newest): in each, the packed program
#   - runs automatic mode against the demo services on 127.0.0.1 to the installed
#     sample product (the installer served over http),
#   - does the same with the installer served over https by nginx, with a certificate
#     made here whose root is added with that release's own update-ca-certificates,
#   - draws its first window on a virtual display (a screenshot that is not blank),
#   - draws it on a Wayland-only session (weston with a seat on a virtual display, no
#     X11 for the client); without a GL driver and on a compositor without a seat it
#     says in the log that it cannot draw there and ends instead of living on unseen,
#   - says "certificate not trusted" (the failure view's cause) within a minute when the
#     https server's root is one the desktop does not trust,
#   - names the folder that cannot be written in its box when the home is read-only,
#     and writes its log to the fallback ($XDG_RUNTIME_DIR).
# Before that, the file itself: the libraries it needs, its glibc symbols, its size, the
# one skin it carries and its type under Debian 11's MIME data.
#
#   scripts/check-portable.sh RELEASE_DIR BUILD_DIR
# RELEASE_DIR: make release's folder; BUILD_DIR: the developer build (demo services).
# Needs root (debootstrap, chroot, mounts). The desktops are made once per machine
# (scripts/release/desktop-root.sh); each run uses a throw-away overlay of them.
# Nothing is skipped: what cannot be done fails the check.
set -euo pipefail
ROOT="$(cd "$(dirname "$0")/.." && pwd)"
RELEASE_DIR="$(cd "$1" && pwd)"
BUILD_DIR="$(cd "$2" && pwd)"
cd "$ROOT"
. scripts/release/common.sh
. demo/demo-lib.sh
# PORTABLE_SUITES, PORTABLE_CASES: some of them only (a quicker look while working on one).
read -r -a SUITES <<< "${PORTABLE_SUITES:-bullseye bookworm trixie}"

say() { echo "check-portable: $*"; }
fail() {
  echo "check-portable: FAILED: $*" >&2
  exit 1
}
[ "$(id -u)" -eq 0 ] || fail "needs root (debootstrap, chroot, mounts)"
command -v debootstrap >/dev/null || fail "debootstrap is missing (scripts/install-deps.sh installs it)"
for tool in nginx Xvfb xdotool import convert compare openssl gio weston; do
  command -v "$tool" >/dev/null || fail "$tool is missing (scripts/install-deps.sh installs it)"
done

# The file itself.
scripts/release/check-file.sh --one-skin "$RELEASE_DIR/Setup" || fail "the release Setup is not portable"
cmake --build "$RELEASE_DIR" --target sample_installer >/dev/null || fail "cannot build the release sample installer"
# Its type as the oldest desktop's file managers see it (GIO with Debian 11's MIME data):
# a program, not a shared library, or a double click does not start it.
bullseye_root="$(scripts/release/desktop-root.sh bullseye)" || fail "cannot make the bullseye desktop"
type="$(XDG_DATA_HOME=/nonexistent XDG_DATA_DIRS="$bullseye_root/usr/share" \
  gio info -a standard::content-type "$RELEASE_DIR/Setup" | sed -n 's/.*standard::content-type: //p')"
[ "$type" = application/x-executable ] || fail "Debian 11's file managers take the release Setup for $type"
say "file type under Debian 11's MIME data: $type"

SETUP="$RELEASE_DIR/Setup"
PACK="$RELEASE_DIR/pack-skin"
SIGN="$RELEASE_DIR/sign-file"
SAMPLE="$RELEASE_DIR/tests/sample_installer"
SERVICES="$BUILD_DIR/demo/demo-services"
# The reply key is made and used on this machine (by the demo services), not on the desktops.
SIGN_REPLY="$BUILD_DIR/tools/sign-reply/sign-reply"
for tool in "$SETUP" "$PACK" "$SIGN" "$SAMPLE" "$SERVICES" "$SIGN_REPLY"; do
  [ -x "$tool" ] || fail "$tool is missing (make release, make build)"
done

# Every mount and process of the current run, undone on any exit.
MOUNTS=()
DEMO=""
RUN=""
cleanup() {
  local i
  [ -n "$DEMO" ] && demo_stop
  for ((i = ${#MOUNTS[@]} - 1; i >= 0; i--)); do
    umount "${MOUNTS[i]}" 2>/dev/null || umount -l "${MOUNTS[i]}" 2>/dev/null || true
  done
  MOUNTS=()
  [ -n "$RUN" ] && rm -rf "$RUN"
  [ -n "$DEMO" ] && rm -rf "$DEMO"
  RUN=""
  DEMO=""
}
finish() {
  local status=$?
  if [ "$status" -ne 0 ] && [ -n "$DEMO" ]; then
    echo "---- Setup's log (last lines)"
    demo_logs | tail -n 40
  fi
  cleanup
  exit "$status"
}
trap finish EXIT
trap "exit 143" INT TERM

bind() {  # bind FROM TO: a bind mount, undone by cleanup
  mkdir -p "$2"
  mount --bind "$1" "$2"
  MOUNTS+=("$2")
}

# open_desktop SUITE: a throw-away overlay of that desktop in $RUN/root (DESK), with
# /proc, /dev, /sys, the X sockets and the demo folder (same path inside) mounted.
open_desktop() {
  local base
  base="$(scripts/release/desktop-root.sh "$1")" || fail "cannot make the $1 desktop"
  RUN="$(mktemp -d /tmp/setup-portable.XXXXXX)"
  mkdir -p "$RUN/upper" "$RUN/work" "$RUN/root"
  mount -t overlay overlay -o "lowerdir=$base,upperdir=$RUN/upper,workdir=$RUN/work" "$RUN/root"
  MOUNTS+=("$RUN/root")
  DESK="$RUN/root"
  bind /proc "$DESK/proc"
  bind /dev "$DESK/dev"
  bind /dev/pts "$DESK/dev/pts"
  bind /dev/shm "$DESK/dev/shm"
  bind /sys "$DESK/sys"
  mkdir -p /tmp/.X11-unix
  bind /tmp/.X11-unix "$DESK/tmp/.X11-unix"
  DEMO="$(mktemp -d /tmp/setup-portable-demo.XXXXXX)"
  chmod 755 "$DEMO"
  bind "$DEMO" "$DESK$DEMO"
}

# run_in_desktop [VAR=value...]: the packed Setup inside the desktop, in the background,
# with a session bus of that desktop's own, as a logged-in user has.
run_in_desktop() {
  local bus="unix:path=$DEMO/run/session-bus"
  chroot "$DESK" dbus-daemon --session --fork --address="$bus" --print-pid > "$DEMO/session-bus.pid" ||
    fail "$SUITE: no session bus"
  DEMO_PIDS+=("$(cat "$DEMO/session-bus.pid")")
  chroot "$DESK" /usr/bin/env -i PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
    LANG=C.UTF-8 DBUS_SESSION_BUS_ADDRESS="$bus" "${RUN_ENV[@]}" "$@" "$APP" > "$DEMO/setup-stdout.log" 2>&1 &
  SETUP_PID=$!
  DEMO_PIDS+=($SETUP_PID)
}

# wait_installed SECONDS: the product lies installed inside the desktop, byte for byte.
wait_installed() {
  local limit=$(($(date +%s) + $1)) folder
  while [ "$(date +%s)" -lt "$limit" ]; do
    folder="$(demo_logs | sed -n 's/.*\/DIR="\([^"]*\)".*/\1/p' | tail -n1)"
    if [ -n "$folder" ] && cmp -s "$DESK${folder%/}/QuillmarchNotes" "$DEMO/product.bin"; then return 0; fi
    sleep 0.5
  done
  return 1
}

# https_files [untrusted]: nginx serves the demo's files over TLS with a certificate made
# here; its root goes into the desktop's store with that release's own tool (untrusted:
# it does not). Sets FILES_BASE.
https_files() {
  local tls="$DEMO/tls" port
  mkdir -p "$tls"
  openssl req -x509 -newkey rsa:2048 -nodes -keyout "$tls/ca.key" -out "$tls/ca.pem" -days 2 \
    -subj "/CN=Setup Portability Check Root" -addext "basicConstraints=critical,CA:TRUE" \
    -addext "keyUsage=critical,keyCertSign" 2>/dev/null
  openssl req -newkey rsa:2048 -nodes -keyout "$tls/server.key" -out "$tls/server.csr" -subj "/CN=127.0.0.1" 2>/dev/null
  printf 'subjectAltName=IP:127.0.0.1\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n' > "$tls/server.ext"
  openssl x509 -req -in "$tls/server.csr" -CA "$tls/ca.pem" -CAkey "$tls/ca.key" -CAcreateserial -days 2 \
    -extfile "$tls/server.ext" -out "$tls/server.pem" 2>/dev/null
  port="$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')"
  cat > "$tls/nginx.conf" <<CONF
user root root;
worker_processes 1;
pid $tls/nginx.pid;
error_log $tls/error.log;
events { worker_connections 64; }
http {
  access_log $tls/access.log;
  client_body_temp_path $tls/body;
  proxy_temp_path $tls/proxy;
  fastcgi_temp_path $tls/fastcgi;
  uwsgi_temp_path $tls/uwsgi;
  scgi_temp_path $tls/scgi;
  server {
    listen 127.0.0.1:$port ssl;
    ssl_certificate $tls/server.pem;
    ssl_certificate_key $tls/server.key;
    location /files/ { alias $DEMO/files/; }
  }
}
CONF
  nginx -c "$tls/nginx.conf" -g 'daemon off;' &
  DEMO_PIDS+=($!)
  local _
  for _ in $(seq 1 50); do
    curl -sf --cacert "$tls/ca.pem" -o /dev/null "https://127.0.0.1:$port/files/download/QuillmarchNotes_setup.exe" && break
    sleep 0.1
  done
  FILES_BASE="https://127.0.0.1:$port"
  [ "${1:-}" = untrusted ] && return 0
  cp "$tls/ca.pem" "$DESK/usr/local/share/ca-certificates/setup-portability-check.crt"
  chroot "$DESK" update-ca-certificates > "$tls/update-ca-certificates.log" 2>&1 ||
    fail "update-ca-certificates failed in $SUITE"
}

# case_autorun http|https: automatic mode to the installed product.
case_autorun() {
  AUTORUN=1
  demo_make_pki
  demo_start_services
  demo_make_installer 4
  [ "$1" = https ] && https_files
  demo_pack_setup
  demo_env
  run_in_desktop SETUP_UI_HOST=headless
  wait_installed 180 || fail "$SUITE, $1: the product was not installed"
  grep -q 'VerifyEmbeddedSignature result is 0' <<< "$(demo_logs)" || fail "$SUITE, $1: no good signature check"
  if [ "$1" = https ]; then
    grep -q "GET /files/download/QuillmarchNotes_setup.exe" "$DEMO/tls/access.log" ||
      fail "$SUITE, https: the installer did not come over https"
  fi
  local started="installed"
  [ -s "$DEMO/product-started" ] && started="installed and started"
  say "$SUITE, automatic mode over $1: $started ($(demo_logs | grep -o 'Certificate store: [^"]*' | head -n1))"
  unset AUTORUN
}

# case_window: the first frame of the wizard on a virtual display.
case_window() {
  demo_make_pki
  demo_start_services
  demo_make_installer 1
  # The packed file carries only the skin it shows, and its window the skin's name.
  PRODUCT_NAME="Orvandeline Paint" demo_pack_setup
  scripts/release/check-file.sh --quiet --one-skin "$APP" || fail "$SUITE, window: the packed Setup holds another skin"
  demo_env
  demo_xvfb || fail "no virtual display"
  run_in_desktop DISPLAY="$DISPLAY"
  local wid="" _ shot="$DEMO/first-frame.png" colours
  for _ in $(seq 1 600); do
    wid="$(xdotool search --onlyvisible --name "^Orvandeline Paint\$" 2>/dev/null | head -n1 || true)"
    [ -n "$wid" ] && break
    kill -0 "$SETUP_PID" 2>/dev/null || fail "$SUITE, window: Setup ended before showing a window"
    sleep 0.1
  done
  if [ -z "$wid" ]; then
    demo_thread_dump "$SETUP_PID"
    fail "$SUITE, window: no window appeared"
  fi
  sleep 2
  import -display "$DISPLAY" -window root "$shot" 2>/dev/null || fail "$SUITE, window: no screenshot"
  colours="$(convert "$shot" -format '%k' info:)"
  [ "$colours" -gt 16 ] || fail "$SUITE, window: the screenshot is blank ($colours colours)"
  mkdir -p "$RELEASE_DIR/portability"
  cp "$shot" "$RELEASE_DIR/portability/first-frame-$SUITE.png"
  say "$SUITE, window: first frame drawn ($colours colours, $RELEASE_DIR/portability/first-frame-$SUITE.png)"
}

# wait_log PATTERN SECONDS: until the run's log has a line matching PATTERN (grep -E);
# fails when Setup ends first or the limit passes.
wait_log() {
  local limit=$(($(date +%s) + $2))
  until grep -qE -- "$1" <<< "$(demo_logs)"; do
    [ "$(date +%s)" -lt "$limit" ] || return 1
    kill -0 "$SETUP_PID" 2>/dev/null || grep -qE -- "$1" <<< "$(demo_logs)" || return 1
    sleep 0.25
  done
}

# case_untrusted: the installer over https from a server whose root the desktop does not
# trust. A failure that no retry can mend: the cause is on the failure view within a
# minute, and the log names the certificate error.
case_untrusted() {
  AUTORUN=1
  demo_make_pki
  demo_start_services
  demo_make_installer 1
  https_files untrusted
  demo_pack_setup
  demo_env
  local start=$(date +%s)
  run_in_desktop SETUP_UI_HOST=headless
  wait_log ' failure detail: certificate_untrusted$' 60 ||
    fail "$SUITE, untrusted certificate: no \"certificate not trusted\" on the failure view within 60 s"
  local took=$(($(date +%s) - start))
  grep -q " the server's certificate is not trusted: " <<< "$(demo_logs)" ||
    fail "$SUITE, untrusted certificate: the log does not name the certificate error"
  say "$SUITE, untrusted certificate: the failure view's cause after $took s, $(demo_logs | grep -c ' Tasks info, round begin') round(s)"
  unset AUTORUN
}

# case_readonly_home: the home cannot be written (a read-only mount: root ignores modes).
# The box names the folder, and the log goes to $XDG_RUNTIME_DIR.
case_readonly_home() {
  AUTORUN=1
  demo_make_pki
  demo_start_services
  demo_make_installer 1
  demo_pack_setup
  demo_env
  mount --bind "$DEMO/home" "$DESK$DEMO/home"
  MOUNTS+=("$DESK$DEMO/home")
  mount -o remount,bind,ro "$DESK$DEMO/home"
  # No TMPDIR, as on most desktops: the work folder is then the cache's, in the home.
  run_in_desktop SETUP_UI_HOST=headless TMPDIR=
  local folder
  wait_log ' message box 15 names the folder ' 60 || fail "$SUITE, read-only home: no box naming the folder"
  folder="$(demo_logs | sed -n 's/.* message box 15 names the folder //p' | head -n1)"
  case "$folder" in
  "$DEMO/home"*) ;;
  *) fail "$SUITE, read-only home: the box names \"$folder\", not a folder of the home" ;;
  esac
  local log
  log="$(find "$DEMO/run" -maxdepth 2 -name 'Setup_*.log' | head -n1)"
  [ -n "$log" ] || fail "$SUITE, read-only home: no log in \$XDG_RUNTIME_DIR"
  grep -q ' message box 15 names the folder ' "$log" || fail "$SUITE, read-only home: the fallback log misses the box"
  say "$SUITE, read-only home: the box names $folder, the log is ${log#"$DEMO/"}"
  unset AUTORUN
}

# case_wayland: a Wayland-only session. weston (on a virtual display, whose seat is the
# display's keyboard and pointer) is the only way to the screen: DISPLAY is unset for
# Setup. The wizard draws; without a GL driver (SDL's Wayland windows have no surface
# then) and on a compositor without a seat it says so and ends.
case_wayland() {
  demo_make_pki
  demo_start_services
  demo_make_installer 1
  demo_pack_setup
  demo_env
  demo_wayland_session || fail "$SUITE, wayland: no virtual display with weston on it"
  run_in_desktop WAYLAND_DISPLAY=wl-seat
  wait_log ' video: Wayland, frames through' 60 || fail "$SUITE, wayland: Setup did not start on Wayland"
  local changed
  changed="$(demo_screen_changes "$DEMO/before.png" "$DEMO/after.png" 150)" ||
    fail "$SUITE, wayland: no window drawn ($changed pixels changed)"
  ! grep -q 'no surface to draw on' <<< "$(demo_logs)" || fail "$SUITE, wayland: the window had no surface"
  mkdir -p "$RELEASE_DIR/portability"
  cp "$DEMO/after.png" "$RELEASE_DIR/portability/wayland-$SUITE.png"
  kill -9 "$SETUP_PID" 2>/dev/null || true
  wait "$SETUP_PID" 2>/dev/null || true
  # ending LABEL VAR=value...: a run that cannot draw says why and ends by itself.
  ending() {
    local label="$1" status=0
    shift
    rm -rf "$DEMO/home" "$DEMO/settings" "$DEMO"/setup-stdout*.log
    demo_env
    run_in_desktop "$@"
    local limit=$(($(date +%s) + 60))
    while kill -0 "$SETUP_PID" 2>/dev/null; do
      [ "$(date +%s)" -lt "$limit" ] || fail "$SUITE, wayland, $label: Setup still runs unseen after 60 s"
      sleep 0.25
    done
    wait "$SETUP_PID" || status=$?
    [ "$status" -eq 0 ] || fail "$SUITE, wayland, $label: Setup ended with $status"
    grep -q ' no display for the wizard' <<< "$(demo_logs)" || fail "$SUITE, wayland, $label: no fallback"
  }
  ending "no GL driver" WAYLAND_DISPLAY=wl-seat SDL_VIDEO_EGL_DRIVER=/nonexistent/libEGL.so.1
  grep -q ' Wayland windows cannot be drawn here' <<< "$(demo_logs)" ||
    fail "$SUITE, wayland, no GL driver: the log does not say that nothing can be drawn"
  demo_weston wl-noseat headless-backend.so || fail "$SUITE, wayland: weston without a seat did not start"
  ending "no seat" WAYLAND_DISPLAY=wl-noseat
  grep -q 'compositor offers no seat' <<< "$(demo_logs)" || fail "$SUITE, wayland, no seat: the missing seat was not said"
  say "$SUITE, wayland: drawn ($changed pixels, $RELEASE_DIR/portability/wayland-$SUITE.png); without a GL driver or a seat it says so and ends"
}

for SUITE in "${SUITES[@]}"; do
  start=$(date +%s)
  for case in ${PORTABLE_CASES:-autorun-http autorun-https untrusted readonly-home window wayland}; do
    open_desktop "$SUITE"
    case "$case" in
    autorun-http) case_autorun http ;;
    autorun-https) case_autorun https ;;
    untrusted) case_untrusted ;;
    readonly-home) case_readonly_home ;;
    window) case_window ;;
    wayland) case_wayland ;;
    esac
    cleanup
  done
  say "$SUITE: passed in $(($(date +%s) - start)) s"
done
say "passed on ${SUITES[*]}"
