#pragma once
// The desktop's own plain message box (no skin, no owner, one OK button), for the one
// message the program shows when the product could not be started. Window thread.
#include <functional>
#include <string>

// Shows the text and returns 1 when it was acknowledged. Without a desktop (the
// headless host) the text only goes to the log.
int ShowPlainMessageBox(const std::string& caption, const std::string& text);

// Tests see what would be shown (an empty function restores the desktop's box).
using PlainMessageBoxFn = std::function<int(const std::string& caption, const std::string& text)>;
void SetPlainMessageBoxForTesting(PlainMessageBoxFn fn);
