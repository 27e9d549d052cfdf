#pragma once
// The install flow behind the wizard window: the checks before an install, the
// pipeline thread (configuration, source, download attempts, verification, installer
// run), the installer-progress timers and the asynchronous download-information fetch.
// It reaches the window only through IInstallWindow.
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "config/CConfigure.h"
#include "engine/DownLoadImpl.h"
#include "engine/DownloadWatch.h"
#include "install/InstallWindow.h"
#include "install/LocalInstaller.h"
#include "platform/Process.h"
#include "platform/Session.h"
#include "platform/Signature.h"
#include "platform/Sync.h"

namespace install {

// What the flow asks of the system, replaceable in tests. Empty members take the real
// implementation.
struct FlowHooks {
  // The session the run's requests go through (proxies, certificate store, clock,
  // telemetry); empty: the program's. The run gives it a stop token of its own.
  std::shared_ptr<platform::Session> session;
  // OS name, and its version number in `version` (10.0 on a current system).
  std::function<std::string(float& version)> osVersion;
  // `digest`: what the check needs of the file, computed while it was downloaded (null:
  // the check reads the file).
  std::function<bool(const std::string& path, const platform::SignedContentDigest* digest)> verifySignature;
  std::function<EnumErrorCode(const std::string& url, const std::string& path, std::string& cdnReport,
                              const CDownLoadImpl::ProgressCallback& onProgress)>
      download;
  // Header probe of a URL: the HTTP status into `status`, the transfer's code returned.
  std::function<int(const std::string& url, long& status)> probeUrl;
  // One bounded wait for the installer: true when it ended.
  std::function<bool(platform::ChildProcess& child, int64_t ms)> waitInstaller;
  // Opens a web page in the user's browser.
  std::function<void(const std::string& url)> openUrl;
  // Records the chosen language for the installed product (by default the language
  // tables' writer, with the window's language index).
  std::function<bool()> writeProductLanguage;
  // A flag of the local settings file ("TestEnv", "AutoRun").
  std::function<bool(const std::string& key)> localFlag;
  // Free bytes available on the filesystem that holds the path (or would hold it).
  std::function<std::optional<uint64_t>(const std::string& path)> freeBytes;
  // Mount points of local, fixed (not removable, not USB) filesystems.
  std::function<std::vector<std::string>()> fixedDrives;
  // Runs a program (argument vector, no shell) and returns its exit code, -1 when it
  // could not be run.
  std::function<int(const std::vector<std::string>& argv)> runCommand;
  // Automatic mode: the single-instance lock is let go and the program started again.
  std::function<void()> releaseInstanceLock;
  // Starts the program at the path again; 0 or the error code of the failed start.
  std::function<int(const std::string& modulePath)> restartSelf;
};

// Service of a product, by its software id (the unit names are settings).
std::string ProductServiceName(int softwareId);
// Settings key holding unit names by software id.
inline constexpr const char* SERVICE_SETTINGS_KEY = "SOFTWARE\\Quillmarch\\Setup\\Services";

// Why the path cannot be a folder on this system (longer than PATH_MAX allows, or a
// name longer than NAME_MAX); empty when it can.
std::string PathPastLimits(const std::string& path);
// Free bytes for the caller on the filesystem of the nearest existing ancestor.
std::optional<uint64_t> FreeBytesAt(const std::string& path);
// True when the two paths (their nearest existing ancestors) share a filesystem.
bool SameFilesystem(const std::string& a, const std::string& b);
// Mount points of local block devices that are neither removable nor on USB.
std::vector<std::string> FixedDriveRoots();
// The storage bus type of a block device by its name ("sda", "nvme0n1"): 7 USB,
// 17 NVMe, 11 SATA, 0 when it cannot be told.
int GetDriveBusType(const std::string& deviceName);

class InstallFlow final : public IInstallFlow {
 public:
  static constexpr int TOTAL_ATTEMPTS = 12;
  static constexpr int64_t THREAD_JOIN_MS = 600000;
  // Bound on the wait for a product service to stop.
  static constexpr int64_t SERVICE_STOP_LIMIT_MS = 30000;
  // The installer's exit code for "installed, restart needed" (Inno Setup's 8).
  static constexpr int INSTALLER_RESTART_NEEDED = 8;
  // Flow-error label of an installer that ended with a failure status.
  static constexpr const char* INSTALL_FAILED_LABEL = "DL032";
  // The bar during the verification: from the value the window sets when it starts to
  // the one it sets when the installer starts.
  static constexpr int VERIFY_PROGRESS_FROM = 85;
  static constexpr int VERIFY_PROGRESS_TO = 90;

  // `layout` gives the embedded configuration's labels (the window's hidden labels).
  InstallFlow(IInstallWindow& window, CConfigure& configure, const ILabelSource& layout, FlowHooks hooks = {});
  ~InstallFlow() override;
  InstallFlow(const InstallFlow&) = delete;
  InstallFlow& operator=(const InstallFlow&) = delete;

  // IInstallFlow
  int BeginInstallTask() override;
  void OnTimer(int timerId) override;
  void DeleteDownloadedFiles() override;
  void IncreaseRequestCounter() override;
  void OnWindowClosing() override;
  void StartDownloadInfoFetch() override;
  bool WaitForThreads(int64_t ms) override;
  std::string RunLogFilePath() const override;
  std::string UsedUrl() const override;
  FailureDetail Failure() const override;
  bool Retried() const override { return retried_.load(); }

  // Any thread: why the run is failing, as far as it is known; the window shows it
  // when the run ends in the failure view. The latest cause wins, except that a
  // failed network never hides a proxy's failure (the proxy is then why). Each
  // install start clears it.
  void NoteFailure(FailureDetail detail);
  void SetRetried(bool retried) override { retried_.store(retried); }

  // The pipeline thread's body and the asynchronous fetch's (public for tests).
  unsigned InstallThreadFunc();
  // Waits ms on the process clock in short steps; false when the window closed meanwhile.
  bool PauseBeforeRetry(int64_t ms);
  unsigned AsyncGetCbsInfoThreadFunc();

  // Checks before an install (window thread).
  bool AppIsRunning();
  bool PrepareInstallEnvironment();
  int EnoughFreeSpace(int64_t size, int64_t& needed);
  // What the install folder's filesystem must have free for the product (and the
  // download when it shares the temporary folder's).
  int64_t RequiredOnInstallDrive(int64_t size) const;
  // True when the install folder's filesystem has room for the download as well.
  bool InstallDriveTakesDownload(int64_t size);
  bool IsFolderInUse(const std::string& folder);
  int MoveToRoomiestDrive();
  void StopProductService();

  // The folder for downloads that are not installers; made when the flow is created.
  int PrepareDownloadFolder(std::string& folder, std::string& productName);
  std::string DownloadFolder() const;

  // The folder an installer is downloaded to in place of the temporary folder when that
  // is too small: made in the install folder, mode 0700, removed when the run ends;
  // "" when the temporary folder is used.
  std::string PrivateDownloadFolder() const;
  static constexpr const char* PRIVATE_DOWNLOAD_PREFIX = ".setup-download-";

  // The names of the run's steps, in their order.
  static std::vector<std::string> RunStepNames();

  bool PipelineStarted() const { return pipelineStarted_.load(); }
  // The run was asked to end (the window closes).
  bool StopRequested() const { return session_->StopRequested(); }
  // The run's session: the one it was given, with the run's stop token.
  const std::shared_ptr<platform::Session>& Session() const { return session_; }
  bool InstallerFinished() const { return installerFinished_.load(); }
  int VerificationDone() const { return verificationDone_.load(); }
  bool ProgressFinished() const;
  // Tests of the progress timers set the installer's state directly.
  void SetInstallerFinishedForTesting(bool finished) { installerFinished_.store(finished); }
  void SetVerificationDoneForTesting(int done) { verificationDone_.store(done); }

 private:
  void LoadConfiguration();
  std::string CheckOldWindowsLink(std::string url);
  // The causes a download result tells by itself.
  void NoteDownloadResult(EnumErrorCode result);
  // An installer beside Setup that stands in for the download; its path, or "".
  LocalInstallerUse LocalInstallerFor(const ConfigureData& cfg, const std::string& targetPath);
  // The installer's size as the configuration gives it: the reply's, or the embedded
  // one where the reply gave none, a zero, or was not usable; 0 when neither gives one.
  int64_t ExpectedFileSize() const;
  void ForceExit(const std::string& targetPath);
  // Waits until the bar has reached its end or the window closes; true for the former.
  bool WaitProgressFinished();
  void SignalProgressFinished();
  // The install folder and the missing parents it needs, noted so that a run that ends
  // before its installer takes away what it made (while it is still empty).
  void CreateInstallFolder(const std::string& folder);
  void RemoveCreatedInstallFolder();
  bool MakePrivateDownloadFolder(const std::string& installFolder);
  void RemovePrivateDownloadFolder();
  // What a run leaves behind once it ended, however it ended.
  void CleanUpAfterRun(bool installerStarted);
  std::string Label(const std::string& name) const;
  bool Flag(const std::string& key) const;
  std::string RetryLabel() const { return retried_.load() ? "Retry" : "First"; }
  // True (and logged) when the run was asked to end: the step named is not started.
  bool StoppedBefore(const char* step) const;
  platform::ITelemetrySink& Telemetry() const { return session_->Telemetry(); }
  void FlowError(const char* label) const;
  void Funnel(const char* coreFunc, int step, const char* action) const;

  // One run of the pipeline as an ordered list of steps; each goes on or ends the run.
  // The installer's stage is such a list of its own.
  struct RunState;
  struct InstallerState;
  enum class StepEnd { GoOn, End };
  template <class State>
  struct Step {
    const char* name;
    // Checked before the step: a stop request ends the run there (logged with this).
    const char* stopCheck;
    StepEnd (InstallFlow::*run)(State&);
  };
  using RunStep = Step<RunState>;
  using InstallerStep = Step<InstallerState>;
  // Runs the steps in their order until one ends the run; the one place where a stop
  // request is checked between steps.
  template <class State, size_t N>
  StepEnd RunSteps(const Step<State> (&steps)[N], State& state) {
    for (const Step<State>& step : steps) {
      if (step.stopCheck != nullptr && StoppedBefore(step.stopCheck)) return StepEnd::End;
      if ((this->*step.run)(state) == StepEnd::End) return StepEnd::End;
    }
    return StepEnd::GoOn;
  }
  static const RunStep RUN_STEPS[6];
  StepEnd StepConfiguration(RunState& run);
  StepEnd StepSource(RunState& run);
  StepEnd StepDownload(RunState& run);
  StepEnd StepDownloadOutcome(RunState& run);
  StepEnd StepVerification(RunState& run);
  StepEnd StepInstaller(RunState& run);

  static const InstallerStep INSTALLER_STEPS[5];
  // The installer's steps for the downloaded (or local) file; the run ends with them.
  StepEnd RunInstallerStage(const std::string& targetPath, const std::string& retryLabel, int64_t downloadEndTick);
  StepEnd InstallerStart(InstallerState& run);
  StepEnd InstallerWait(InstallerState& run);
  StepEnd InstallerExitCode(InstallerState& run);
  StepEnd InstallerFinish(InstallerState& run);
  StepEnd InstallerProductStart(InstallerState& run);

  IInstallWindow& window_;
  CConfigure& configure_;
  const ILabelSource& layout_;
  FlowHooks hooks_;

  // Its stop token is shared with the transfers of the download, which end when it is
  // raised.
  std::shared_ptr<platform::Session> session_;
  std::atomic<bool> retried_{false};
  std::atomic<bool> pipelineStarted_{false};
  std::atomic<bool> installerFinished_{false};
  std::atomic<int> verificationDone_{0};
  std::atomic<uint64_t> storedDownloadTotal_{0};
  // The installer was left to finish on its own (the run stopped or timed out).
  std::atomic<bool> installerLeftRunning_{false};

  mutable std::mutex mutex_;  // used URL, download folders, failure, made install folder
  std::string usedUrl_;
  std::string downloadFolder_;
  std::string privateDownloadFolder_;
  std::string createdInstallFolder_;
  std::string createdInstallRoot_;
  FailureDetail failure_;
  // Local time of the flow's creation, "YYYYMMDDhhmmssmmm": names the run's log file.
  std::string launchStamp_;

  // The two writers of the configuration record (fetch thread, pipeline) take turns.
  std::mutex configWriters_;

  // "ProgressFinish100" and the window's close, waited for together.
  mutable std::mutex progressMutex_;
  std::condition_variable progressCv_;
  bool progressFinished_ = false;
  bool windowClosing_ = false;

  // The watch of the digests that follow the running download (pipeline thread only);
  // the default download hook hands it to the engine.
  std::shared_ptr<DownloadWatch> downloadWatch_;

  platform::JoinableThread pipelineThread_;
  platform::JoinableThread fetchThread_;
};

}  // namespace install
