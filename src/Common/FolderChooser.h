#pragma once
// The folder chooser of the desktop: the XDG desktop portal's FileChooser over the
// session bus where a portal runs (the desktop's own dialog, also inside sandboxes),
// zenity where none does. Both open in `startFolder` (its nearest existing folder)
// under the caption `title`. Modal: the caller waits for the answer.
#include <optional>
#include <string>

struct FolderChoice {
  std::string title;
  std::string startFolder;
  // The window the chooser belongs to, as the portal names parents ("x11:1c00005"), or "".
  std::string parentWindow;
};

// The chosen folder; nullopt when the user cancelled or no chooser could be shown.
std::optional<std::string> ChooseFolder(const FolderChoice& choice);

// The two ways, for tests. PortalFolder: nullopt in `chosen` means cancelled; false
// when no portal answered (then zenity is tried).
bool PortalFolder(const FolderChoice& choice, std::optional<std::string>& chosen);
std::optional<std::string> ZenityFolder(const FolderChoice& choice);
// The nearest folder of `path` that exists ("/" at worst); backslashes count as slashes.
std::string ExistingFolderOf(std::string path);
