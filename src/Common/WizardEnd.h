#pragma once
// Plugs the slideshow, the product start and the close handling into the main window.
#include "Common/install_ui_mainwnd.h"

// Fills the slideshow, start and close members of the hooks; the others stay as given.
void AddWizardEndHooks(MainWindowHooks& hooks);
