# Pieces shared by the demo (demo/run-demo.sh) and the end-to-end tests (tests/e2e):
# local services, a demo PKI, a signed sample product installer, a packed Setup that
# trusts the demo root and talks to the local services, and a private environment.
# Source it with DEMO (an empty folder of the caller's) and BUILD_DIR set.

demo_tools() {
  SETUP="$BUILD_DIR/src/Common/Setup"
  SERVICES="$BUILD_DIR/demo/demo-services"
  PACK="$BUILD_DIR/tools/pack-skin/pack-skin"
  SIGN="$BUILD_DIR/tools/sign-file/sign-file"
  SIGN_REPLY="$BUILD_DIR/tools/sign-reply/sign-reply"
  SAMPLE="$BUILD_DIR/tests/sample_installer"
  local tool
  for tool in "$SETUP" "$SERVICES" "$PACK" "$SIGN" "$SIGN_REPLY" "$SAMPLE"; do
    [ -x "$tool" ] || { echo "demo: $tool is missing; build first (make demo)" >&2; return 1; }
  done
}

# demo_start_services [extra options]: the services on PORT and the file server on
# FILES_PORT (0 or unset: free ports); sets PORT, BASE, FILES_PORT, FILES_BASE for what
# it started. The pid goes to DEMO_PIDS and DEMO_SERVICES_PID.
DEMO_PIDS=()
demo_start_services() {
  mkdir -p "$DEMO/files/download" "$DEMO/files/mirror" "$DEMO/services" "$DEMO/pki"
  rm -f "$DEMO/services/port" "$DEMO/services/files-port"
  # The product builder's reply key: the update service signs each answer with it and
  # the packed Setup carries its public half (DEMO_UNPINNED: neither; DEMO_STATIC_REPLY:
  # the key is made, but the reply file is served as it stands).
  local signing=()
  if [ -z "${DEMO_UNPINNED:-}" ]; then
    [ -s "$DEMO/pki/reply.key" ] || "$SIGN_REPLY" --make-key "$DEMO/pki/reply.key" "$DEMO/pki/reply.pub"
    [ -n "${DEMO_STATIC_REPLY:-}" ] || signing=(--reply-key "$DEMO/pki/reply.key")
  fi
  "$SERVICES" --port "${PORT:-0}" --files-port "${FILES_PORT:-0}" --port-file "$DEMO/services/port" \
    --files-port-file "$DEMO/services/files-port" --files "$DEMO/files" --reply "$DEMO/reply.xml" \
    --log "$DEMO/services" "${signing[@]}" "$@" >> "$DEMO/services/stdout.log" 2>&1 &
  DEMO_PIDS+=($!)
  DEMO_SERVICES_PID=$!
  local _
  for _ in $(seq 1 100); do
    { [ -s "$DEMO/services/port" ] || [ -s "$DEMO/services/files-port" ]; } && break
    sleep 0.05
  done
  sleep 0.2
  [ -s "$DEMO/services/port" ] && PORT="$(cat "$DEMO/services/port")" && BASE="http://127.0.0.1:$PORT"
  [ -s "$DEMO/services/files-port" ] && FILES_PORT="$(cat "$DEMO/services/files-port")" &&
    FILES_BASE="http://127.0.0.1:$FILES_PORT"
  return 0
}

demo_stop() {
  local pid i _
  # Setup restarts itself in automatic mode and starts the installer and the product:
  # end whatever still runs from the demo's folder first, then what was started last
  # first (Setup before its display and the services it talks to).
  pkill -f "$DEMO/" 2>/dev/null || true
  for ((i = ${#DEMO_PIDS[@]} - 1; i >= 0; i--)); do kill "${DEMO_PIDS[i]}" 2>/dev/null || true; done
  # A program that ignores the request for 5 s must not keep the run (or a test) waiting.
  for _ in $(seq 1 50); do
    pgrep -f "$DEMO/" >/dev/null || demo_any_running "${DEMO_PIDS[@]}" || break
    sleep 0.1
  done
  pkill -9 -f "$DEMO/" 2>/dev/null || true
  # Runs inside EXIT traps of scripts with set -e: nothing here may fail.
  for pid in "${DEMO_PIDS[@]}"; do
    kill -9 "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  DEMO_PIDS=()
}

# demo_any_running <pid>...: true while one of them runs (an ended child that was not
# waited for yet does not count).
demo_any_running() {
  local pid state
  for pid in "$@"; do
    state="$(sed -n 's/^[0-9]* (.*) \([A-Z]\).*/\1/p' "/proc/$pid/stat" 2>/dev/null || true)"
    [ -n "$state" ] && [ "$state" != Z ] && [ "$state" != X ] && return 0
  done
  return 1
}

# A root and a code-signing certificate of the demo's own (root.pem, signer.pem).
# demo_make_pki <prefix> <name>: another pair, <prefix>root.pem and <prefix>signer.pem,
# of a publisher called <name>.
demo_make_pki() {
  local pki="$DEMO/pki" p="${1:-}" name="${2:-Quillmarch Demo}"
  mkdir -p "$pki"
  openssl req -x509 -newkey rsa:2048 -nodes -keyout "$pki/${p}root.key" -out "$pki/${p}root.pem" -days 30 \
    -subj "/CN=$name Root" -addext "basicConstraints=critical,CA:TRUE" \
    -addext "keyUsage=critical,keyCertSign" 2>/dev/null
  openssl req -newkey rsa:2048 -nodes -keyout "$pki/${p}signer.key" -out "$pki/${p}signer.csr" \
    -subj "/CN=$name Signing" 2>/dev/null
  printf 'basicConstraints=CA:FALSE\nkeyUsage=critical,digitalSignature\nextendedKeyUsage=codeSigning\n' > "$pki/signer.ext"
  openssl x509 -req -in "$pki/${p}signer.csr" -CA "$pki/${p}root.pem" -CAkey "$pki/${p}root.key" -CAcreateserial \
    -days 30 -extfile "$pki/signer.ext" -out "$pki/${p}signer.pem" 2>/dev/null
}

# demo_make_installer <payload MiB>: the sample installer carrying a small product
# (a program that notes each start in $QM_DEMO_DIR/product-started) and filler bytes,
# signed (by DEMO_SIGNER: <pki>/<prefix>signer, the demo's own unless set), served under
# /files/download and /files/mirror. Sets INSTALLER, MD5, SIZE.
demo_make_installer() {
  local mib="${1:-8}"
  {
    cat <<'EOF'
#!/bin/sh
[ -n "$QM_DEMO_DIR" ] && date '+%H:%M:%S' >> "$QM_DEMO_DIR/product-started"
command -v zenity >/dev/null && [ -n "$DISPLAY" ] && [ -z "$QM_DEMO_HEADLESS" ] &&
  zenity --info --title "Quillmarch Notes" --text "Quillmarch Notes is installed and running." --timeout 10
exit 0
EOF
    head -c "$((mib * 1024 * 1024))" /dev/urandom
  } > "$DEMO/product.bin"
  { printf 'mode=ok\nfile=QuillmarchNotes\nproduct=Quillmarch Notes\n\n'; cat "$DEMO/product.bin"; } > "$DEMO/payload"
  INSTALLER="$DEMO/files/download/QuillmarchNotes_setup.exe"
  # Layout: installer program, payload, payload length (8 bytes, little endian), magic.
  cp "$SAMPLE" "$INSTALLER"
  cat "$DEMO/payload" >> "$INSTALLER"
  perl -e 'print pack("Q<", $ARGV[0]), "QMPAYLD1"' "$(stat -c %s "$DEMO/payload")" >> "$INSTALLER"
  local signer="${DEMO_SIGNER:-$DEMO/pki/signer}"
  "$SIGN" --cert "$signer.pem" --key "$signer.key" "$INSTALLER" >/dev/null
  cp "$INSTALLER" "$DEMO/files/mirror/"
  MD5="$(md5sum "$INSTALLER" | cut -d' ' -f1)"
  SIZE="$(stat -c %s "$INSTALLER")"
}

# The update service's answer and a packed Setup (APP) whose skin points at BASE (the
# installer at FILES_BASE), trusts the demo root and, unless DEMO_UNPINNED is set, pins
# the demo publisher and the reply key; qm_downloader.cfg beside it with the endpoints
# and, when AUTORUN is set, automatic mode. REPLY_SHA256 puts the installer's SHA-256
# into the reply.
demo_pack_setup() {
  local files="$FILES_BASE"
  cat > "$DEMO/reply.xml" <<EOF
<Downloader>
<Downloader_id>277</Downloader_id>
<Software_id>101</Software_id>
<Site_id>1</Site_id>
<Software_name>Quillmarch Notes</Software_name>
<Software_version>3.4.1</Software_version>
<Process_name>QuillmarchNotes</Process_name>
<Download_url>$files/files/download/QuillmarchNotes_setup.exe</Download_url>
<Extra_download_url>$files/files/mirror/QuillmarchNotes_setup.exe</Extra_download_url>
<Md5>$MD5</Md5>
<Md5_extra>$MD5</Md5_extra>
<Filesize>$SIZE</Filesize>
<Downloader_type>1</Downloader_type>
<Downloader_config>${DOWNLOADER_CONFIG:-1}</Downloader_config>${REPLY_SHA256:+
<Sha256>$REPLY_SHA256</Sha256>}
</Downloader>
EOF
  rm -rf "$DEMO/skin"
  cp -r "$ROOT/skin" "$DEMO/skin"
  sed -i -e "s#http://127.0.0.1:8766/files/#$files/files/#g" \
    -e "s#http://127.0.0.1:8765#$BASE#g" \
    -e "s#\(name=\"Md5\" text=\"\)[^\"]*#\1$MD5#; s#\(name=\"Md5_extra\" text=\"\)[^\"]*#\1$MD5#" \
    -e "s#\(name=\"Filesize\" text=\"\)[^\"]*#\1$SIZE#" \
    -e "s#\(name=\"admin_flag\" text=\"\)[^\"]*#\11#" "$DEMO/skin/configure/configure.xml"
  # A product of another name: the skin alone renames the wizard.
  [ -n "${PRODUCT_NAME:-}" ] &&
    sed -i -e "s#\(name=\"Software_name\" text=\"\)[^\"]*#\1$PRODUCT_NAME#" "$DEMO/skin/configure/configure.xml"
  sed -i -e "s#http://127.0.0.1:8765#$BASE#g" "$DEMO/skin/configure/endpoints.ini"
  mkdir -p "$DEMO/skin/configure/trust"
  cp "$DEMO/pki/root.pem" "$DEMO/skin/configure/trust/demo-root.pem"
  # Another publisher's root, as one of the many a system trusts (demo_make_pki rival-).
  [ ! -s "$DEMO/pki/rival-root.pem" ] || cp "$DEMO/pki/rival-root.pem" "$DEMO/skin/configure/trust/rival-root.pem"
  rm -f "$DEMO/skin.zip"
  (cd "$DEMO/skin" && zip -q -r -X -D "$DEMO/skin.zip" .)
  mkdir -p "$DEMO/app"
  APP="$DEMO/app/QuillmarchNotes_Setup"
  local pins=()
  [ -n "${DEMO_UNPINNED:-}" ] || pins=(--publisher "$DEMO/pki/signer.pem" --reply-key "$DEMO/pki/reply.pub")
  "$PACK" "${pins[@]}" "$SETUP" "$DEMO/skin.zip" "$APP" >/dev/null
  {
    echo "[Settings]"
    [ -n "${AUTORUN:-}" ] && echo "AutoRun=1"
    [ -n "${CRASHTEST:-}" ] && echo "CrashTest=1"
    echo "[Endpoints]"
    sed -n 's/^\([a-z_0-9]*\) *= *\(.*\)$/\1=\2/p' "$DEMO/skin/configure/endpoints.ini"
  } > "$DEMO/app/qm_downloader.cfg"
}

# RUN_ENV: a private home, settings, runtime folder for Setup and what it starts.
demo_env() {
  local home="$DEMO/home"
  mkdir -p "$home" "$DEMO/run" "$DEMO/tmp"
  chmod 700 "$DEMO/run"
  RUN_ENV=(TMPDIR="$DEMO/tmp" HOME="$home" XDG_CACHE_HOME="$home/.cache" XDG_CONFIG_HOME="$home/.config"
    XDG_DATA_HOME="$home/.local/share" XDG_STATE_HOME="$home/.local/state"
    XDG_RUNTIME_DIR="$DEMO/run" SETUP_SETTINGS_DIR="$DEMO/settings" QM_DEMO_DIR="$DEMO")
  # Tests install into a folder of their own run, and their product ends at once: Setup
  # refuses to install while a program of the product's name runs, and a product of a
  # run beside this one must not stand in its way. The demo installs into the usual place.
  [ -z "${DEMO_PRIVATE_PROGRAMS:-}" ] || RUN_ENV+=(SETUP_PROGRAMS_DIR="$DEMO/programs" QM_DEMO_HEADLESS=1)
}

# demo_xvfb: a virtual display of the demo's own (DEMO_XVFB_SIZE, 1280x800x24 unless
# set); sets DISPLAY.
demo_xvfb() {
  local n
  for n in $(seq 90 140); do [ -e "/tmp/.X$n-lock" ] || [ -e "/tmp/.X11-unix/X$n" ] || break; done
  Xvfb ":$n" -screen 0 "${DEMO_XVFB_SIZE:-1280x800x24}" -nolisten tcp >/dev/null 2>&1 &
  DEMO_PIDS+=($!)
  export DISPLAY=":$n"
  local _
  for _ in $(seq 1 100); do xdotool getdisplaygeometry >/dev/null 2>&1 && return 0; sleep 0.05; done
  return 1
}

# demo_weston SOCKET BACKEND [options]: a Wayland compositor of the demo's own, its
# socket SOCKET in $DEMO/run (the x11 back end needs DISPLAY: a virtual display's
# keyboard and pointer are its seat; the headless one has none). Returns 1 when it did
# not start; its output is $DEMO/weston-SOCKET.log.
demo_weston() {
  local socket="$1" backend="$2" _
  shift 2
  mkdir -p "$DEMO/run"
  chmod 700 "$DEMO/run"
  env XDG_RUNTIME_DIR="$DEMO/run" weston --backend="$backend" --socket="$socket" --idle-time=0 --width=1024 \
    --height=768 "$@" > "$DEMO/weston-$socket.log" 2>&1 &
  DEMO_PIDS+=($!)
  for _ in $(seq 1 100); do [ -S "$DEMO/run/$socket" ] && return 0; sleep 0.1; done
  return 1
}

# demo_wayland_session: a virtual display with weston on it (socket wl-seat, the
# display's keyboard and pointer its seat) and $DEMO/before.png, the screen before any
# client drew. Returns 1 when either did not start.
demo_wayland_session() {
  demo_xvfb && demo_weston wl-seat x11-backend.so || return 1
  sleep 1  # the shell's first frame
  import -display "$DISPLAY" -window root "$DEMO/before.png"
}

# demo_screen_changes BEFORE AFTER [tries]: screenshots of DISPLAY into AFTER, a fifth of
# a second apart, until one differs from the picture BEFORE in more than 100000 pixels
# (a window drawn); prints how many differ. Returns 1 when none did.
demo_screen_changes() {
  local changed=0 _
  for _ in $(seq 1 "${3:-100}"); do
    import -display "$DISPLAY" -window root "$2"
    changed="$(compare -metric AE "$1" "$2" null: 2>&1 | cut -d' ' -f1 || true)"
    [ "${changed%.*}" -gt 100000 ] 2>/dev/null && break
    sleep 0.2
  done
  echo "$changed"
  [ "${changed%.*}" -gt 100000 ] 2>/dev/null
}

demo_served_bytes() { sed -n 's/^served_bytes //p' "$DEMO/services/counts.txt" 2>/dev/null || echo 0; }

# The run's log files (work folder and beside the program) and Setup's standard output.
demo_logs() {
  find "$DEMO/home" "$DEMO/app" -name '*.log' 2>/dev/null | xargs -r cat
  cat "$DEMO"/setup-stdout*.log 2>/dev/null || true
}

# demo_thread_dump PID: where each thread of a process that does not get on stands (the
# kernel's wait channel, and the stacks when lldb or gdb is at hand), for the log of a
# check that gives up on it.
demo_thread_dump() {
  local pid="$1" task
  [ -d "/proc/$pid" ] || { echo "thread dump: process $pid has ended"; return 0; }
  echo "---- threads of $pid ($(tr '\0' ' ' < "/proc/$pid/cmdline" 2>/dev/null))"
  for task in /proc/"$pid"/task/*; do
    echo "$(basename "$task") $(cat "$task/comm" 2>/dev/null) wchan=$(cat "$task/wchan" 2>/dev/null) state=$(awk '{print $3}' "$task/stat" 2>/dev/null)"
  done
  if command -v lldb > /dev/null; then
    timeout 60 lldb --batch -p "$pid" -o "thread backtrace all" 2>&1 | grep -E '^\s*(\*? *thread|frame)' || true
  elif command -v gdb > /dev/null; then
    timeout 60 gdb -p "$pid" -batch -ex "thread apply all bt" 2>&1 | grep -E '^(Thread|#)' || true
  fi
}
