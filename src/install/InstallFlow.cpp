#include "install/InstallFlow.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>

#include "config/Language.h"
#include "engine/CLibcurlTool.h"
#include "engine/DownloadDigests.h"
#include "install/DownloadInfo.h"
#include "install/FailureReport.h"
#include "install/FailureText.h"
#include "install/LocalInstaller.h"
#include "install/Outcomes.h"
#include "install/ProxyConfig.h"
#include "install/RunLogs.h"
#include "install/SourceSelection.h"
#include "platform/Clock.h"
#include "platform/DesktopOpen.h"
#include "platform/LocalSettings.h"
#include "platform/Logging.h"
#include "platform/Paths.h"
#include "platform/Strings.h"
#include "platform/TelemetrySink.h"
#include "services/FuntionImpl.h"

namespace fs = std::filesystem;

namespace install {

namespace {

const char* FlowErrorLabel(EnumErrorCode result) { return OutcomeOfResult(result).flowError; }

// Rounds down: 1999 ms gives "1", and anything under a second gives "0".
std::string Seconds(int64_t ms) { return std::to_string(ms / 1000); }

// The first line of a small file opened without following links; nullopt when absent.
std::optional<std::string> ReadFirstLine(const std::string& path, size_t limit) {
  // O_NOFOLLOW concerns the last path component. If that is a link, the open fails and the caller
  // gets the same nullopt as for a missing file.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::string text(limit, '\0');
  const ssize_t n = ::read(fd, text.data(), limit);
  ::close(fd);
  // An empty or unreadable file gives an empty string, not nullopt, so the pipeline still sees a
  // record and drops the files it cannot match.
  text.resize(n > 0 ? static_cast<size_t>(n) : 0);
  const size_t end = text.find_first_of("\r\n");
  if (end != std::string::npos) text.resize(end);
  return text;
}

void RemoveIfPresent(const std::string& path) {
  std::error_code ec;
  // The error_code overload keeps a missing or undeletable file from throwing on the pipeline
  // thread.
  fs::remove(path, ec);
}

// Changes ASCII letters only, whatever the locale, which is enough for hexadecimal digests.
std::string ToLower(std::string text) {
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return text;
}

}  // namespace

InstallFlow::InstallFlow(IInstallWindow& window, CConfigure& configure, const ILabelSource& layout, FlowHooks hooks)
    : window_(window),
      configure_(configure),
      layout_(layout),
      hooks_(std::move(hooks)),
      session_(platform::SessionOr(hooks_.session)->WithStop(std::make_shared<std::atomic<bool>>(false))) {
  if (!hooks_.osVersion) hooks_.osVersion = [](float& v) { return FuntionImpl::GetOSVersion(v); };
  if (!hooks_.verifySignature)
    hooks_.verifySignature = [](const std::string& p, const platform::SignedContentDigest* digest) {
      return FuntionImpl::VerifyEmbeddedSignature(p, digest);
    };
  if (!hooks_.download)
    hooks_.download = [this](const std::string& url, const std::string& path, std::string& report,
                             const CDownLoadImpl::ProgressCallback& onProgress) {
      DownloadContext context;
      context.transfer.session = session_;
      context.watch = downloadWatch_;
      context.findings = std::make_shared<ServerFindings>();
      context.onArrived = [this](int64_t arrived, int64_t total) { window_.OnBytesArrived(arrived, total); };
      // The configuration's Filesize bounds what a server may make us write: the reply's,
      // or the embedded one where the reply gave none, a zero, or was not usable.
      context.expectedSize = ExpectedFileSize();
      // An output file held by a running copy of the installer is freed by ending that copy.
      context.findProcess = [](const std::string& file, bool kill, bool alsoTmp) {
        return FuntionImpl::FindProcessByFullPath(file, kill, alsoTmp) > 0;
      };
      const EnumErrorCode result = CDownLoadImpl::SuperDownloadFile(url, path, report, onProgress, context);
      if (result == EC_SUCCESS || result == EC_STOPPED) return result;
      // A proxy that could not be reached or refused every login explains the rest; what
      // the server said explains the failure better than the result's number.
      const int transferCode = context.findings->transferCode.load();
      if (const FailureCause proxy = ProxyFailureCause(session_->Proxies()); proxy != FailureCause::None)
        NoteFailure({proxy});
      else if (const long status = context.findings->httpStatus.load(); status != 0)
        NoteFailure({FailureCause::HttpStatus, status});
      else if (transferCode == CURLE_PEER_FAILED_VERIFICATION) {
        LOG(INFO) << " the server's certificate is not trusted: " << curl_easy_strerror(CURLE_PEER_FAILED_VERIFICATION)
                  << " (" << transferCode << ")";
        NoteFailure({FailureCause::CertificateUntrusted});
      } else if (transferCode == CURLE_COULDNT_RESOLVE_HOST || transferCode == CURLE_COULDNT_CONNECT)
        NoteFailure({FailureCause::NoNetwork});
      return result;
    };
  if (!hooks_.probeUrl)
    hooks_.probeUrl = [this](const std::string& url, long& status) {
      TransferOptions options;
      options.session = session_;
      CLibcurlTool tool(curl_easy_init(), options);
      char headers[CLibcurlTool::HEADER_BUFFER_SIZE] = {};
      return static_cast<int>(tool.httpGet(url.c_str(), headers, status));
    };
  if (!hooks_.waitInstaller) hooks_.waitInstaller = [](platform::ChildProcess& c, int64_t ms) { return c.Wait(ms); };
  if (!hooks_.openUrl) hooks_.openUrl = [](const std::string& url) { platform::OpenUri(url); };
  if (!hooks_.writeProductLanguage)
    hooks_.writeProductLanguage = [this] {
      const ConfigureData cfg = configure_.snapshot();
      return language::WriteProductLanguage(window_.LanguageIndex(), cfg.downloaderId, cfg.productName);
    };
  if (!hooks_.localFlag) hooks_.localFlag = [](const std::string& key) { return platform::ReadLocalFlag(key); };
  if (!hooks_.freeBytes) hooks_.freeBytes = FreeBytesAt;
  if (!hooks_.fixedDrives) hooks_.fixedDrives = FixedDriveRoots;
  if (!hooks_.runCommand)
    hooks_.runCommand = [](const std::vector<std::string>& argv) {
      platform::SpawnResult r = platform::Launch({argv, {}});
      if (r.error != 0 || !r.child.Valid()) return -1;
      if (!r.child.Wait(10000)) return -1;
      return r.child.ExitCode().value_or(-1);
    };
  if (!hooks_.releaseInstanceLock) hooks_.releaseInstanceLock = [] {};
  if (!hooks_.restartSelf)
    hooks_.restartSelf = [](const std::string& modulePath) {
      platform::SpawnResult r = platform::Launch({{modulePath}, {}});
      r.child.Detach();
      return r.error;
    };
  const platform::LocalTime t = platform::LocalNow();
  char stamp[32];
  std::snprintf(stamp, sizeof stamp, "%.4d%.2d%.2d%.2d%.2d%.2d%.3d", t.year, t.month, t.day, t.hour, t.minute, t.second,
                t.millisecond);
  launchStamp_ = stamp;
  std::string folder, productName;
  PrepareDownloadFolder(folder, productName);
  // Every start writes a log there; the folder keeps the last few, not every one.
  PruneRunLogs(folder);
}

std::string InstallFlow::RunLogFilePath() const {
  // No folder (the private temporary folder was refused): no log file at all, rather
  // than one beside the root.
  if (DownloadFolder().empty()) return {};
  // The launch stamp takes the place that the product version has in the pipeline's call, which
  // ties the log's name to this launch.
  std::string name = InstallerFileName(Label("Extra_download_url"), launchStamp_);
  // The known ending is what makes the subtraction valid: with fewer than four characters, size()
  // - 4 would wrap and replace would throw. "a.exe" becomes "a.log".
  name.replace(name.size() - 4, 4, ".log");  // the name always ends with ".exe" or ".apk"
  return DownloadFolder() + "/" + name;
}

InstallFlow::~InstallFlow() {
  OnWindowClosing();
  // The thread bodies use members through `this`, so they have to end before the members are
  // destroyed. The stop raised first lets the pipeline leave at its next check instead of
  // finishing a whole download.
  WaitForThreads(THREAD_JOIN_MS);
}

// A label the layout lacks reads as an empty string, so callers cannot tell it from an empty
// label.
std::string InstallFlow::Label(const std::string& name) const { return layout_.LabelText(name).value_or(""); }

bool InstallFlow::Flag(const std::string& key) const { return hooks_.localFlag(key); }

std::string InstallFlow::UsedUrl() const {
  std::lock_guard lock(mutex_);
  return usedUrl_;
}

FailureDetail InstallFlow::Failure() const {
  std::lock_guard lock(mutex_);
  return failure_;
}

void InstallFlow::NoteFailure(FailureDetail detail) {
  std::lock_guard lock(mutex_);
  const bool proxyKnown =
      failure_.cause == FailureCause::ProxyUnreachable || failure_.cause == FailureCause::ProxyLoginRefused;
  // One failure can be noted twice: the download hook records a proxy cause, then
  // NoteDownloadResult adds NoNetwork for EC_NETWORK_DOWN. Without this line the second, less
  // exact cause would win.
  if (detail.cause == FailureCause::NoNetwork && proxyKnown) return;
  // Keeps a status out of every other cause: {NoSpace, 500} is stored as {NoSpace, 0}.
  if (detail.cause != FailureCause::HttpStatus) detail.httpStatus = 0;
  failure_ = detail;
}

void InstallFlow::NoteDownloadResult(EnumErrorCode result) {
  if (const FailureCause cause = OutcomeOfResult(result).cause; cause != FailureCause::None) NoteFailure({cause});
}

std::string InstallFlow::DownloadFolder() const {
  std::lock_guard lock(mutex_);
  return downloadFolder_;
}

// Chooses the temporary path for an installer and the desktop for anything else. Returns 0 with an
// empty folder when there is no base directory, and then leaves downloadFolder_ alone; productName
// is filled in either way.
int InstallFlow::PrepareDownloadFolder(std::string& folder, std::string& productName) {
  productName = Label("Software_name");
  const std::string extra = Label("Extra_download_url");
  std::string base = EndsWithExe(extra) ? platform::TempPath() : platform::DesktopDir().string();
  if (base.empty()) {  // the private temporary folder was refused (logged): nowhere to go
    folder.clear();
    return 0;
  }
  while (base.size() > 1 && base.back() == '/') base.pop_back();
  folder = base + "/" + WorkFolderName(extra, productName);
  std::error_code ec;
  fs::create_directories(folder, ec);
  // Locked only after the disk work, so that readers of the folder, URL or failure do not wait for
  // the file system.
  std::lock_guard lock(mutex_);
  downloadFolder_ = folder;
  return 1;
}

void InstallFlow::DeleteDownloadedFiles() {
  if (pipelineThread_.Running()) {
    // A late request of an earlier run's message box: the file now belongs to the run
    // that is downloading it.
    LOG(INFO) << " downloaded files kept: a run is using them";
    return;
  }
  const ConfigureData cfg = configure_.snapshot();
  // The qualifier is needed: unqualified, the name would find this member, which takes no
  // arguments and hides the free function. IncreaseRequestCounter below needs it for the same
  // reason.
  install::DeleteDownloadedFiles(cfg.extraDownloadUrl, cfg.productName, cfg.productVersion);
}

void InstallFlow::IncreaseRequestCounter() { install::IncreaseRequestCounter(configure_.getProductName()); }

void InstallFlow::OnWindowClosing() {
  session_->RequestStop();
  {
    std::lock_guard lock(progressMutex_);
    windowClosing_ = true;
  }
  progressCv_.notify_all();
}

void InstallFlow::FlowError(const char* label) const { Telemetry().AddUserLog("Other", "FlowError", label, false); }

void InstallFlow::Funnel(const char* coreFunc, int step, const char* action) const {
  Telemetry().AddUserLog_funnel("CoreFuncEvent", coreFunc, step, "Download", action, "null", false, false);
}

bool InstallFlow::StoppedBefore(const char* step) const {
  if (!session_->StopRequested()) return false;
  LOG(INFO) << " install run stopped on request, not started: " << step;
  return true;
}

void InstallFlow::StartDownloadInfoFetch() {
  fetchThread_.Start("download-information", [this] { AsyncGetCbsInfoThreadFunc(); });
}

bool InstallFlow::PauseBeforeRetry(int64_t ms) {
  constexpr int64_t STEP_MS = 100;
  auto& clock = session_->Clock();
  for (const int64_t end = clock.TickMs() + ms; clock.TickMs() < end;) {
    {
      std::lock_guard lock(progressMutex_);
      if (windowClosing_ || session_->StopRequested()) return false;
    }
    clock.SleepMs(std::min(STEP_MS, end - clock.TickMs()));
  }
  return true;
}

bool InstallFlow::WaitForThreads(int64_t ms) {
  // The limit applies to each join in turn, so the call can take up to twice ms. Both joins are
  // made before the results are combined; joining inside the && would skip the fetch thread
  // whenever the pipeline timed out.
  const bool pipelineEnded = pipelineThread_.Join(ms);
  const bool fetchEnded = fetchThread_.Join(ms);
  return pipelineEnded && fetchEnded;
}

bool InstallFlow::ProgressFinished() const {
  std::lock_guard lock(progressMutex_);
  return progressFinished_;
}

void InstallFlow::SignalProgressFinished() {
  {
    std::lock_guard lock(progressMutex_);
    progressFinished_ = true;
  }
  progressCv_.notify_all();
}

bool InstallFlow::WaitProgressFinished() {
  std::unique_lock lock(progressMutex_);
  progressCv_.wait(lock, [this] { return progressFinished_ || windowClosing_; });
  // If the bar's end and the close have both happened, the finished bar counts and the result is
  // true.
  return progressFinished_;
}

// ---- Download information ---------------------------------------------------------

unsigned InstallFlow::AsyncGetCbsInfoThreadFunc() {
  float version = 10.0f;
  const std::string osName = hooks_.osVersion(version);
  const bool testEnv = Flag("TestEnv");
  // The request runs unlocked; storing and parsing take turns with the pipeline, which
  // raises its started flag before it looks at the record.
  getDownloadInfoXml(session_, configure_, false, testEnv, version, osName, &configWriters_);
  std::lock_guard lock(configWriters_);
  if (pipelineStarted_.load()) {
    LOG(INFO) << " GetDownloaderInfo(Async) abandon";
    return 0;
  }
  configure_.parseDownloadInfo();
  return 0;
}

void InstallFlow::LoadConfiguration() {
  std::lock_guard lock(configWriters_);
  if (configure_.getState() != 2) {
    float version = 10.0f;
    const std::string osName = hooks_.osVersion(version);
    if (getDownloadInfoXml(session_, configure_, true, Flag("TestEnv"), version, osName) != web_page::Kind::NONE)
      NoteFailure({FailureCause::WebPage});
    configure_.parseDownloadInfo();
    if (configure_.getState() != 2) configure_.loadFromLayout(layout_, true);
  }
  if (configure_.getState() == 2) configure_.printContent();
}

// ---- The pipeline -------------------------------------------------------------------

int InstallFlow::BeginInstallTask() {
  // Comes before anything is reset, so that a second request cannot clear the failure or the
  // progress state of the run in progress.
  if (pipelineThread_.Running()) {
    LOG(INFO) << " install already running";
    return -1;
  }
  {
    std::lock_guard lock(mutex_);
    failure_ = {};
  }
  if (!AppIsRunning()) {
    FlowError("DL024");
    LOG(INFO) << "app is running";
    return -1;
  }
  if (!PrepareInstallEnvironment()) return -1;
  StopProductService();
  window_.ShowRunningPage();
  {
    std::lock_guard lock(progressMutex_);
    // Left true from an earlier run, this would let WaitProgressFinished return at once. It and
    // the other resets come before the thread starts, as the thread may read them straight away.
    progressFinished_ = false;
  }
  installerFinished_.store(false);
  // The progress timers of an earlier run would end this run's wait for the bar early.
  for (int id : {TIMER_VERIFYPROGRESS_ID, TIMER_INSTALLPROGRESS_ID, TIMER_ATLASTPROGRESS_ID}) window_.KillTimer(id);
  window_.SetTimer(TIMER_STARTPROGRESS_ID, 1000);
  pipelineThread_.Start("install-pipeline", [this] { InstallThreadFunc(); });
  return 0;
}

LocalInstallerUse InstallFlow::LocalInstallerFor(const ConfigureData& cfg, const std::string& targetPath) {
  const std::vector<std::string> names = LocalInstallerNames(cfg.extraDownloadUrl, cfg.productVersion);
  const fs::path folder = platform::ModuleDir();
  if (names.empty() || folder.empty()) return {};
  return UseLocalInstaller(folder.string(), names, targetPath, {cfg.md5, cfg.md5Extra, cfg.sha256, ExpectedFileSize()},
                           [this](const std::string& path, const platform::SignedContentDigest* digest) {
                             return hooks_.verifySignature(path, digest);
                           });
}

int64_t InstallFlow::ExpectedFileSize() const {
  const int64_t replied = configure_.getSource() == Remote ? configure_.getFileSize() : 0;
  return replied > 0 ? replied : EmbeddedFileSize(layout_);
}

std::string InstallFlow::CheckOldWindowsLink(std::string url) {
  float version = 10.0f;
  hooks_.osVersion(version);
  if (!(version < 10.0f) || url.find("_bkwin.exe") == std::string::npos) return url;
  long status = 0;
  const int code = hooks_.probeUrl(url, status);
  LOG(INFO) << " Curl check win78 link, http code is " << status << ", curl code is " << code;
  // Only a 404 replaces the link. Any other status, including a 0 left by a probe without an
  // answer, keeps it and leaves the verdict to the download.
  if (status != 404) return url;
  const std::string primary = Label("Download_url");
  // A replacement must not be a CDN address. Download_url is tried before Extra_download_url; if
  // both are CDN addresses, the original link is kept.
  if (!platform::IsCdnUrl(primary)) {
    LOG(INFO) << " UrlUsed change to: " << primary;
    return primary;
  }
  const std::string extra = Label("Extra_download_url");
  if (!platform::IsCdnUrl(extra)) {
    LOG(INFO) << " UrlUsed change to: " << extra;
    return extra;
  }
  return url;
}

// What the steps of one run hand each other.
struct InstallFlow::RunState {
  int64_t startTick = 0;
  std::string retryLabel;
  ConfigureData cfg;
  std::string workFolder;
  std::string url;
  std::string folder;
  std::string targetPath;
  // The installer beside Setup that stands in for the download, or "".
  std::string localSource;
  // Its digests, computed as it was read (the verification reads it no more).
  std::optional<DownloadDigests::Result> localDigests;
  // Computed behind the download, over every attempt (installers only).
  std::unique_ptr<DownloadDigests> digests;
  // The installer's step was reached: the install folder is the installer's now.
  bool installerStarted = false;
  EnumErrorCode result = EC_SUCCESS;
  int64_t downloadStartTick = 0;
  int64_t downloadEndTick = 0;
};

// The run's steps in their order; before a step with a stop check the run ends when
// it was asked to (the long steps also check inside, between their own parts).
const InstallFlow::RunStep InstallFlow::RUN_STEPS[] = {
    {"configuration", nullptr, &InstallFlow::StepConfiguration},
    {"source", "download", &InstallFlow::StepSource},
    {"download", nullptr, &InstallFlow::StepDownload},
    {"download outcome", nullptr, &InstallFlow::StepDownloadOutcome},
    {"verification", nullptr, &InstallFlow::StepVerification},
    {"installer", "installer", &InstallFlow::StepInstaller},
};

std::vector<std::string> InstallFlow::RunStepNames() {
  std::vector<std::string> names;
  for (const RunStep& step : RUN_STEPS) names.emplace_back(step.name);
  return names;
}

unsigned InstallFlow::InstallThreadFunc() {
  RunState run;
  run.startTick = session_->Clock().TickMs();
  pipelineStarted_.store(true);
  ResetProxyTrouble(session_->Proxies());
  run.retryLabel = RetryLabel();
  installerLeftRunning_.store(false);
  RunSteps(RUN_STEPS, run);
  run.digests.reset();
  CleanUpAfterRun(run.installerStarted);
  return 0;
}

void InstallFlow::CleanUpAfterRun(bool installerStarted) {
  // The installer may still read its own file: the folder then stays (the next run's
  // checks take it away).
  if (installerLeftRunning_.load()) {
    if (const std::string folder = PrivateDownloadFolder(); !folder.empty())
      LOG(INFO) << " private download folder kept while the installer runs: " << folder;
  } else {
    RemovePrivateDownloadFolder();
  }
  if (!installerStarted) RemoveCreatedInstallFolder();
}

InstallFlow::StepEnd InstallFlow::StepConfiguration(RunState&) {
  LoadConfiguration();
  return StepEnd::GoOn;
}

// The work folder, the source URL, the target file and what is left of an earlier run.
InstallFlow::StepEnd InstallFlow::StepSource(RunState& run) {
  auto& clock = session_->Clock();
  auto& telemetry = Telemetry();
  run.cfg = configure_.snapshot();
  const ConfigureData& cfg = run.cfg;
  telemetry.AddErrorEvent(false, false, "Download", "DownloadConfigReady", "default_config",
                          cfg.source == EmbeddedFile ? "1" : "0");

  std::string& workFolder = run.workFolder;
  // The temporary folder had no room: the private folder on the install folder's
  // filesystem takes the download.
  if (const std::string privateFolder = PrivateDownloadFolder();
      !privateFolder.empty() && EndsWithExe(cfg.extraDownloadUrl)) {
    workFolder = privateFolder + "/";
  } else if (!PrepareWorkFolder(cfg.extraDownloadUrl, cfg.productName, workFolder)) {
    // Without a folder there is no file to write: the same end as an output file that
    // cannot be opened, so the user sees the failure and may try again.
    LOG(INFO) << " no work folder for the download, the install ends";
    FlowError(FlowErrorLabel(EC_OPEN_FILE_FAILED));
    window_.PostPipelineMessage(WM_DOWNLOAD_FAILED, EC_OPEN_FILE_FAILED);
    return StepEnd::End;
  }

  std::string& url = run.url;
  url = CheckOldWindowsLink(checkRemotePath(cfg.candidateUrls, cfg.productName));
  {
    std::lock_guard lock(mutex_);
    usedUrl_ = url;
  }
  if (url.size() < 5) {
    LOG(INFO) << "url is empty";
    configure_.setState(1);
    FlowError(OutcomeOf(Outcome::NoUrl).flowError);
    window_.PostPipelineMessage(OutcomeOf(Outcome::NoUrl).message, EC_NO_URL);
    return StepEnd::End;
  }
  LOG(INFO) << " Speed-Test Totally Take " << static_cast<double>(clock.TickMs() - run.startTick) << " ms";
  GetIEProxyConfig();
  run.downloadStartTick = clock.TickMs();

  // Target and resume.
  run.folder = EndsWithExe(cfg.extraDownloadUrl) ? workFolder : DownloadFolder() + "/";
  const std::string& folder = run.folder;
  run.targetPath = folder + InstallerFileName(cfg.extraDownloadUrl, cfg.productVersion);
  const std::string& targetPath = run.targetPath;
  const std::string taskInfoPath = targetPath + ".xml";
  const std::string recordPath = targetPath + ".db";
  // Names come from the reply: the file and its companions must stay in their folder.
  if (!InsideFolder(targetPath, folder)) {
    FlowError(FlowErrorLabel(EC_OPEN_FILE_FAILED));
    window_.PostPipelineMessage(WM_DOWNLOAD_FAILED, EC_OPEN_FILE_FAILED);
    return StepEnd::End;
  }
  if (auto record = ReadFirstLine(recordPath, 260)) {
    bool keep = false;
    const size_t sep = record->find("###");
    if (sep != std::string::npos && record->substr(0, sep) == cfg.productVersion) {
      const std::string digest = ToLower(record->substr(sep + 3));
      keep = digest == cfg.md5 || digest == cfg.md5Extra;
    }
    if (!keep) {
      RemoveIfPresent(targetPath);
      RemoveIfPresent(taskInfoPath);
    }
    RemoveIfPresent(recordPath);
  }
  if (cfg.source == EmbeddedFile) {
    LOG(INFO) << " Configure Load From File, clearAppData Before Download! ";
    install::DeleteDownloadedFiles(cfg.extraDownloadUrl, cfg.productName, cfg.productVersion);
  }
  // An installer beside Setup that is exactly the expected one is used as it is.
  LocalInstallerUse local = LocalInstallerFor(cfg, targetPath);
  run.localSource = local.source;
  if (!run.localSource.empty()) {
    RemoveIfPresent(taskInfoPath);
    run.localDigests = std::move(local.digests);
  }
  telemetry.AddUserLog("Download", "3.Downloading...", run.retryLabel.c_str(), false);
  Funnel("Downloading", 2, "Downloading");

  // An installer is verified after the download: its digests are computed meanwhile,
  // behind the download, over every attempt.
  if (EndsWithExe(cfg.extraDownloadUrl) && !run.localDigests) {
    run.digests = std::make_unique<DownloadDigests>(targetPath, !cfg.sha256.empty());
    downloadWatch_ = run.digests->watch();
  }
  return StepEnd::GoOn;
}

// The installer beside Setup, or the download attempts.
InstallFlow::StepEnd InstallFlow::StepDownload(RunState& run) {
  auto& clock = session_->Clock();
  auto& telemetry = Telemetry();
  // Download attempts.
  const auto onProgress = [this](int64_t downloaded, int64_t total) {
    uint64_t none = 0;
    if (total > 0) storedDownloadTotal_.compare_exchange_strong(none, static_cast<uint64_t>(total));
    window_.OnDownloadProgress(downloaded, total);
  };
  const ConfigureData& cfg = run.cfg;
  const std::string& url = run.url;
  const std::string& targetPath = run.targetPath;
  const std::string& folder = run.folder;
  const std::string& localSource = run.localSource;
  EnumErrorCode& result = run.result;
  if (!localSource.empty()) {
    // As a download that took no time, with no bytes from the network (its speed is 0).
    telemetry.AddErrorEvent(false, false, "Download", "SliceDownloadStart", "", "");
    telemetry.AddErrorEvent(false, false, "Download", "LocalInstallerUsed", "file",
                            fs::path(localSource).filename().string());
    std::error_code ec;
    const auto size = static_cast<int64_t>(fs::file_size(targetPath, ec));
    if (!ec && size > 0) window_.OnDownloadProgress(size, size);
  }
  for (int attempt = 1; attempt <= TOTAL_ATTEMPTS && localSource.empty(); ++attempt) {
    if (StoppedBefore("download attempt")) return StepEnd::End;
    const int64_t attemptStartTick = clock.TickMs();
    telemetry.AddErrorEvent(false, false, "Download", "SliceDownloadStart", "", "");
    LOG(INFO) << " Tasks info, round begin, current = " << attempt << ", total = " << TOTAL_ATTEMPTS;
    std::string cdnReport;
    result = hooks_.download(url, targetPath, cdnReport, onProgress);
    LOG(INFO) << " Tasks info, round end, current = " << attempt << ", total = " << TOTAL_ATTEMPTS
              << ", result = " << static_cast<int>(result);
    // A stopped run reports nothing more: it did not fail, the user ended it.
    if (StoppedBefore("the next step") || result == EC_STOPPED) return StepEnd::End;
    if (!cdnReport.empty()) telemetry.AddUserLog("Other", "CDNInfor", cdnReport.c_str(), false);
    if (result == EC_SUCCESS) {
      if (attempt > 1) LOG(INFO) << "Success\xEF\xBC\x8CThe Retry Frequency is: " << attempt - 1;
      break;
    }
    const OutcomeRow& outcome = OutcomeOfResult(result);
    NoteDownloadResult(result);
    FlowError(outcome.flowError);
    if (result == EC_NO_SPACE) {
      const auto free = hooks_.freeBytes(folder);
      telemetry.AddUserLog("Other", "NoEnoughSpace", ("download_" + std::to_string(free.value_or(0))).c_str(), false);
      // The folder that filled, and what the whole file needs there.
      const int64_t total = std::max<int64_t>(static_cast<int64_t>(storedDownloadTotal_.load()), ExpectedFileSize());
      std::string where = folder;
      while (where.size() > 1 && where.back() == '/') where.pop_back();
      NoteFailure(FailureDetail::NoSpaceIn(where, total));
    }
    if (const FailureDetail known = Failure();
        outcome.after == AfterAttempt::Retry && AfterCause(known) == AfterAttempt::Stop) {
      LOG(INFO) << " " << FailureEventValue(known) << ": no further attempt can change it";
      break;
    }
    if (outcome.after == AfterAttempt::Stop) {
      // A full disk, a web page or nothing in place of the file: the next attempt would
      // meet the same. The partial file stays for a resume; after a page the user signs
      // in to the network (or sets the proxy right) and tries again.
      if (result == EC_WEB_PAGE || result == EC_EMPTY_FILE) {
        LOG(INFO) << " the network answered with " << (result == EC_WEB_PAGE ? "a web page" : "nothing")
                  << " instead of the installer, no further attempt";
        // The update service most likely met the same page: the retry asks it again.
        if (cfg.source == EmbeddedFile) configure_.setState(1);
      }
      break;
    }
    if (result == EC_TOO_MANY_REDIRECTS)
      SendFailureReport(FailureKind::TooManyRedirects, cfg.downloaderId, cfg.source, configure_.getQueryUrl(), url,
                        Flag("TestEnv"), session_);
    LOG(INFO) << " The Retry Frequency is: " << attempt - 1;
    if (attempt < TOTAL_ATTEMPTS) window_.OnAttemptFailed(attempt + 1, TOTAL_ATTEMPTS);
    // An attempt that failed at once is not repeated at once: a server that refuses
    // or loops is asked again after a pause that grows with each failure.
    const int64_t pause = platform::RetryPauseMs(attempt) - (clock.TickMs() - attemptStartTick);
    if (attempt < TOTAL_ATTEMPTS && pause > 0) {
      LOG(INFO) << " next attempt in ms: " << pause;
      if (!PauseBeforeRetry(pause)) {
        if (StoppedBefore("download attempt")) return StepEnd::End;
        break;
      }
    }
  }

  downloadWatch_.reset();
  return StepEnd::GoOn;
}

InstallFlow::StepEnd InstallFlow::StepDownloadOutcome(RunState& run) {
  auto& clock = session_->Clock();
  auto& telemetry = Telemetry();
  // Outcome.
  Funnel("Downloading", 3, "DownFinsh");
  const ConfigureData& cfg = run.cfg;
  const EnumErrorCode result = run.result;
  const int64_t downloadMs = clock.TickMs() - run.downloadStartTick;
  const int64_t downloadSeconds = downloadMs / 1000;
  telemetry.AddUserLog("Other", "MDownloadTime", std::to_string(downloadSeconds).c_str(), false);
  Funnel("Downloading", 0, "CoreFuncEnd");
  // Under one second the whole seconds are 0: the speed is then taken over the
  // milliseconds (at least one) instead of dividing by zero.
  const double elapsed = downloadSeconds > 0 ? static_cast<double>(downloadSeconds)
                                             : static_cast<double>(downloadMs > 0 ? downloadMs : 1) / 1000.0;
  char speed[64];
  std::snprintf(speed, sizeof speed, "%.2fMB/s",
                static_cast<double>(storedDownloadTotal_.load()) / elapsed / 1024.0 / 1024.0);
  telemetry.AddUserLog("Other", "DownloadSpeed", speed, false);
  const std::string totalSeconds = Seconds(clock.TickMs() - run.downloadStartTick);
  telemetry.AddUserLog("Other", "DownloadTime", totalSeconds.c_str(), false);
  LOG(INFO) << " DownloadTime total use " << totalSeconds;
  run.downloadEndTick = clock.TickMs();

  if (result != EC_SUCCESS) {
    const std::string code = "error_" + std::to_string(static_cast<int>(result));
    telemetry.AddUserLog("Other", "DownErrorCode", code.c_str(), false);
    // The window answers a full disk with the not-enough-space box.
    const unsigned message = OutcomeOfResult(result).message;
    const std::uintptr_t wParam = message == WM_DOWNLOAD_FAILED ? static_cast<std::uintptr_t>(result)
                                  : message == WM_NO_SPACE      ? NO_SPACE_DURING_DOWNLOAD
                                                                : 0;
    window_.PostPipelineMessage(message, wParam);
    return StepEnd::End;
  }
  // What went wrong on the way (a service's page, an attempt's failure) no longer
  // explains anything that follows.
  NoteFailure({});
  telemetry.AddErrorEvent(false, false, "Download", "DownloadSuccess", "", "");
  if (!EndsWithExe(cfg.extraDownloadUrl)) {
    window_.PostPipelineMessage(WM_DOWNLOAD_DONE, 0);
    LOG(INFO) << "APP DownloaderSucceed";
    return StepEnd::End;
  }
  return StepEnd::GoOn;
}

// The digests and the signature of the installer.
InstallFlow::StepEnd InstallFlow::StepVerification(RunState& run) {
  auto& clock = session_->Clock();
  auto& telemetry = Telemetry();
  // Verification.
  const ConfigureData& cfg = run.cfg;
  const std::string& targetPath = run.targetPath;
  const int64_t verifyStartTick = clock.TickMs();
  verificationDone_.store(0);
  window_.PostPipelineMessage(WM_VERIFY_START, 0);
  telemetry.AddUserLog("Download", "Md5CheckStart", "", false);
  Funnel("Md5Check", 0, "CoreFuncStart");
  Funnel("Md5Check", 1, "Md5CheckStart");
  // What is left to hash moves the bar between the verification's start and its end.
  int shown = 0;
  window_.OnVerifyProgress(0, 0);
  const DownloadDigests::Result digest =
      run.localDigests ? *run.localDigests : run.digests->finish([this, &shown](int64_t done, int64_t total) {
        window_.OnVerifyProgress(done, total);
        const int percent = VERIFY_PROGRESS_FROM + static_cast<int>(done * (VERIFY_PROGRESS_TO - VERIFY_PROGRESS_FROM) /
                                                                    std::max<int64_t>(total, 1));
        if (percent == shown) return;
        shown = percent;
        window_.SetInstallProgress(percent);
      });
  const bool md5Right = cfg.source == EmbeddedFile ||
                        CDownLoadImpl::checkMD5(targetPath, cfg.md5, cfg.md5Extra, cfg.productVersion, digest.md5);
  LOG(INFO) << " after md5 ";
  // A SHA-256 that the configuration names decides: other bytes never run, whatever
  // their MD5 and whoever signed them.
  const bool sha256Right = cfg.sha256.empty() || digest.sha256 == cfg.sha256;
  if (!sha256Right) LOG(INFO) << " SHA-256 of the download " << digest.sha256 << " is not the expected " << cfg.sha256;
  if (StoppedBefore("signature check")) return StepEnd::End;
  const bool signatureValid = sha256Right && hooks_.verifySignature(targetPath, digest.signature.get());
  if (StoppedBefore("installer")) return StepEnd::End;
  const std::string verifySeconds = Seconds(clock.TickMs() - verifyStartTick);
  telemetry.AddUserLog("Other", "MMD5CheckTime", verifySeconds.c_str(), false);
  Funnel("Md5Check", 2, "Md5CheckFinsh");
  telemetry.AddUserLog("Other", "MD5CheckTime", Seconds(clock.TickMs() - verifyStartTick).c_str(), false);
  Funnel("Md5Check", 0, "CoreFuncEnd");
  telemetry.AddUserLog("Download", "Md5CheckFinsh", "", false);

  if (!md5Right || !signatureValid) {
    const FailureKind kind = !signatureValid ? (md5Right ? FailureKind::SignatureInvalid : FailureKind::Md5AndSignature)
                                             : FailureKind::Md5Wrong;
    const OutcomeRow& outcome = OutcomeOf(kind == FailureKind::Md5Wrong           ? Outcome::Md5Wrong
                                          : kind == FailureKind::SignatureInvalid ? Outcome::SignatureInvalid
                                                                                  : Outcome::DamagedDownload);
    FlowError(outcome.flowError);
    int pid = 0;
    try {
      pid = std::stoi(Label("Downloader_id"));
    } catch (...) {}
    SendFailureReport(kind, pid, cfg.source, configure_.getQueryUrl(), run.url, Flag("TestEnv"), session_);
    if (outcome.message != 0) {
      NoteFailure({outcome.cause});
      verificationDone_.store(1);
      window_.PostPipelineMessage(outcome.message, 0);
      return StepEnd::End;
    }
  }
  verificationDone_.store(1);
  telemetry.AddUserLog("Download", "4.DownFinsh", run.retryLabel.c_str(), false);
  return StepEnd::GoOn;
}

InstallFlow::StepEnd InstallFlow::StepInstaller(RunState& run) {
  run.installerStarted = true;
  return RunInstallerStage(run.targetPath, run.retryLabel, run.downloadEndTick);
}

}  // namespace install
