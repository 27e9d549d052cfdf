# The clicks and keys of the real-window case (tests/e2e/e2e.sh window). Positions are
# relative to the wizard's top-left corner at scale 1 (650 x 360, 560 with the panel).
#   window_steps <window id>

click_at() { xdotool mousemove --window "$1" "$2" "$3" click 1; sleep 0.5; }

window_height() { xdotool getwindowgeometry "$1" | sed -n 's/.*Geometry: [0-9]*x\([0-9]*\).*/\1/p'; }

window_steps() {
  local wid="$1"
  # The settings panel opens below the setup page; the install folder is typed into
  # its path box so that the product lands in the test's folder.
  # On a busy machine the first click can come before the window takes input: one more
  # click when the panel has not opened after a while.
  local attempt _
  for attempt in 1 2; do
    click_at "$wid" 580 339
    for _ in $(seq 1 40); do
      [ "$(window_height "$wid")" = 560 ] && break 2
      sleep 0.25
    done
  done
  [ "$(window_height "$wid")" = 560 ] || fail "the settings panel did not open"
  xdotool mousemove --window "$wid" 400 481 click --repeat 3 1
  xdotool key --window "$wid" ctrl+a
  xdotool type --window "$wid" --delay 5 "$DEMO/install"
  # Licence: untick the box, press Install, and agree in the box that asks, with Enter.
  click_at "$wid" 40 339
  click_at "$wid" 325 238
  sleep 1
  xdotool key Return
  sleep 1
  grep -q 'ShowMsgBox: 14' <<< "$(demo_logs)" || fail "no licence question after Install with the box unticked"
}

# The finished view's start button sits where Install was.
window_start_product() { click_at "$1" 325 238; }
