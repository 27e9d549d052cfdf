#pragma once
// What the SDL host needs of the X server underneath SDL, kept in one file so that the
// X headers (with their macros) stay out of the toolkit. libX11 is looked up in the
// process, where SDL has loaded it when it drives X11: nothing extra is linked.
#include <SDL.h>

#include <functional>

namespace ui::x11 {

// Xft.dpi of the X server's resources (what desktops set for their text scale), 0 when
// there is none or no X display.
double XftDpi();

// The descriptor of the X connection of `window`, -1 when SDL does not drive X11.
// On first use it also installs handlers so that a connection that breaks (the server
// ends) calls `lost` once, on the thread that found it, and the process goes on;
// without them Xlib ends the process from inside whatever call noticed.
int WatchConnection(SDL_Window* window, std::function<void()> lost);
// Drops the callback (its host goes).
void StopWatching();

// Makes `box` (not mapped yet) a dialog of `owner` for the window manager: transient
// for the owner (it stays above it and goes with it), of the dialog type, modal for
// its owner, and kept out of the task bar and the pager. False when SDL does not drive
// X11 (other desktops get SDL's own modal-for and skip-taskbar hints only).
bool MakeDialogOf(SDL_Window* box, SDL_Window* owner);

}  // namespace ui::x11
