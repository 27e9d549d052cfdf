#pragma once
// Opening a web page or file in the program the desktop chose for it, and the
// desktop's activation token, which lets the compositor give the focus to a program
// this one starts.
#include <string>
#include <vector>

namespace platform {

// The token the desktop handed this start (XDG_ACTIVATION_TOKEN on Wayland,
// DESKTOP_STARTUP_ID on X11). Read once, at the first call or CaptureActivationToken(),
// before the window host takes it from the environment.
void CaptureActivationToken();
std::string ActivationToken();
// A fresher token (the window host's, from the user's last click) replaces it.
void SetActivationToken(const std::string& token);
// "XDG_ACTIVATION_TOKEN=<t>" and "DESKTOP_STARTUP_ID=<t>" for a child's environment;
// empty without a token.
std::vector<std::string> ActivationEnvironment();

// How a page was opened.
enum class OpenedBy { NONE, PORTAL, XDG_OPEN, GIO };
const char* OpenedByName(OpenedBy way);

// Opens `uri` (a web address or a file:// address): the desktop portal's OpenURI on
// the session bus first (it works inside sandboxes and without xdg-utils), then
// xdg-open, then gio open; each with the activation token. The uri is one argument,
// never a shell word. NONE, with a log line per way tried, when none could.
OpenedBy OpenUri(const std::string& uri);

}  // namespace platform
