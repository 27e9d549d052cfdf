#pragma once
// Whether the Wayland compositor this process would talk to offers a seat (the keyboard
// and pointer of a session). SDL's Wayland driver takes one for granted: on a
// compositor without a seat it crashes while it starts.
#include <optional>

namespace ui {

// nullopt when no compositor answers at $WAYLAND_DISPLAY (or the Wayland client library
// is not installed); else whether it announces a wl_seat.
std::optional<bool> WaylandCompositorHasSeat();

}  // namespace ui
