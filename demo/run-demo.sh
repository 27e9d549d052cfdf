#!/usr/bin/env bash
# The demo: runs the freshly built Setup. Until the wizard exists, Setup shows what
# it read from the configuration embedded in its skin archive (skin/configure/) and
# exits. Usage: demo/run-demo.sh [build folder]
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR="${1:-build}"
SETUP="$BUILD_DIR/src/Common/Setup"
if [ ! -x "$SETUP" ]; then
  echo "run-demo: $SETUP is missing; run 'make demo' from the project folder" >&2
  exit 1
fi
# Keep the demo's lock file, work folder and settings out of the user's own folders.
DEMO_TMP="$(mktemp -d)"
trap 'rm -rf "$DEMO_TMP"' EXIT
export TMPDIR="$DEMO_TMP" XDG_RUNTIME_DIR="$DEMO_TMP" SETUP_SETTINGS_DIR="$DEMO_TMP"
echo "run-demo: starting $SETUP"
"$SETUP"
echo "run-demo: Setup ended with exit code $?"
