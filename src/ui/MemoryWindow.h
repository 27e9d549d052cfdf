#pragma once
// A host window that exists only in memory: the headless host's windows, and a window
// the SDL host makes after its display went away.
#include <memory>

#include "ui/Host.h"

namespace ui {

std::unique_ptr<IHostWindow> CreateMemoryWindow(const Rect& bounds);

}  // namespace ui
