#pragma once
// Where the program is and where it may write.
#include <filesystem>
#include <string>

namespace platform {

// Full path of the running executable (/proc/self/exe), unless a test set another.
std::filesystem::path ModulePath();
// Folder of the executable (where qm_downloader.cfg, proxy.txt and Logs/ are looked for).
std::filesystem::path ModuleDir();
// Tests point the program at a folder of their own (empty path: back to the real one).
void SetModulePathForTesting(const std::filesystem::path& path);

// The user's private temporary folder, with a trailing "/": $TMPDIR/quillmarch-setup-<uid>
// when TMPDIR is set, else $XDG_CACHE_HOME (default ~/.cache)/quillmarch-setup/temp.
// Created with mode 0700. When it exists as a link, with another owner or with rights
// for others, it is refused with a log line, never used; such a name in TMPDIR (shared:
// anyone may take it first) is worked around with a private folder for the rest of the
// run, the cache folder or else a new one made under TMPDIR. Otherwise (nothing can be
// made) the result is empty and the caller takes its error path.
std::string TempPath();
// The folder TempPath() stands for, whether or not it can be made (to name it to the
// user when it cannot).
std::filesystem::path TempPathWanted();

// Stands in for Program Files: /opt when this process may write there, else
// $XDG_DATA_HOME (default ~/.local/share).
std::filesystem::path ProgramFilesDir();
// The desktop: XDG_DESKTOP_DIR from user-dirs.dirs, default ~/Desktop.
std::filesystem::path DesktopDir();

}  // namespace platform
