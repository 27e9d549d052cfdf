#!/usr/bin/env bash
# Installs the freshly built Debian package, runs the installed Setup once (debug
# console, a virtual display, a private folder) until it has read its configuration,
# and removes the package again.
# Fails when any step fails or when removal leaves files behind.
set -euo pipefail
BUILD_DIR="${1:-build}"
deb="$(ls -1t "$BUILD_DIR"/quillmarch-setup_*.deb | head -n1)"
SUDO=""
[ "$(id -u)" -ne 0 ] && SUDO="sudo"

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get install -y -qq "./$deb" >/dev/null 2>&1 || $SUDO dpkg -i "$deb"
listed="$(dpkg -L quillmarch-setup)"

# The installed program starts, reads its configuration and opens the wizard, which
# waits for the user: it is ended once the configuration line is in its output.
display=()
command -v xvfb-run >/dev/null && display=(xvfb-run -a)
(cd "$work" && exec env -i PATH=/usr/bin:/bin HOME="$work" TMPDIR="$work" XDG_RUNTIME_DIR="$work" \
    XDG_CACHE_HOME="$work/cache" XDG_CONFIG_HOME="$work/config" XDG_STATE_HOME="$work/state" \
    SETUP_SETTINGS_DIR="$work/settings" "${display[@]}" quillmarch-setup debug) > "$work/run.log" 2>&1 &
pid=$!
for _ in $(seq 1 300); do
  grep -q "Request For Product Config" "$work/run.log" && break
  kill -0 "$pid" 2>/dev/null || break
  sleep 0.1
done
kill "$pid" 2>/dev/null || true
pkill -f "$work" 2>/dev/null || true
wait "$pid" 2>/dev/null || true
grep -q "Request For Product Config" "$work/run.log" \
  || { cat "$work/run.log"; echo "check-package: the installed Setup never read its configuration" >&2; exit 1; }

$SUDO dpkg -r quillmarch-setup >/dev/null
left=""
while IFS= read -r path; do
  [ -f "$path" ] || [ -L "$path" ] && left+="$path"$'\n'
done <<< "$listed"
if [ -n "$left" ]; then
  echo "check-package: files left after removal:"$'\n'"$left" >&2
  exit 1
fi
echo "check-package: $(basename "$deb") installed, ran and removed cleanly"
