#!/usr/bin/env bash
# End-to-end runs of a packed Setup against the local services (ctest label e2e).
#   tests/e2e/e2e.sh <case> <build folder>
# Cases: autorun, retry, resume, crash, window, cancel, beside, pinned, attacks,
# screenreader, screenreader-orca, guide, wayland, failures, fulltmp, slowline.
# Each runs in a folder of its own and stops everything it started.
set -euo pipefail
CASE="$1"
ROOT="$(cd "$(dirname "$0")/../.." && pwd)"
BUILD_DIR="$(cd "$2" && pwd)"
cd "$ROOT"
. demo/demo-lib.sh
demo_tools
# The product goes into this run's own folder, not the machine's program folder.
DEMO_PRIVATE_PROGRAMS=1

DEMO="$(mktemp -d "${TMPDIR:-/tmp}/setup-e2e.XXXXXX")"
chmod 700 "$DEMO"
DEMO_TOP="$DEMO"
INSTALLED=""
finish() {
  local status=$?
  demo_stop
  if [ "$status" -ne 0 ]; then
    echo "---- services"; cat "$DEMO"/services/counts.txt 2>/dev/null || true
    echo "---- Setup's log (last lines)"; demo_logs | tail -n 60
  fi
  [ -n "$INSTALLED" ] && rm -rf "$INSTALLED"
  [ -n "${SMALL_TMP:-}" ] && umount -l "$SMALL_TMP" 2>/dev/null
  SMALL_TMP=""
  [ -n "${E2E_KEEP:-}" ] && echo "kept $DEMO_TOP" || rm -rf "$DEMO_TOP"
  exit "$status"
}
trap finish EXIT
trap "exit 143" INT TERM
fail() { echo "e2e $CASE: FAILED: $*" >&2; exit 1; }
pass() { echo "e2e $CASE: passed: $*"; }

# The folder the installer was told to use, from the command line in the log.
install_folder() { demo_logs | sed -n 's/.*\/DIR="\([^"]*\)".*/\1/p' | tail -n1; }

# Waits until the product lies installed (byte for byte the product the installer
# carries) or the limit passes.
wait_installed() {
  local limit=$(($(date +%s) + $1)) folder
  while [ "$(date +%s)" -lt "$limit" ]; do
    folder="$(install_folder)"
    if [ -n "$folder" ] && [ -f "${folder%/}/QuillmarchNotes" ]; then
      INSTALLED="${folder%/}"
      cmp -s "${folder%/}/QuillmarchNotes" "$DEMO/product.bin" && return 0
    fi
    sleep 0.5
  done
  return 1
}

# e2e_openbox: a window manager on the virtual display (openbox, with its settings in
# the run's folder): new windows take the focus, as on a desktop.
e2e_openbox() {
  local _
  mkdir -p "$DEMO/openbox"
  cat > "$DEMO/openbox/rc.xml" <<'RC'
<?xml version="1.0" encoding="UTF-8"?>
<openbox_config xmlns="http://openbox.org/3.4/rc">
  <focus><focusNew>yes</focusNew><followMouse>no</followMouse></focus>
  <placement><policy>Smart</policy></placement>
  <desktops><number>1</number></desktops>
</openbox_config>
RC
  HOME="$DEMO/openbox" XDG_CONFIG_HOME="$DEMO/openbox/config" XDG_CACHE_HOME="$DEMO/openbox/cache" \
    openbox --sm-disable --config-file "$DEMO/openbox/rc.xml" > "$DEMO/openbox.log" 2>&1 &
  DEMO_PIDS+=($!)
  for _ in $(seq 1 100); do
    xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' && return 0
    sleep 0.1
  done
  return 1
}

# A port on 127.0.0.1 that refuses connections: where the services that are down were.
refused_port() {
  local p
  for p in 9 19 39 49 59 69; do
    (exec 3<>"/dev/tcp/127.0.0.1/$p") 2>/dev/null || { echo "$p"; return 0; }
  done
  fail "no refused port found"
}

# reader_buses: a private session bus with the AT-SPI bus on it, as a desktop has them
# for its screen reader; sets DBUS_SESSION_BUS_ADDRESS.
reader_buses() {
  local bus _
  bus="$(dbus-daemon --session --fork --print-address=1 --print-pid=1)"
  export DBUS_SESSION_BUS_ADDRESS="$(sed -n 1p <<< "$bus")"
  DEMO_PIDS+=("$(sed -n 2p <<< "$bus")")
  /usr/libexec/at-spi-bus-launcher --launch-immediately >/dev/null 2>&1 &
  DEMO_PIDS+=($!)
  for _ in $(seq 1 100); do
    dbus-send --session --print-reply --dest=org.freedesktop.DBus / org.freedesktop.DBus.NameHasOwner \
      string:org.a11y.Bus 2>/dev/null | grep -q true && return 0
    sleep 0.1
  done
}

run_setup() {  # run_setup <stdout name>: starts the packed Setup, pid in SETUP_PID
  env "${RUN_ENV[@]}" "$APP" > "$DEMO/setup-stdout-$1.log" 2>&1 &
  SETUP_PID=$!
  DEMO_PIDS+=($SETUP_PID)
}

# The wizard's window on the virtual display (wid). It first asks the update service;
# on a busy machine, or in a sanitizer build, that takes a while (up to three minutes).
wait_window() {
  wid=""
  for _ in $(seq 1 1800); do
    wid="$(xdotool search --name "^${E2E_CAPTION:-Quillmarch Notes}\$" 2>/dev/null | head -n1 || true)"
    [ -n "$wid" ] && break
    sleep 0.1
  done
  [ -n "$wid" ] || fail "no window appeared"
}

# window_run <installer MiB> [service options]: the services, a packed Setup on a
# virtual display, and the clicks up to the start of the install (window-steps.sh).
window_run() {
  local mib="$1"
  shift
  demo_start_services "$@"
  demo_make_installer "$mib"
  demo_pack_setup
  demo_env
  demo_xvfb || fail "no virtual display"
  run_setup 1
  wait_window
  . "$ROOT/tests/e2e/window-steps.sh"
  window_steps "$wid"
}

demo_make_pki
# The wizard on the headless host, unless a case starts a display of its own.
unset DISPLAY WAYLAND_DISPLAY
headless() { RUN_ENV+=(SETUP_UI_HOST=headless); }

# The shell blocks the product builders' guide marks for this test, in order.
guide_blocks() {
  awk '/<!-- the guide.s test runs this block -->/ { marked = 1; next }
       marked && /^```sh/ { inside = 1; next }
       inside && /^```/ { inside = 0; marked = 0; print ""; next }
       inside { print }' "$ROOT/docs/product-builders-guide.md"
}

case "$CASE" in
wayland)
  # A Wayland-only session (weston on a virtual display, its clients without X11): the
  # wizard's window shows. Without an EGL driver (SDL's Wayland windows get no surface)
  # and on a compositor without a seat (weston's headless back end) it says so, takes
  # it for no display, and the run ends without crashing.
  command -v weston >/dev/null || fail "weston is missing (scripts/install-deps.sh installs it)"
  demo_start_services
  demo_make_installer 1
  demo_pack_setup
  demo_env
  demo_wayland_session || fail "no virtual display with weston on it"
  # WAYLAND_DEBUG: the requests the client makes, to see the box's parent.
  RUN_ENV+=(DISPLAY= WAYLAND_DISPLAY=wl-seat WAYLAND_DEBUG=client)
  run_setup wayland
  limit=$(($(date +%s) + 60))
  until grep -q ' video: Wayland, frames through' <<< "$(demo_logs)"; do
    [ "$(date +%s)" -lt "$limit" ] || fail "Setup did not start on Wayland"
    kill -0 "$SETUP_PID" 2>/dev/null || fail "Setup ended on Wayland"
    sleep 0.2
  done
  changed="$(demo_screen_changes "$DEMO/before.png" "$DEMO/after.png")" ||
    fail "no window drawn on Wayland ($changed pixels changed)"
  ! grep -q 'no surface to draw on' <<< "$(demo_logs)" || fail "the window had no surface"
  # window_at SHOT [BEFORE PANEL]: "X Y W H" of the wizard on the screen: what differs
  # from the empty desktop BEFORE ($DEMO/before.png) below weston's panel (PANEL pixels
  # high, 40; its clock may have changed).
  window_at() {
    local panel="${3:-40}"
    convert "${2:-$DEMO/before.png}" "$1" -compose difference -composite -gravity south -crop "100%x100%-0-$panel" \
      +repage -threshold 5% -trim -format '%X %Y %w %h' info: | sed 's/+//g' |
      { read -r x y w h; echo "$x $((y + panel)) $w $h"; }
  }
  read -r x0 y0 _ <<< "$(window_at "$DEMO/after.png")"
  # Dragged by its caption: the compositor moves it (a window cannot place itself on
  # Wayland), in steps as a hand does, and it stays where the button came up.
  # (weston follows the pointer once it entered its output: from outside, then in.)
  xdotool mousemove 1270 790
  sleep 0.2
  xdotool mousemove $((x0 + 200)) $((y0 + 40))
  sleep 0.2
  xdotool mousedown 1
  for step in 1 2 3 4 5 6; do xdotool mousemove $((x0 + 200 + 15 * step)) $((y0 + 40 - 20 * step)); sleep 0.1; done
  xdotool mouseup 1
  sleep 1
  import -window root "$DEMO/dragged.png"
  read -r x1 y1 _ <<< "$(window_at "$DEMO/dragged.png")"
  dx=$((x1 - x0)) dy=$((y1 - y0))
  [ "${dx#-}" -ge 0 ] && [ $((dx - 90)) -le 10 ] && [ $((90 - dx)) -le 10 ] && [ $((dy + 120)) -le 10 ] &&
    [ $((-120 - dy)) -le 10 ] || fail "not dragged by the caption: from $x0,$y0 to $x1,$y1 (+90,-120 wanted)"
  # A box is a dialog of the main window: its toplevel's parent is the wizard's. The
  # licence unticked, Install asks for it in a box.
  toplevels() { grep -o ' -> xdg_surface@[0-9]*\.get_toplevel(new id xdg_toplevel@[0-9]*)' "$DEMO/setup-stdout-wayland.log" |
    sed 's/.*xdg_toplevel@//; s/)//'; }
  main_toplevel="$(toplevels | head -n1)"
  xdotool mousemove $((x1 + 40)) $((y1 + 339)) click 1
  sleep 0.5
  xdotool mousemove $((x1 + 325)) $((y1 + 238)) click 1
  limit=$(($(date +%s) + 30))
  until [ "$(toplevels | wc -l)" -ge 2 ]; do
    [ "$(date +%s)" -lt "$limit" ] || fail "no box after Install with the licence unticked"
    sleep 0.2
  done
  sleep 0.5
  box_toplevel="$(toplevels | sed -n 2p)"
  grep -q " -> xdg_toplevel@$box_toplevel\.set_parent(xdg_toplevel@$main_toplevel)" "$DEMO/setup-stdout-wayland.log" ||
    fail "the box (xdg_toplevel@$box_toplevel) is not a dialog of the main window (xdg_toplevel@$main_toplevel)"
  grep -q 'ShowMsgBox: 14' <<< "$(demo_logs)" || fail "the box is not the licence question"
  kill -9 "$SETUP_PID" 2>/dev/null || true
  wait "$SETUP_PID" 2>/dev/null || true
  # cannot_draw NAME SAID VAR=value...: a run where no window can be drawn says SAID and
  # ends by itself (no wizard living on unseen), as a run without a display does.
  cannot_draw() {
    local name="$1" said="$2" status=0
    shift 2
    rm -rf "$DEMO/home" "$DEMO/settings"
    demo_env
    env "${RUN_ENV[@]}" DISPLAY= "$@" timeout 60 "$APP" > "$DEMO/setup-stdout-$name.log" 2>&1 || status=$?
    [ "$status" -eq 0 ] || fail "Setup ended with $status ($name)"
    grep -q -- "$said" "$DEMO/setup-stdout-$name.log" || fail "not said: $said ($name)"
    grep -q ' no display for the wizard' "$DEMO/setup-stdout-$name.log" || fail "no fallback ($name)"
  }
  cannot_draw no-egl ' the Wayland windows cannot be drawn here' WAYLAND_DISPLAY=wl-seat \
    SDL_VIDEO_EGL_DRIVER=/nonexistent/libEGL.so.1
  demo_weston wl-noseat headless-backend.so || fail "weston without a seat did not start"
  cannot_draw noseat 'compositor offers no seat' WAYLAND_DISPLAY=wl-noseat
  # The compositor's scale: on an output of scale 2 the wizard shows at twice its size
  # (SDL draws it at scale 1 and the compositor enlarges it), all of it on the output.
  DEMO_XVFB_SIZE=1600x1000x24 demo_xvfb || fail "no second virtual display"
  demo_weston wl-scale2 x11-backend.so --width=780 --height=480 --scale=2 || fail "weston at scale 2 did not start"
  sleep 1
  import -window root "$DEMO/before-scale2.png"
  rm -rf "$DEMO/home" "$DEMO/settings"
  demo_env
  env "${RUN_ENV[@]}" DISPLAY= WAYLAND_DISPLAY=wl-scale2 "$APP" > "$DEMO/setup-stdout-scale2.log" 2>&1 &
  SETUP_PID=$!
  DEMO_PIDS+=($SETUP_PID)
  demo_screen_changes "$DEMO/before-scale2.png" "$DEMO/scale2.png" > /dev/null || fail "no window drawn at scale 2"
  sleep 0.5
  import -window root "$DEMO/scale2.png"
  read -r xs ys ws hs <<< "$(window_at "$DEMO/scale2.png" "$DEMO/before-scale2.png" 80)"
  [ $((ws - 1300)) -le 8 ] && [ $((1300 - ws)) -le 8 ] && [ $((hs - 720)) -le 8 ] && [ $((720 - hs)) -le 8 ] ||
    fail "at scale 2 the wizard shows ${ws}x$hs, not 1300x720"
  [ "$xs" -ge 0 ] && [ $((xs + ws)) -le 1560 ] && [ $((ys + hs)) -le 960 ] ||
    fail "at scale 2 the wizard lies partly off the output (${ws}x$hs at $xs,$ys)"
  pass "drawn on Wayland ($changed pixels), dragged by its caption, its box a dialog of it, twice its size at scale 2; without an EGL driver or a seat it says so and ends"
  ;;

guide)
  # The product builders' guide followed to the letter on a copy of the skin (the one
  # the local services' addresses and root are written into): its commands rename the
  # product, recolour the texts, describe the product and pack the file, which then
  # installs in automatic mode, titled with the new name. The guide packs the release
  # Setup (make release's build-release/, E2E_RELEASE_DIR elsewhere); without one, the
  # developer build stands in, and the output says which was followed.
  AUTORUN=1
  demo_start_services
  demo_make_installer 2
  demo_pack_setup
  work="$DEMO/guide"
  mkdir -p "$work/build-release"
  cp -r "$DEMO/skin" "$work/skin"
  release="${E2E_RELEASE_DIR:-$ROOT/build-release}"
  if [ -x "$release/Setup" ] && [ -x "$release/pack-skin" ]; then
    release="$(cd "$release" && pwd)"
    ln -s "$release/Setup" "$work/build-release/Setup"
    ln -s "$release/pack-skin" "$work/build-release/pack-skin"
    followed="the release Setup, $release/Setup (built $(date -u -r "$release/Setup" '+%F %H:%M UTC'))"
  else
    ln -s "$SETUP" "$work/build-release/Setup"
    ln -s "$PACK" "$work/build-release/pack-skin"
    followed="the developer Setup, $SETUP (no release Setup in $release)"
  fi
  echo "e2e guide: following the guide with $followed"
  [ "$(guide_blocks | grep -c .)" -ge 8 ] || fail "the guide's marked blocks are missing"
  (cd "$work" && cp -r skin my-skin && guide_blocks > guide.sh && bash -euo pipefail guide.sh) ||
    fail "a command of the guide failed"
  left="$(grep -rl Quillmarch "$work/my-skin" | grep -v '/configure/configure.xml$' || true)"
  [ -z "$left" ] || fail "the renaming left the sample's name in: $left"
  ! grep -rq '#5E4BE8' "$work/my-skin" || fail "the recolouring left the sample's colour"
  [ -x "$work/MyProductSetup" ] || fail "the guide's packing made no program"
  cp "$DEMO/app/qm_downloader.cfg" "$work/"
  APP="$work/MyProductSetup"
  demo_env
  headless
  run_setup 1
  wait_installed 120 || fail "the packed product's Setup did not install"
  grep -q ' window title: Your Product$' <<< "$(demo_logs)" || fail "the window is not titled with the new name"
  pass "the guide's commands made a Setup of another name that installs ($followed)"
  ;;

autorun)
  # Automatic mode: no click from start to the installed product.
  AUTORUN=1
  demo_start_services
  demo_make_installer 4
  demo_pack_setup
  demo_env
  headless
  run_setup 1
  wait_installed 120 || fail "the product was not installed"
  grep -q 'VerifyEmbeddedSignature result is 0' <<< "$(demo_logs)" || fail "no good signature check in the log"
  pass "installed without a click, signature good"
  ;;

retry)
  # The file server is down at the first attempt and comes up later: the retry path
  # (next attempts, then the failure view's retry in automatic mode) ends installed.
  AUTORUN=1
  demo_start_services --services files
  kill "$DEMO_SERVICES_PID"; wait "$DEMO_SERVICES_PID" 2>/dev/null || true
  demo_start_services --services update,alert,ga4,collector,report,geo,upload
  demo_make_installer 2
  demo_pack_setup
  demo_env
  headless
  run_setup 1
  # A failed size probe pauses a second per request, so the first attempt takes ten
  # seconds or so to end (the limit leaves a loaded machine room).
  limit=$(($(date +%s) + 120))
  until grep -q 'round end' <<< "$(demo_logs)"; do
    [ "$(date +%s)" -lt "$limit" ] || fail "no failed attempt while the file server was down"
    sleep 0.5
  done
  demo_start_services --services files
  wait_installed 180 || fail "not installed after the file server came up"
  pass "down at first, installed after $(demo_logs | grep -c ' Tasks info, round begin') attempts"
  ;;

resume)
  # kill -9 during the download, then a second run: it resumes from the task-info
  # file, fetches little more than the rest, and the installed product is identical.
  AUTORUN=1
  demo_start_services --rate 1024
  demo_make_installer 24
  demo_pack_setup
  demo_env
  headless
  run_setup 1
  limit=$(($(date +%s) + 90))
  until [ "$(demo_served_bytes)" -gt $((SIZE / 3)) ]; do
    [ "$(date +%s)" -lt "$limit" ] || fail "the download did not get a third of the way"
    sleep 0.2
  done
  kill -9 "$SETUP_PID"
  pkill -9 -f "$DEMO/app/" 2>/dev/null || true
  wait "$SETUP_PID" 2>/dev/null || true
  before="$(demo_served_bytes)"
  run_setup 2
  wait_installed 180 || fail "not installed after the second run"
  after="$(demo_served_bytes)"
  again=$((after - before))
  [ "$again" -lt $((SIZE - before + SIZE / 4)) ] ||
    fail "the second run fetched $again bytes; $((SIZE - before)) were missing"
  pass "killed after $before of $SIZE bytes, the second run fetched $again"
  ;;

crash)
  # A crash forced on the install click: a dump, the restart with " -dmp " and the
  # bundle reaching the upload service.
  AUTORUN=1 CRASHTEST=1 DOWNLOADER_CONFIG=1
  demo_start_services
  demo_make_installer 1
  demo_pack_setup
  demo_env
  headless
  run_setup 1
  limit=$(($(date +%s) + 60))
  until grep -q '^upload [1-9]' "$DEMO/services/counts.txt" 2>/dev/null; do
    [ "$(date +%s)" -lt "$limit" ] || fail "no bundle reached the upload service"
    sleep 0.5
  done
  # The bundle (with the dump) is deleted once the upload succeeded: the log tells.
  logs="$(demo_logs)"
  grep -q 'Write dmp file: 1' <<< "$logs" || fail "no dump was written"
  grep -q 'Restart for the diagnostic bundle' <<< "$logs" || fail "no restart with -dmp"
  grep -q 'part file' "$DEMO/services/upload.log" || fail "the upload carried no file"
  pass "dump written, restarted with -dmp, bundle uploaded"
  ;;

window)
  # A real window on a virtual display, driven with the keyboard and the mouse:
  # licence, settings panel, install, finished, start of the product.
  window_run 2
  wait_installed 120 || fail "not installed after the clicks"
  case "$INSTALLED" in "$DEMO/install"*) ;; *) fail "installed into $INSTALLED, not the folder typed in" ;; esac
  # The product starts by itself after the install; otherwise the start button does it.
  limit=$(($(date +%s) + 30))
  until [ -s "$DEMO/product-started" ]; do
    [ "$(date +%s)" -lt "$limit" ] || fail "the product was not started"
    [ "$(date +%s)" -eq $((limit - 20)) ] && window_start_product "$wid"
    sleep 0.5
  done
  pass "clicked through, installed, product started"
  ;;

cancel)
  # A real window and a slow line with four transfers running: Escape, then "yes" in
  # the question. The process ends soon after the answer, nothing runs after it (no
  # verification, no installer, no product), and the task-info file stays for the
  # next start, and no empty product folder is left. Prints the time from the answer to
  # the end of the process.
  window_run 24 --rate 128
  limit=$(($(date +%s) + 90))
  until [ "$(demo_served_bytes)" -gt $((2 * 1024 * 1024)) ]; do
    [ "$(date +%s)" -lt "$limit" ] || fail "the download did not start"
    sleep 0.2
  done
  [ "$(demo_logs | grep -c ' Request Range: ')" -ge 4 ] || fail "fewer than four transfers running"
  # Keys go to the window that has the input focus (there is no window manager here).
  xdotool windowfocus --sync "$wid" 2>/dev/null || xdotool mousemove --window "$wid" 325 20 click 1
  xdotool key Escape
  limit=$(($(date +%s) + 60))
  until grep -q 'ShowMsgBox: 2' <<< "$(demo_logs)"; do
    [ "$(date +%s)" -lt "$limit" ] || fail "no close question after Escape"
    sleep 0.1
  done
  sleep 0.5
  start=$(date +%s%N)
  xdotool key Return
  limit=$(($(date +%s) + 30))
  while demo_any_running "$SETUP_PID"; do
    [ "$(date +%s)" -lt "$limit" ] || fail "Setup still runs 30 s after the cancel"
    sleep 0.02
  done
  ended_ms=$((($(date +%s%N) - start) / 1000000))
  logs="$(demo_logs)"
  grep -q ' download stopped on request' <<< "$logs" || fail "the download was not stopped"
  ! grep -q 'Md5CheckStart\| after md5 \|Start Install CmdLine' <<< "$logs" || fail "a step ran after the cancel"
  [ ! -s "$DEMO/product-started" ] || fail "the product was started"
  [ -z "$(install_folder)" ] || fail "the installer ran"
  saved="$(find "$DEMO/tmp" -name 'QuillmarchNotes_setup_*.exe.xml' | head -n1)"
  [ -n "$saved" ] || fail "no task-info file to resume from"
  # The install folder (and its parent) were made by this run and stayed empty: gone.
  [ ! -e "$DEMO/install" ] || fail "the cancel left the folders it made: $(find "$DEMO/install" | head -n 3)"
  pass "cancelled after $(demo_served_bytes) of $SIZE bytes; the process ended $ended_ms ms after the answer"
  ;;

beside)
  # The offline way in: the installer lies beside Setup and every service but the file
  # server is down. The copy is checked and installed; the file server is never asked.
  AUTORUN=1
  demo_start_services --services files
  BASE="http://127.0.0.1:$(refused_port)"
  demo_make_installer 2
  demo_pack_setup
  cp "$INSTALLER" "$DEMO/app/QuillmarchNotes_setup.exe"
  demo_env
  headless
  run_setup 1
  wait_installed 120 || fail "the product was not installed"
  logs="$(demo_logs)"
  grep -q ' local installer used instead of a download: ' <<< "$logs" || fail "the local installer was not used"
  grep -q 'VerifyEmbeddedSignature result is 0' <<< "$logs" || fail "no good signature check in the log"
  ! grep -q '^files ' "$DEMO/services/counts.txt" 2>/dev/null || fail "the file server was asked"
  pass "installed from the copy beside Setup, the file server never asked"
  ;;

pinned)
  # A Setup that pins the demo publisher and the reply key: the signed answer for the
  # request's nonce is taken (what is refused, and why, is the attacks table's).
  AUTORUN=1
  demo_start_services
  demo_make_installer 2
  demo_pack_setup
  demo_env
  headless
  run_setup 1
  wait_installed 120 || fail "the product was not installed"
  logs="$(demo_logs)"
  grep -q ' signed reply accepted, serial 1' <<< "$logs" || fail "the signed reply was not accepted"
  grep -q 'nonce=' "$DEMO/services/update.log" || fail "the request carried no nonce"
  grep -q 'VerifyEmbeddedSignature result is 0' <<< "$logs" || fail "no good signature check in the log"
  pass "signed reply for the request's nonce taken, the pinned publisher's installer run"
  ;;

attacks)
  # A Setup that pins the demo publisher and the reply key, against update replies and
  # installers an attacker hands it, one run each (the lower serial: two runs with the
  # same settings). A refused reply leaves the embedded configuration, which installs
  # the genuine product and never asks for the attacker's URL; a refused installer
  # never runs. The log line and the flow-error event say why. The wizard runs in a
  # window on a virtual display with one click on Install (automatic mode sends no events).
  #   name | what ends the run | flow-error label | log line
  demo_make_pki rival- "Rival Publisher"
  attacks="$(cat <<'TABLE'
tampered_body|embedded|DL042| download information refused: the reply's signature is not by a packed key
other_products_reply|embedded|DL043| download information refused: the signed reply is for downloader "278"
replayed_answer|embedded|DL044| download information refused: the signed reply answers another request (nonce)
expired_static_reply|embedded|DL044| download information refused: the signed reply expired at
lower_serial|embedded|DL045| download information refused: the signed reply's serial 3 is below 5, accepted before
other_bytes_at_the_url|refused|DL014| SHA-256 of the download
unpinned_publisher|refused|DL014| signature refused: the signer "Rival Publisher Signing"
unsigned_reply|embedded|DL041| download information refused: the reply carries no signature
TABLE
)"
  # The attacker's build: at a place only an altered reply names.
  OTHER_PATH=files/other/QuillmarchNotes_setup.exe
  to_other() { sed -i "s#<Download_url>[^<]*#<Download_url>$FILES_BASE/$OTHER_PATH#" "$DEMO/reply.xml"; }
  static_sign() { "$SIGN_REPLY" --key "$DEMO/pki/reply.key" --serial 2 "$@" "$DEMO/reply.xml"; }
  # attack_prepare <name>: the services, the installer and the packed Setup as the attack
  # needs them (the services read the reply file at each request).
  attack_prepare() {
    case "$1" in
    tampered_body)
      DEMO_STATIC_REPLY=1 demo_start_services
      demo_make_installer 1 && demo_pack_setup
      static_sign --expires-in 1 && to_other ;;
    other_products_reply)
      DEMO_STATIC_REPLY=1 demo_start_services
      demo_make_installer 1 && demo_pack_setup
      sed -i 's#<Downloader_id>277<#<Downloader_id>278<#' "$DEMO/reply.xml"
      to_other && static_sign --expires-in 1 ;;
    replayed_answer)
      # An answer the service signed for an earlier request, recorded and served again.
      demo_start_services --replay 1
      demo_make_installer 1 && demo_pack_setup
      to_other
      curl -sf -o "$DEMO/recorded.xml" "$BASE/queryDownloader?nonce=00112233445566778899aabbccddeeff" ||
        fail "no earlier answer to record"
      grep -q '<Signature>' "$DEMO/recorded.xml" || fail "the recorded answer is not signed" ;;
    expired_static_reply)
      DEMO_STATIC_REPLY=1 demo_start_services
      demo_make_installer 1 && demo_pack_setup
      to_other && static_sign --expires "$(($(date +%s) - 60))" ;;
    lower_serial)
      # First a genuine answer with serial 5 installs; then one with serial 3.
      demo_start_services --reply-serial 5
      demo_make_installer 1 && demo_pack_setup
      attack_run 0
      wait_installed 120 || fail "the first run did not install"
      grep -q ' signed reply accepted, serial 5$' <<< "$(demo_logs)" || fail "the first run's reply was not accepted"
      demo_stop
      rm -rf "$INSTALLED" "$DEMO/home" "$DEMO/services" "$DEMO/app"/*.log "$DEMO"/setup-stdout*.log
      INSTALLED=""
      unset PORT FILES_PORT
      demo_xvfb || fail "no virtual display"
      demo_start_services --reply-serial 3
      demo_pack_setup
      to_other ;;
    other_bytes_at_the_url)
      # The signed reply names the genuine build's SHA-256 and an MD5 that the bytes
      # served match (a collision): another build of the pinned publisher, of the same size.
      demo_start_services
      demo_make_installer 1
      cp "$INSTALLER" "$DEMO/other.exe"
      local other_md5="$MD5" other_size="$SIZE" i
      for i in 1 2 3 4 5; do
        demo_make_installer 1
        [ "$SIZE" = "$other_size" ] && break
      done
      [ "$SIZE" = "$other_size" ] || fail "no other build of the same size"
      MD5="$other_md5" REPLY_SHA256="$(sha256sum "$INSTALLER" | cut -d' ' -f1)" demo_pack_setup
      cp "$DEMO/other.exe" "$DEMO/files/download/QuillmarchNotes_setup.exe"
      cp "$DEMO/other.exe" "$DEMO/files/mirror/QuillmarchNotes_setup.exe" ;;
    unpinned_publisher)
      # Signed by a publisher whose root the system trusts, but not the pinned one.
      demo_start_services
      DEMO_SIGNER="$DEMO/pki/rival-signer" demo_make_installer 1
      demo_pack_setup ;;
    unsigned_reply)
      DEMO_STATIC_REPLY=1 demo_start_services
      demo_make_installer 1 && demo_pack_setup
      to_other ;;
    *) fail "no preparation for $1" ;;
    esac
    mkdir -p "$DEMO/files/other"
    cp "$INSTALLER" "$DEMO/files/other/"
  }
  # attack_run <stdout name>: the wizard in a window, and a click on Install once it
  # shows (again when the first click came before the window took input).
  attack_run() {
    local attempt _
    demo_env
    run_setup "$1"
    wait_window
    for attempt in 1 2 3; do
      xdotool mousemove --window "$wid" 325 238 click 1
      for _ in $(seq 1 40); do
        grep -qs '^files ' "$DEMO/services/counts.txt" && return 0
        sleep 0.25
      done
    done
    fail "the click on Install started nothing"
  }
  # wait_event <label> <seconds>: until the flow-error event reached the services.
  wait_event() {
    local limit=$(($(date +%s) + $2))
    until grep -rqs -- "$1" "$DEMO/services/"*.log; do
      [ "$(date +%s)" -lt "$limit" ] || return 1
      sleep 0.5
    done
  }
  while IFS='|' read -r name ends label line; do
    DEMO="$DEMO_TOP/$name"
    mkdir -p "$DEMO"
    cp -r "$DEMO_TOP/pki" "$DEMO/pki"
    unset PORT FILES_PORT BASE FILES_BASE
    demo_xvfb || fail "no virtual display"
    attack_prepare "$name"
    attack_run 1
    case "$ends" in
    embedded)
      wait_installed 120 || fail "$name: the embedded configuration did not install"
      grep -q ' Configure Load From File! ' <<< "$(demo_logs)" || fail "$name: the embedded configuration did not serve" ;;
    refused)
      wait_event "$label" 120 || fail "$name: no $label event"
      [ -z "$(install_folder)" ] && ! grep -q 'Start Install CmdLine' <<< "$(demo_logs)" ||
        fail "$name: the installer ran" ;;
    esac
    grep -qF -- "$line" <<< "$(demo_logs)" || fail "$name: no log line \"$line\""
    wait_event "$label" 30 || fail "$name: no $label event"
    for other in DL041 DL042 DL043 DL044 DL045; do
      [ "$other" = "$label" ] || ! grep -rqs -- "$other" "$DEMO/services/"*.log || fail "$name: a $other event as well"
    done
    ! grep -qs "/$OTHER_PATH" "$DEMO/services/files.log" || fail "$name: the attacker's URL was fetched"
    echo "  $name: $ends, $label,$line"
    demo_stop
    [ -z "$INSTALLED" ] || rm -rf "$INSTALLED"
    INSTALLED=""
    rm -rf "$DEMO"
  done <<< "$attacks"
  DEMO="$DEMO_TOP"
  pass "each attack ended as the table says"
  ;;

screenreader)
  # The wizard read and driven through AT-SPI alone, as a screen reader does: a private
  # session bus with the AT-SPI bus on it, and Debian's pyatspi (its own python3).
  demo_start_services --rate 1024
  demo_make_installer 8
  demo_pack_setup
  demo_env
  demo_xvfb || fail "no virtual display"
  reader_buses
  run_setup 1
  /usr/bin/python3 "$ROOT/tests/e2e/screenreader.py" "${E2E_CAPTION:-Quillmarch Notes}" "$DEMO/install" \
    "$DEMO/reader-tree.txt" || fail "the screen reader's path"
  wait_installed 60 || fail "not installed after the reader's actions"
  case "$INSTALLED" in "$DEMO/install"*) ;; *) fail "installed into $INSTALLED, not the folder typed in" ;; esac
  # The actions went the mouse's way: the same question and the same events.
  grep -q 'ShowMsgBox: 14' <<< "$(demo_logs)" || fail "no licence question in the log"
  [ -n "${E2E_TREE_OUT:-}" ] && cp "$DEMO/reader-tree.txt" "$E2E_TREE_OUT"
  pass "read and installed through AT-SPI"
  ;;

screenreader-orca)
  # The wizard with Debian's own screen reader: Orca (speaking through speech-dispatcher
  # and espeak-ng, with no sound device) on a private session bus with the AT-SPI bus,
  # driven by keys alone; what Orca spoke is read from its debug log (orca_steps.py).
  command -v orca >/dev/null || fail "orca is not installed (scripts/install-deps.sh)"
  # The file server on its own, so the steps can stop and start it (same port).
  demo_start_services --rate 1024 --services files
  FILES_PID=$DEMO_SERVICES_PID
  demo_start_services --services update,alert,ga4,collector,report,geo,upload
  export ORCA_FILES_DOWN="kill $FILES_PID"
  export ORCA_FILES_UP="'$SERVICES' --port 0 --files-port $FILES_PORT --files-port-file '$DEMO/services/files-port' \
    --files '$DEMO/files' --reply '$DEMO/reply.xml' --log '$DEMO/services' --services files --rate 1024 \
    >> '$DEMO/services/stdout.log' 2>&1 &"
  demo_make_installer 8
  demo_pack_setup
  demo_env
  demo_xvfb || fail "no virtual display"
  reader_buses
  # Orca and speech-dispatcher keep their settings and sockets in the run's private home.
  # There is no sound device: speech-dispatcher speaks through its generic module into a
  # file (its sound output set to ALSA's null device), so it starts once and stays up,
  # instead of failing at every utterance and being started again while Orca waits.
  mkdir -p "$DEMO/home/.config/speech-dispatcher/modules"
  cat > "$DEMO/home/.config/speech-dispatcher/speechd.conf" <<'CONF'
LogLevel 3
LogDir "default"
AudioOutputMethod "alsa"
AudioALSADevice "null"
AddModule "file" "sd_generic" "file.conf"
DefaultModule file
CONF
  cat > "$DEMO/home/.config/speech-dispatcher/modules/file.conf" <<CONF
GenericExecuteSynth "printf '%s\\\\n' \\'\$DATA\\' >> '$DEMO/spoken.txt'"
GenericLanguage "en" "en" "utf-8"
AddVoice "en" "MALE1" "en"
CONF
  env "${RUN_ENV[@]}" /usr/bin/python3 "$ROOT/tests/e2e/orca_logged.py" "$DEMO/orca-debug.log" --replace \
    > "$DEMO/orca-stdout.log" 2>&1 &
  DEMO_PIDS+=($!)
  ORCA_PID=$!
  run_setup 1
  env "${RUN_ENV[@]}" DISPLAY="$DISPLAY" /usr/bin/python3 "$ROOT/tests/e2e/orca_steps.py" "$DEMO/orca-debug.log" \
    "${E2E_CAPTION:-Quillmarch Notes}" "$DEMO/install" "$DEMO/orca-said.txt" "$DEMO/files" || {
    echo "---- Orca said"; cat "$DEMO/orca-said.txt" 2>/dev/null; fail "what Orca said"; }
  # (speech-dispatcher, which Orca started, ends by itself once Orca has gone)
  kill "$ORCA_PID" 2>/dev/null || true
  wait_installed 60 || fail "not installed after the keys"
  case "$INSTALLED" in "$DEMO/install"*) ;; *) fail "installed into $INSTALLED, not the folder typed in" ;; esac
  [ -n "${E2E_SAID_OUT:-}" ] && cp "$DEMO/orca-said.txt" "$E2E_SAID_OUT"
  pass "installed by keys alone with Orca speaking every step"
  ;;

failures)
  # The failure table in a real window under a window manager (openbox on a virtual
  # display), one run per row: an answer no attempt can change (404) shows its cause
  # box and the failure view within seconds; a server error (500) and services that
  # are down (refused connections) keep their attempts, and the running page's second
  # line says so after the first failed one.
  #   row | what the services do | what the user meets | limit in seconds
  rows="$(cat <<'TABLE'
missing_file|404|failure view|25
server_error|500|attempt line|90
services_down|down|attempt line|90
TABLE
)"
  demo_xvfb || fail "no virtual display"
  e2e_openbox || fail "openbox did not take the display"
  while IFS='|' read -r row answer meets limit; do
    rm -rf "$DEMO/home" "$DEMO/settings" "$DEMO/app" "$DEMO"/setup-stdout*.log
    unset PORT FILES_PORT
    case "$answer" in
    404)
      demo_start_services
      demo_make_installer 1
      demo_pack_setup
      rm -f "$DEMO/files/download/QuillmarchNotes_setup.exe" "$DEMO/files/mirror/QuillmarchNotes_setup.exe" ;;
    500)
      demo_start_services --files-status 500
      demo_make_installer 1
      demo_pack_setup ;;
    down)
      demo_start_services
      demo_make_installer 1
      demo_pack_setup
      kill "$DEMO_SERVICES_PID"
      wait "$DEMO_SERVICES_PID" 2>/dev/null || true ;;
    esac
    demo_env
    run_setup "$row"
    wait_window
    . "$ROOT/tests/e2e/window-steps.sh"
    window_steps "$wid"
    clicked=$(date +%s)
    case "$meets" in
    "failure view")
      # The box before the view names the cause; Enter closes it and the view shows.
      until grep -q 'ShowMsgBox: 16' <<< "$(demo_logs)"; do
        [ "$(date +%s)" -lt $((clicked + limit)) ] || fail "$row: no cause box within $limit s"
        sleep 0.2
      done
      took=$(($(date +%s) - clicked))
      sleep 0.5
      xdotool key Return
      until grep -q " failure detail: http_status_$answer" <<< "$(demo_logs)"; do
        [ "$(date +%s)" -lt $((clicked + limit + 10)) ] || fail "$row: no failure view after the box"
        sleep 0.2
      done
      [ "$(demo_logs | grep -c ' Tasks info, round begin')" -eq 1 ] || fail "$row: more than one attempt"
      echo "e2e $CASE: $row: cause box after $took s, then the failure view" ;;
    "attempt line")
      until grep -q ' running page: Cannot reach the server, trying again (attempt 2 of 12)' <<< "$(demo_logs)"; do
        [ "$(date +%s)" -lt $((clicked + limit)) ] || fail "$row: no attempt line within $limit s"
        sleep 0.2
      done
      ! grep -q 'ShowMsgBox: \(8\|9\|16\)' <<< "$(demo_logs)" || fail "$row: a failure box before the attempts ended"
      echo "e2e $CASE: $row: attempt line after $(($(date +%s) - clicked)) s" ;;
    esac
    kill -9 "$SETUP_PID" 2>/dev/null || true
    wait "$SETUP_PID" 2>/dev/null || true
    kill "$DEMO_SERVICES_PID" 2>/dev/null || true
    wait "$DEMO_SERVICES_PID" 2>/dev/null || true
  done <<< "$rows"
  pass "a missing file ends in its failure view within seconds; a server error and services down keep their attempts, said on the running page"
  ;;

fulltmp)
  # A temporary folder on a small tmpfs (memory, as /tmp is on several systems) and the
  # install folder on a disk with room, in a real window under openbox: the download
  # goes to a private folder in the install folder, installs, and that folder goes.
  [ "$(id -u)" = 0 ] || { echo "e2e $CASE: skipped: mounting a small tmpfs needs root"; exit 0; }
  demo_start_services
  demo_make_installer 2
  demo_pack_setup
  demo_env
  mkdir -p "$DEMO/tmp"
  mount -t tmpfs -o size=512k,mode=0755 tmpfs "$DEMO/tmp" || { echo "e2e $CASE: skipped: no tmpfs can be mounted here"; exit 0; }
  SMALL_TMP="$DEMO/tmp"
  demo_xvfb || fail "no virtual display"
  e2e_openbox || fail "openbox did not take the display"
  run_setup 1
  wait_window
  . "$ROOT/tests/e2e/window-steps.sh"
  window_steps "$wid"
  wait_installed 120 || fail "not installed with the small temporary folder"
  case "$INSTALLED" in "$DEMO/install"*) ;; *) fail "installed into $INSTALLED, not the folder typed in" ;; esac
  logs="$(demo_logs)"
  private="$(sed -n 's/.* private download folder: \(.*\)$/\1/p' <<< "$logs" | tail -n1)"
  case "$private" in "$DEMO/install/"*/.setup-download-*) ;; *) fail "no private download folder in the install folder: '$private'" ;; esac
  grep -qF " [Download File Path]: $private/" <<< "$logs" || fail "the download did not go to $private"
  limit=$(($(date +%s) + 30))
  until grep -qF " private download folder removed: $private" <<< "$(demo_logs)"; do
    [ "$(date +%s)" -lt "$limit" ] || fail "the private download folder was not removed"
    sleep 0.5
  done
  [ ! -e "$private" ] || fail "$private is still there"
  pass "downloaded into $(basename "$private") in the install folder, installed, the folder removed"
  ;;

slowline)
  # A slow line (the file server paced at 16 KiB/s per transfer) in a real window under
  # openbox: the running page's line, read from the window's log four times a second for
  # ten seconds once the download runs, shows the figures in most samples and a size done
  # that never goes back and grows over the run; the run is then ended.
  demo_xvfb || fail "no virtual display"
  e2e_openbox || fail "openbox did not take the display"
  demo_start_services --rate 16
  demo_make_installer 4
  demo_pack_setup
  demo_env
  run_setup 1
  wait_window
  . "$ROOT/tests/e2e/window-steps.sh"
  window_steps "$wid"
  figures=' running page: Downloading: \([0-9.]*\) \(KB\|MB\) of [0-9.]* MB, [0-9.]* KB/s, [0-9]*:[0-9][0-9] left$'
  limit=$(($(date +%s) + 90))
  until grep -q "$figures" <<< "$(demo_logs)"; do
    [ "$(date +%s)" -lt "$limit" ] || fail "no figures on the running page"
    sleep 0.2
  done
  samples=0 with=0 grew=0 before=-1 first=""
  for _ in $(seq 1 40); do
    line="$(demo_logs | grep ' running page: ' | tail -n1)"
    samples=$((samples + 1))
    done_kb="$(sed -n "s#.*$figures#\1 \2#p" <<< "$line" | awk '{ printf "%d", ($2 == "MB") ? $1 * 1024 : $1 }')"
    if [ -n "$done_kb" ]; then
      with=$((with + 1))
      [ "$done_kb" -ge "$before" ] || fail "the size done went back: $before KB, then $line"
      if [ "$before" -ge 0 ] && [ "$done_kb" -gt "$before" ]; then grew=$((grew + 1)); fi
      [ -n "$first" ] || first="$done_kb"
      before="$done_kb"
    fi
    sleep 0.25
  done
  [ $((with * 10)) -ge $((samples * 8)) ] || fail "figures in $with of $samples samples only"
  # The line is logged at most once a second; the size done moves with the bytes the
  # workers hand on, which on this line come in steps of a few seconds.
  [ "$grew" -ge 1 ] || fail "the size done did not grow in ten seconds ($first KB to $before KB)"
  ! grep -q 'ShowMsgBox: \(8\|9\|16\)' <<< "$(demo_logs)" || fail "a failure box on the slow line"
  pass "figures in $with of $samples samples, the size done grew $grew times ($first KB to $before KB)"
  ;;

*)
  fail "unknown case"
  ;;
esac
