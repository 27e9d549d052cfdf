#!/usr/bin/env bash
# make demo: the whole installer against local services.
#
# Starts the maker's web services on 127.0.0.1 (demo-services), makes a demo root and
# signing certificate, builds the sample product installer with a small product in it,
# signs it, packs a demo Setup whose skin trusts the demo root and points at the local
# services, and runs it: in a real window when a display is there (you click through),
# otherwise on a virtual display in automatic mode with a screenshot of each page.
# Ends with a short account of what happened; every process it started is stopped,
# also on Ctrl+C. Everything it writes stays in one folder (printed at the end).
#
#   demo/run-demo.sh [build folder]     (make demo)
#   DEMO_HEADLESS=1        virtual display and automatic mode even with a display
#   DEMO_RATE=<KiB/s>      file server speed per connection (default 4096)
#   DEMO_PAYLOAD_MIB=<n>   size of the product (default 48)
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT="$PWD"
BUILD_DIR="$(cd "${1:-build}" && pwd)"
. demo/demo-lib.sh
demo_tools

DEMO="$(mktemp -d "${TMPDIR:-/tmp}/setup-demo.XXXXXX")"
chmod 700 "$DEMO"
say() { printf 'run-demo: %s\n' "$*"; }
trap 'demo_stop' EXIT
trap 'echo; say "interrupted; what it wrote so far: $DEMO"; exit 130' INT TERM

HEADLESS="${DEMO_HEADLESS:-}"
if [ -z "$HEADLESS" ] && { [ -z "${DISPLAY:-}" ] || ! xdotool getdisplaygeometry >/dev/null 2>&1; }; then HEADLESS=1; fi
AUTORUN="$HEADLESS"

demo_start_services --rate "${DEMO_RATE:-4096}"
say "services on $BASE (what they receive: $DEMO/services/*.log)"
demo_make_pki
demo_make_installer "${DEMO_PAYLOAD_MIB:-48}"
say "signed installer: $((SIZE / 1024 / 1024)) MiB, MD5 $MD5, signed by the demo root"
demo_pack_setup
say "packed $APP"
demo_env

SHOTS="$DEMO/screenshots"
if [ -n "$HEADLESS" ]; then
  demo_xvfb || { say "could not start a virtual display"; exit 1; }
  RUN_ENV+=(QM_DEMO_HEADLESS=1)
  mkdir -p "$SHOTS"
  say "no display: automatic mode on a virtual display ($DISPLAY), screenshots in $SHOTS"
else
  say "opening the wizard on $DISPLAY: click through it"
fi

START=$(date +%s.%N)
env "${RUN_ENV[@]}" "$APP" > "$DEMO/setup-stdout.log" 2>&1 &
SETUP_PID=$!
DEMO_PIDS+=($SETUP_PID)

last_shot=""
take_shot() {
  command -v import >/dev/null || return 0
  local file
  file="$SHOTS/$(printf '%03d' "$1").png"
  import -display "$DISPLAY" -window root "$file" 2>/dev/null || return 0
  local sum
  sum="$(md5sum < "$file" | cut -d' ' -f1)"
  if [ "$sum" = "$last_shot" ]; then rm -f "$file"; else last_shot="$sum"; fi
}

deadline=$(($(date +%s) + ${DEMO_TIMEOUT:-300}))
tick=0
while :; do
  awk -v b="$(demo_served_bytes)" -v s="$SIZE" 'BEGIN { printf "\rrun-demo: download %6.1f of %.1f MiB ", b / 1048576, s / 1048576 }'
  [ -n "$HEADLESS" ] && take_shot "$tick"
  tick=$((tick + 1))
  [ -s "$DEMO/product-started" ] && break
  # Automatic mode starts Setup again after an install instead of the product: the
  # installed product is the end there.
  folder="$(demo_logs | sed -n 's/.*\/DIR="\([^"]*\)".*/\1/p' | tail -n1)"
  if [ -n "$HEADLESS" ] && [ -n "$folder" ] && [ -f "${folder%/}/QuillmarchNotes" ]; then sleep 2; break; fi
  # With a display the user may close the wizard; automatic mode restarts Setup after
  # the install, so there only the product's start (or the time limit) ends the run.
  if [ -z "$HEADLESS" ] && ! kill -0 "$SETUP_PID" 2>/dev/null; then break; fi
  if [ "$(date +%s)" -ge "$deadline" ]; then echo; say "gave up after ${DEMO_TIMEOUT:-300} s"; break; fi
  sleep 1
done
echo
if [ -n "$HEADLESS" ]; then sleep 2; take_shot "$tick"; fi
END=$(date +%s.%N)
demo_stop

logs="$(demo_logs)"
attempts="$(grep -c ' Tasks info, round begin' <<< "$logs" || true)"
result="$(sed -n 's/.*round end, current = [0-9]*, total = 12, result = \([0-9-]*\).*/\1/p' <<< "$logs" | tail -n1)"
signature="$(sed -n 's/.* VerifyEmbeddedSignature result is \([0-9-]*\).*/\1/p' <<< "$logs" | tail -n1)"
folder="$(sed -n 's/.*\/DIR="\([^"]*\)".*/\1/p' <<< "$logs" | tail -n1)"
echo
echo "== What happened =="
printf '  download attempts : %s (last result %s; 1 is success)\n' "${attempts:-0}" "${result:-none}"
awk -v b="$(demo_served_bytes)" -v a="$START" -v e="$END" 'BEGIN { t = e - a; printf "  bytes served      : %.1f MiB in %.1f s (%.1f MiB/s over the whole run)\n", b / 1048576, t, b / 1048576 / (t > 0 ? t : 1) }'
if grep -q 'DL013\|DL015' <<< "$logs"; then md5="wrong"; elif [ -n "$signature" ]; then md5="right ($MD5)"; else md5="not reached"; fi
printf '  MD5               : %s\n' "$md5"
printf '  signature         : %s\n' "$([ "$signature" = 0 ] && echo "valid (demo root)" || echo "${signature:-not checked}")"
printf '  install folder    : %s\n' "${folder:-none}"
if [ -n "$folder" ] && [ -d "${folder%/}" ]; then printf '                      %s\n' "$(ls "${folder%/}" | tr '\n' ' ')"; fi
if [ -s "$DEMO/product-started" ]; then started="yes, at $(head -n1 "$DEMO/product-started")"
elif [ -n "$HEADLESS" ]; then started="no (automatic mode starts Setup again after an install, not the product)"
else started="no"; fi
printf '  product started   : %s\n' "$started"
echo "  requests received by each service:"
grep -v served_bytes "$DEMO/services/counts.txt" 2>/dev/null | sed 's/^/    /' || echo "    none"
if [ -n "$HEADLESS" ]; then
  echo "  (automatic mode sends no analytics, so GA4 and the collector stay quiet)"
  printf '  screenshots       : %s (%s)\n' "$SHOTS" "$(ls "$SHOTS" | wc -l)"
fi
echo "  everything        : $DEMO"
