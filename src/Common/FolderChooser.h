#pragma once
// The folder chooser of the desktop: the XDG desktop portal's FileChooser over the
// session bus where a portal runs (the desktop's own dialog, also inside sandboxes),
// zenity where none does. Both open in `startFolder` (its nearest existing folder)
// under the caption `title`. Modal: the caller waits for the answer.
#include <functional>
#include <optional>
#include <string>
#include <vector>

struct FolderChoice {
  std::string title;
  std::string startFolder;
  // The window the chooser belongs to, as the portal names parents ("x11:1c00005"), or "".
  std::string parentWindow;
  // The wizard's language as a system locale name ("ar_EG"): zenity speaks it. Empty:
  // the process's own.
  std::string locale;
};

// The chosen folder; nullopt when the user cancelled or no chooser could be shown.
std::optional<std::string> ChooseFolder(const FolderChoice& choice);

// The two ways, for tests. PortalFolder: nullopt in `chosen` means cancelled; false
// when no portal answered (then zenity is tried).
bool PortalFolder(const FolderChoice& choice, std::optional<std::string>& chosen);
std::optional<std::string> ZenityFolder(const FolderChoice& choice);
// The environment zenity runs in: `environment` ("NAME=value" entries) with its
// messages in `locale` ("ar_EG"). LANGUAGE names the catalogues (with the bare language
// after the region's, but never "zh" alone: Chinese has two scripts); LC_MESSAGES is
// that locale where the system has it (`installed` tells), C.UTF-8 otherwise, as
// message catalogues are not read in the plain C locale. An LC_ALL would override that
// and goes; its value becomes LANG, in place of every other LC_ variable, so that the
// rest stays as it was. LANG or an LC_ variable that names a locale the system lacks
// names C.UTF-8 (else the child's locale would fail as a whole, its catalogues with
// it). An empty locale leaves the environment as it is.
std::vector<std::string> ChooserEnvironment(const std::vector<std::string>& environment, const std::string& locale,
                                            const std::function<bool(const std::string& name)>& installed);
// The nearest folder of `path` that exists ("/" at worst); backslashes count as slashes.
std::string ExistingFolderOf(std::string path);
