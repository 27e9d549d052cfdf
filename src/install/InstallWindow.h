#pragma once
// The meeting point of the wizard window and the install flow. The flow lives in
// src/install and never includes a window header: it sees the window only through
// IInstallWindow (posted messages, progress, a few values), and the window drives the
// flow only through IInstallFlow. Tests run each side against a fake of the other.
#include <cstdint>
#include <string>

#include "install/FailureCause.h"

namespace install {

// Messages of the window's own numbers: posted by the pipeline and by message boxes,
// handled on the window thread. The numbers are a contract; do not renumber.
enum PipelineMessage : unsigned {
  WM_DELETE_DOWNLOAD = 2943,
  WM_DOWNLOAD_FAILED = 2944,  // wParam: the download result (14: no usable URL)
  WM_DOWNLOAD_DONE = 2945,
  WM_VERIFY_START = 2946,
  WM_INSTALLER_STARTED = 2947,
  WM_INSTALL_TIMEOUT = 2948,
  WM_INSTALL_DONE = 2949,
  WM_VERIFY_FAILED = 2950,
  WM_NO_SPACE = 2951,        // wParam: 0 from the checks before an install, NO_SPACE_DURING_DOWNLOAD
  WM_INSTALL_FAILED = 2952,  // wParam: the installer's exit status (not 0, not 8)
};

// WM_NO_SPACE's wParam when the disk filled during the download (the running page shows).
inline constexpr std::uintptr_t NO_SPACE_DURING_DOWNLOAD = 1;

// Installer-progress timers; the window routes their ticks to IInstallFlow::OnTimer.
enum ProgressTimer : int {
  TIMER_VERIFYPROGRESS_ID = 1920,
  TIMER_INSTALLPROGRESS_ID = 1921,
  TIMER_STARTPROGRESS_ID = 1922,
  TIMER_ATLASTPROGRESS_ID = 1923,
};

// The message box that names a folder this user cannot write (its text has "$folder").
inline constexpr int BOX_FOLDER_NOT_WRITABLE = 15;
// The message box that says the install path passes the system's limits.
inline constexpr int BOX_PATH_TOO_LONG = 18;

// What the flow needs of the window. Members marked "any thread" may be called from
// the pipeline thread; the rest only on the window thread.
class IInstallWindow {
 public:
  virtual ~IInstallWindow() = default;

  // Any thread: queue one of the messages above for the window thread.
  virtual void PostPipelineMessage(unsigned message, std::uintptr_t wParam) = 0;
  // Any thread: download progress; the window computes its percent and applies it on
  // its own thread.
  virtual void OnDownloadProgress(std::int64_t downloaded, std::int64_t total) = 0;
  // Any thread: the bytes received so far, counted as they arrive (ahead of the bytes
  // on disk that move the bar); the window shows them in its figures.
  virtual void OnBytesArrived(std::int64_t /*arrived*/, std::int64_t /*total*/) {}
  // Any thread: how much of what was left to hash after the download's last byte is
  // hashed (a long tail or a whole pass over a file that is no longer in memory); the
  // window shows it beside the step.
  virtual void OnVerifyProgress(std::int64_t /*done*/, std::int64_t /*total*/) {}
  // Any thread: the installer has ended well; what is left is the bar's run to 100.
  virtual void OnInstallerEnded() {}
  // Any thread: a download attempt failed; attempt `next` of `total` follows after its
  // pause (the running page says so).
  virtual void OnAttemptFailed(int /*next*/, int /*total*/) {}
  // Any thread: move the bar (never lowers it); carried out on the window thread.
  virtual void SetInstallProgress(int percent) = 0;
  // Any thread: the bar's current value.
  virtual int InstallProgress() const = 0;
  // Any thread: the folder of the path box, and the chosen language index (0..19).
  virtual std::string GetInstallFolder() const = 0;
  virtual int LanguageIndex() const = 0;
  // Any thread: ask the window thread to perform the start click, or to close.
  virtual void RequestStartClick() = 0;
  virtual void RequestClose() = 0;

  // Window thread: the pre-install checks and BeginInstallTask.
  virtual void SetInstallFolder(const std::string& folder) = 0;
  virtual int ShowMessageBox(int kind) = 0;  // 1 first button, 2 second or close box
  // A box whose text names a folder (the one that cannot be written).
  virtual int ShowFolderMessageBox(int kind, const std::string& folder) {
    (void)folder;
    return ShowMessageBox(kind);
  }
  virtual void ShowRunningPage() = 0;  // resize, labels, background, slideshow
  virtual void SelectPages(int mainPage, int pageLayoutPage) = 0;
  virtual void SetTimer(int id, int periodMs) = 0;
  virtual void KillTimer(int id) = 0;
};

// What the window needs of the flow. All members run on the window thread.
class IInstallFlow {
 public:
  virtual ~IInstallFlow() = default;

  // Checks, then the pipeline thread: 0 when it started, -1 otherwise.
  virtual int BeginInstallTask() = 0;
  // Ticks of the ProgressTimer ids.
  virtual void OnTimer(int timerId) = 0;
  // Reaction to WM_DELETE_DOWNLOAD: the installer, its task-info and companion files.
  virtual void DeleteDownloadedFiles() = 0;
  // Reaction to WM_DOWNLOAD_FAILED with the CDN failure.
  virtual void IncreaseRequestCounter() = 0;
  // The window closes, so the run ends: the download stops (its task-info file saved
  // for the next start), no later step starts, and a pipeline waiting for the
  // installer or for the end of the progress bar stops waiting. An installer already
  // running is left to finish.
  virtual void OnWindowClosing() = 0;
  // The window has initialised: start the asynchronous download-information fetch.
  virtual void StartDownloadInfoFetch() {}
  // After the message loop: join the flow's threads, each within ms. False when one
  // of them is still running (it then still uses the flow and the window).
  virtual bool WaitForThreads(std::int64_t ms) {
    (void)ms;
    return true;
  }
  // The run's log file: the download folder and the installer's file name with ".log"
  // for its extension; "" when the flow has none. The window points the log at it.
  virtual std::string RunLogFilePath() const { return {}; }

  // State the window reads or sets.
  // The folder a download that is not an installer goes to (the start button shows it).
  virtual std::string DownloadFolder() const { return {}; }
  virtual std::string UsedUrl() const = 0;
  // Why the last run failed, as far as the flow knows (None: no cause known).
  virtual FailureDetail Failure() const { return {}; }
  virtual bool Retried() const = 0;
  virtual void SetRetried(bool retried) = 0;
};

}  // namespace install
