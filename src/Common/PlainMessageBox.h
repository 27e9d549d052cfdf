#pragma once
// The desktop's own plain message box (no skin, no owner, one OK button), for the one
// message the program shows when the product could not be started. Window thread.
#include <functional>
#include <string>

// Shows the text and returns 1 when it was acknowledged. Without a desktop (the
// headless host) the text only goes to the log.
int ShowPlainMessageBox(const std::string& caption, const std::string& text);

// The desktop's box itself: zenity, started without a shell and waited for (the box is
// modal). Returns 1, also when no box could be shown (the text is in the log).
int ShowDesktopMessageBox(const std::string& caption, const std::string& text);

// Tests see what would be shown (an empty function restores the desktop's box).
using PlainMessageBoxFn = std::function<int(const std::string& caption, const std::string& text)>;
void SetPlainMessageBoxForTesting(PlainMessageBoxFn fn);
