#!/usr/bin/env bash
# Soak: runs of the demo download, each killed with kill -9 at random moments and
# restarted until the product is installed; every result compared byte for byte.
#   bench/soak/soak.sh [runs=50] [build folder=build]
# Prints one line per run and a total: runs, kills, byte-identical results, the bytes
# fetched again after the kills (beyond the file's size), and the runs that fetched
# again no more than the bytes of the tasks unfinished at each kill (the task-info
# file read at the moment of the kill; the whole file when none was saved yet).
set -euo pipefail
RUNS="${1:-50}"
ROOT="$(cd "$(dirname "$0")/../.." && pwd)"
BUILD_DIR="$(cd "${2:-$ROOT/build}" && pwd)"
cd "$ROOT"
. demo/demo-lib.sh
demo_tools
unset DISPLAY WAYLAND_DISPLAY

# The bytes of the tasks not done in the task-info file (its size when there is none).
unfinished_bytes() {
  local info
  info="$(find "$DEMO/tmp" -name 'QuillmarchNotes_setup_*.exe.xml' 2>/dev/null | head -n1)"
  [ -n "$info" ] && [ -s "$info" ] || { echo "$SIZE"; return; }
  perl -0777 -ne '
    my $sum = 0; my $tasks = 0;
    while (/<Task>(.*?)<\/Task>/sg) {
      my $t = $1; $tasks++;
      my ($s) = $t =~ /<StartPos>(-?\d+)/; my ($e) = $t =~ /<EndPos>(-?\d+)/;
      my ($st) = $t =~ /<TaskStatus>(-?\d+)/;
      $sum += $e - $s if $st != 1;
    }
    print $tasks ? $sum : $ENV{SIZE}, "\n";' < "$info"
}

installed_folder() { demo_logs | sed -n 's/.*\/DIR="\([^"]*\)".*/\1/p' | tail -n1; }

START=$(date +%s)
total_kills=0 identical=0 refetched=0 within=0
for run in $(seq 1 "$RUNS"); do
  DEMO="$(mktemp -d "${TMPDIR:-/tmp}/setup-soak.XXXXXX")"
  chmod 700 "$DEMO"
  AUTORUN=1
  demo_start_services --rate 2048
  demo_make_pki
  demo_make_installer 16
  export SIZE
  demo_pack_setup
  demo_env
  # The wizard on the headless host: there is no display here.
  RUN_ENV+=(SETUP_UI_HOST=headless)
  kills=0 done="" bound=0 downloaded=""
  while [ -z "$done" ]; do
    env "${RUN_ENV[@]}" "$APP" > "$DEMO/setup-stdout-$kills.log" 2>&1 &
    pid=$!
    # Kill at a random moment of the expected download time (about 8 s), at most 4 times.
    if [ "$kills" -lt 4 ]; then sleep "$(awk -v r="$RANDOM" 'BEGIN { printf "%.1f", 0.5 + r % 80 / 10 }')"; fi
    if [ "$kills" -lt 4 ] && kill -0 "$pid" 2>/dev/null && ! grep -q ' after md5' <<< "$(demo_logs)"; then
      { kill -9 "$pid"; pkill -9 -f "$DEMO/app/"; wait "$pid"; } 2>/dev/null || true
      kills=$((kills + 1))
      bound=$((bound + $(unfinished_bytes)))
      continue
    fi
    # The bytes served up to the end of the download: automatic mode deletes the
    # download after the install and starts again, which must not count here.
    for _ in $(seq 1 480); do
      logs="$(demo_logs)"
      [ -z "$downloaded" ] && grep -q ' after md5' <<< "$logs" && downloaded="$(demo_served_bytes)"
      folder="$(installed_folder)"
      [ -n "$folder" ] && [ -f "${folder%/}/QuillmarchNotes" ] && cmp -s "${folder%/}/QuillmarchNotes" "$DEMO/product.bin" && { done=1; break; }
      sleep 0.25
    done
    [ -n "$done" ] || done=failed
  done
  extra=$((${downloaded:-$(demo_served_bytes)} - SIZE))
  [ "$extra" -lt 0 ] && extra=0
  result="different"
  [ "$done" = 1 ] && { result="identical"; identical=$((identical + 1)); }
  [ "$extra" -le "$bound" ] && within=$((within + 1))
  total_kills=$((total_kills + kills)) refetched=$((refetched + extra))
  printf 'run %2d: %d kills, %s, %d bytes fetched again, %d bytes unfinished at the kills\n' \
    "$run" "$kills" "$result" "$extra" "$bound"
  demo_stop
  [ -n "${folder:-}" ] && rm -rf "${folder%/}"
  rm -rf "$DEMO"
done
printf 'soak: %d runs, %d kills, %d of %d byte-identical, %d bytes fetched again after kills, %d of %d runs within the unfinished tasks'"'"' bytes, %d s\n' \
  "$RUNS" "$total_kills" "$identical" "$RUNS" "$refetched" "$within" "$RUNS" "$(($(date +%s) - START))"
