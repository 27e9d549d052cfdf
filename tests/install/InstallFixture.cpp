/*
 * Builds signed sample installers, and points the environment, the skin's trust root, the network
 * probe and the service endpoints at the test's own folders and local servers, undoing this when
 * the fixture ends. Certificates are made once per program and kept as text, which BuildInstaller
 * writes into a fresh folder for each signing. Serve must run before RemoteReply, because the
 * reply copies the MD5 and size that Serve records. MakeFlow then joins the flow to the fake
 * window, and FlowEvents turns the recorded telemetry into lines that compare equal from run to
 * run. Much of this state belongs to the whole process, so two fixtures can't be alive together.
 */
#include "InstallFixture.h"

#include <cstring>

#include <cerrno>

#include <unistd.h>

#include <sys/mount.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <thread>

#include "SignFile.h"
#include "TestPki.h"
#include "ZipFixture.h"
#include "engine/DownLoadImpl.h"
#include "platform/Endpoints.h"
#include "platform/NetworkProbe.h"
#include "platform/Paths.h"
#include "platform/Process.h"
#include "platform/SettingsStore.h"
#include "platform/Signature.h"
#include "platform/SkinArchive.h"

namespace fs = std::filesystem;
using testing_support::ReadWholeFile;

namespace install_test {

ScopedEnv::ScopedEnv(std::string name, const std::string& value) : name_(std::move(name)) {
  if (const char* old = std::getenv(name_.c_str())) {
    // Tells a variable set to an empty text from one that was not set, so the destructor knows
    // whether to restore or to unset.
    had_ = true;
    // Copied before setenv, which may invalidate the pointer getenv returned.
    old_ = old;
  }
  ::setenv(name_.c_str(), value.c_str(), 1);
}

ScopedEnv::~ScopedEnv() {
  if (had_) ::setenv(name_.c_str(), old_.c_str(), 1);
  else ::unsetenv(name_.c_str());
}

namespace {

// Key and certificate texts; the files they came from live in a folder of the test
// that made them, which later tests no longer have.
struct Identity {
  // certPem may hold more than one certificate, one after the other, as the rival's does.
  std::string certPem, keyPem;
};

struct Pki {
  // After the constructor only the PEM texts in these are usable; their file paths point into a
  // folder that is gone.
  services_test::CertFiles root, signer, strangerRoot, stranger, rivalRoot, rival;
  Identity trusted, untrusted, rivalled;
  Pki() {
    using services_test::MakeCert;
    // Removed at the end of the constructor, so the keys are read into the identities before that.
    testing_support::TempDir dir;
    // Each root is made before the certificate it issues, which takes a pointer to it; a root
    // itself gets no issuer.
    root = MakeCert(dir.path(), "root", {.commonName = "Flow Test Root", .ca = true, .notAfterDays = 3650}, nullptr);
    signer = MakeCert(dir.path(), "signer", {.commonName = "Flow Test Publisher"}, &root);
    strangerRoot = MakeCert(dir.path(), "stranger-root", {.commonName = "Nobody's Root", .ca = true}, nullptr);
    stranger = MakeCert(dir.path(), "stranger", {.commonName = "Stranger"}, &strangerRoot);
    rivalRoot = MakeCert(dir.path(), "rival-root", {.commonName = "Second Flow Root", .ca = true}, nullptr);
    rival = MakeCert(dir.path(), "rival", {.commonName = "Rival Publisher"}, &rivalRoot);
    trusted = {signer.certPem, ReadWholeFile(signer.key)};
    untrusted = {stranger.certPem, ReadWholeFile(stranger.key)};
    // The rival's root is added behind its certificate, so signing gets both; the other two
    // identities hold the publisher's certificate alone.
    rivalled = {rival.certPem + rivalRoot.certPem, ReadWholeFile(rival.key)};
  }
};

Pki& TestPki() {
  // Made on first use, so tests that sign nothing and ask for no root don't pay for the keys. It
  // is never deleted, so no order of destruction at exit matters.
  static Pki* pki = new Pki();  // lives for the whole test program
  return *pki;
}

// Lowest byte first: 0x0102 is appended as 02 01 and six zero bytes.
void AppendLe64(std::string& bytes, uint64_t v) {
  for (int i = 0; i < 8; ++i) bytes += static_cast<char>((v >> (8 * i)) & 0xff);
}

// The labels EmbeddedXml can write, in the order it writes them. A new label must be added here
// too, or a value given for it is silently left out.
const char* const EMBEDDED_KEYS[] = {"Downloader_id",
                                     "Software_id",
                                     "Site_id",
                                     "Language_id",
                                     "Software_name",
                                     "Software_version",
                                     "Process_name",
                                     "Install_url",
                                     "Download_url",
                                     "Extra_download_url",
                                     "Banner_url",
                                     "Licensefile_url",
                                     "Md5",
                                     "Filesize",
                                     "ProductSize",
                                     "Cnet_download_url",
                                     "Md5_extra",
                                     "Gif_duration",
                                     "NeedStart_flag",
                                     "admin_flag",
                                     "MainPid",
                                     "InstallTimeout",
                                     "Support32System",
                                     "ChooseLicense",
                                     "product_url_english",
                                     "product_url_japanese"};

}  // namespace

std::string TrustedRootPem() { return TestPki().root.certPem; }
std::string TrustedSignerPem() { return TestPki().signer.certPem; }
std::string RivalRootPem() { return TestPki().rivalRoot.certPem; }

std::string BuildInstaller(const std::string& payloadHeader, Signer signer) {
  std::string bytes = ReadWholeFile(SAMPLE_INSTALLER);
  // Over a MiB of payload: the engine refuses smaller finished files.
  const std::string payload = payloadHeader + "\n" + testing_support::RandomBytes(1200 * 1024);
  // The layout is the sample program, the payload, the payload's length in eight bytes, then an
  // eight-character marker. The length covers the header, its newline and the random bytes but not
  // the trailer: a 10-character header gives 10 + 1 + 1228800 = 1228811. Signing comes last, once
  // the file's content is complete.
  bytes += payload;
  AppendLe64(bytes, payload.size());
  bytes += "QMPAYLD1";
  if (signer == Signer::None) return bytes;
  testing_support::TempDir work;
  const fs::path input = work.Write("installer", bytes);
  // None has already returned, so the last case is the stranger.
  const Identity& who = signer == Signer::Trusted ? TestPki().trusted
                        : signer == Signer::Rival ? TestPki().rivalled
                                                  : TestPki().untrusted;
  const std::string error =
      signfile::Sign({input.string(), input.string(), work.Write("cert.pem", who.certPem).string(),
                      work.Write("key.pem", who.keyPem).string(), ""});
  // Marks the test as failed but doesn't stop it; the bytes returned are then whatever the file
  // holds.
  if (!error.empty()) ADD_FAILURE() << "signing failed: " << error;
  return ReadWholeFile(input);
}

SmallTmpfs::SmallTmpfs(const fs::path& folder, uint64_t bytes) : folder_(folder) {
  std::error_code ec;
  fs::create_directories(folder, ec);
  const std::string options = "size=" + std::to_string(bytes) + ",mode=0755";
  // An empty why_ is what Ready() tests, so each failing path must leave a text here. A folder
  // that could not be made shows up as a mount error.
  if (::geteuid() != 0) why_ = "not root";
  else if (::mount("tmpfs", folder.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) != 0)
    why_ = std::string("mount: ") + std::strerror(errno);
}

SmallTmpfs::~SmallTmpfs() {
  // Only a mount made here is undone. MNT_DETACH lets it succeed even while a process still has
  // files open in it.
  if (Ready()) ::umount2(folder_.c_str(), MNT_DETACH);
}

InstallFlowTest::InstallFlowTest() {
  // Made before TMPDIR names it, as temporary files need an existing folder. The config and home
  // folders are only named, not created.
  fs::create_directories(dir / "tmp");
  tmpdir = std::make_unique<ScopedEnv>("TMPDIR", (dir / "tmp").string());
  settings = std::make_unique<ScopedEnv>("SETUP_SETTINGS_DIR", (dir / "settings").string());
  configHome = std::make_unique<ScopedEnv>("XDG_CONFIG_HOME", (dir / "config").string());
  home = std::make_unique<ScopedEnv>("HOME", (dir / "home").string());
  fs::create_directories(dir / "settings");
  // The test's root travels in the skin, as a release's roots do.
  platform::SkinArchive::Instance().LoadFromMemory(
      foundation_test::MakeZip({{std::string(platform::TRUST_ANCHOR_FOLDER) + "test-root.pem", TrustedRootPem()}}));
  platform::SetNetworkProbe([] { return true; });
  // All the variants lead to one local service, so whichever of them the flow picks, the request
  // stays on this machine.
  for (const char* name : {"update_service", "update_service_test", "update_service_cn"})
    platform::OverrideEndpoint(name, update.Url());
  for (const char* name : {"alert_service", "alert_service_test"}) platform::OverrideEndpoint(name, alert.Endpoint());
  window.SetInstallFolder(InstallFolder());
  // Needs the file server's address, which is known by now because members are constructed before
  // this body. A test that wants other labels replaces layout before it calls MakeFlow.
  layout = std::make_unique<ArchiveLabelSource>(EmbeddedXml());
}

InstallFlowTest::~InstallFlowTest() {
  // An installer left running ends before its folders go (it installs in a moment).
  for (int i = 0; i < 3000 && InstallerRuns(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  // The wait above lasts at most 3000 * 10 ms, about 30 seconds, plus the time of the process
  // listings. It has to happen in this body: TMPDIR, which TargetPath depends on, is put back only
  // when the members are destroyed.
  platform::SkinArchive::Instance().Clear();
  // These names must match the ones the constructor overrides, or a later test would be sent to a
  // server that has stopped.
  for (const char* name :
       {"update_service", "update_service_test", "update_service_cn", "alert_service", "alert_service_test"})
    platform::OverrideEndpoint(name, "");
  platform::SetNetworkProbe({});
}

std::string InstallFlowTest::EmbeddedXml(const std::map<std::string, std::string>& changes) const {
  // Md5 and Filesize here don't follow the served installer; RemoteReply is what carries its real
  // values.
  std::map<std::string, std::string> values = {{"Downloader_id", "277"},
                                               {"Software_id", "101"},
                                               {"Site_id", "1"},
                                               {"Language_id", "1033"},
                                               {"Software_name", "Quillmarch Notes"},
                                               {"Software_version", VERSION},
                                               {"Process_name", "QuillmarchNotesTestApp"},
                                               {"Download_url", files.Url(INSTALLER_PATH)},
                                               {"Extra_download_url", files.Url("/mirror/QuillmarchNotes_setup.exe")},
                                               {"Md5", "00000000000000000000000000000000"},
                                               {"Filesize", "0"},
                                               {"NeedStart_flag", "1"},
                                               {"InstallTimeout", "240"},
                                               {"product_url_english", "http://127.0.0.1:9/welcome?lang=english"}};
  // Replaces a default or adds a label that has none, such as Banner_url. An empty value still
  // writes the label, with an empty text.
  for (const auto& [k, v] : changes) values[k] = v;
  // Values are pasted in as they are, so one with a quote or an ampersand must come already
  // escaped for XML.
  std::string xml = "<Window><VerticalLayout name=\"Product_config\" visible=\"false\">\n";
  for (const char* key : EMBEDDED_KEYS)
    if (values.count(key)) xml += "  <Label name=\"" + std::string(key) + "\" text=\"" + values[key] + "\"/>\n";
  return xml + "</VerticalLayout></Window>\n";
}

std::string InstallFlowTest::RemoteReply(const std::map<std::string, std::string>& changes) const {
  // A vector rather than a map, to keep the fields in this order. The MD5 and size are read at the
  // time of the call: before Serve they are an empty text and 1048576.
  std::vector<std::pair<std::string, std::string>> fields = {
      {"Downloader_id", "277"},
      {"Software_id", "101"},
      {"Site_id", "1"},
      {"Software_name", "Quillmarch Notes"},
      {"Software_version", VERSION},
      {"Process_name", "QuillmarchNotesTestApp"},
      {"Download_url", files.Url(INSTALLER_PATH)},
      {"Extra_download_url", files.Url("/mirror/QuillmarchNotes_setup.exe")},
      {"Md5", installerMd5},
      {"Md5_extra", ""},
      {"Filesize", std::to_string(installerSize)},  // a server announcing another size is refused
      {"Downloader_type", "3"},
      {"Downloader_config", "0"}};
  // Only fields listed above can be changed; other keys are ignored. A field can be emptied this
  // way but not removed.
  for (auto& [k, v] : fields)
    if (changes.count(k)) v = changes.at(k);
  return testing_support::DownloaderReply(fields);
}

void InstallFlowTest::Serve(const std::string& bytes) {
  // Only the main address is served. A test that needs the mirror address to answer sets it in
  // files itself.
  files.Set(INSTALLER_PATH, testing_support::TestResource::Body(bytes));
  // fileMd5 works on a file, so the bytes go to disk for the sum and are removed again afterwards.
  const fs::path copy = dir.Write("served.bin", bytes);
  installerMd5 = CDownLoadImpl::fileMd5(copy.string());
  installerSize = static_cast<int64_t>(bytes.size());
  fs::remove(copy);
}

install::FlowHooks InstallFlowTest::Hooks() {
  install::FlowHooks hooks;
  // Flags are looked up when the flow asks, so a test can change them after MakeFlow; a missing
  // one counts as false. The hook holds this fixture's pointer and must not outlive it.
  hooks.localFlag = [this](const std::string& key) { return flags.count(key) && flags.at(key); };
  hooks.writeProductLanguage = [] { return true; };
  hooks.openUrl = [](const std::string&) {};
  return hooks;
}

std::unique_ptr<install::InstallFlow> InstallFlowTest::MakeFlow(install::FlowHooks hooks) {
  // Only empty hooks are filled in, so a test passes just the ones it wants to watch. The defaults
  // write no language and open no browser.
  if (!hooks.localFlag) hooks.localFlag = Hooks().localFlag;
  if (!hooks.writeProductLanguage) hooks.writeProductLanguage = [] { return true; };
  if (!hooks.openUrl) hooks.openUrl = [](const std::string&) {};
  if (!hooks.session) hooks.session = session;
  // The window, configuration and labels are the fixture's own members, so the flow must be gone
  // before the fixture is.
  return std::make_unique<install::InstallFlow>(window, configure, *layout, std::move(hooks));
}

std::vector<std::string> InstallFlowTest::FlowEvents() const {
  // Actions whose label is a measured value that differs from run to run. A DownloadTime event in
  // category X with label 1234 becomes "ga4|X|DownloadTime|*".
  static const std::set<std::string> TIMED = {"MDownloadTime",   "DownloadSpeed", "DownloadTime", "MMD5CheckTime",
                                              "MD5CheckTime",    "MInstallTime",  "InstallTime",  "SyncGetCbsTime",
                                              "AsyncGetCbsTime", "CDNInfor"};
  static const std::set<std::string> ENGINE = {"SliceDownloading", "3.CDNStatus", "ResumUpload", "OpenFileErrCode",
                                               "Download"};
  std::vector<std::string> lines;
  for (const auto& e : telemetry.Events()) {
    if (ENGINE.count(e.action)) continue;
    // Only these two labels are dropped; other FlowError events stay in the list.
    if (e.action == "FlowError" && (e.label == "DL025" || e.label == "DL026")) continue;
    std::string line;
    if (e.kind == "ga4") {
      line = "ga4|" + e.category + "|" + e.action + "|" + (TIMED.count(e.action) ? "*" : e.label);
    } else if (e.kind == "funnel") {
      // Funnel lines have their own shape: function name, step number and action, with no label.
      line = "funnel|" + e.coreFuncName + "|" + std::to_string(e.funcStep) + "|" + e.action;
    } else {
      // Every other kind lands here. Its extra pairs follow in recorded order as key=value, and
      // pairs with an empty key are skipped.
      line = "error|" + e.category + "|" + e.action;
      for (const auto& [k, v] : e.extra)
        if (!k.empty()) line += "|" + k + "=" + v;
    }
    lines.push_back(line);
  }
  return lines;
}

// Inside the user's private temporary folder under TMPDIR.
std::string InstallFlowTest::WorkFolder() const { return platform::TempPath() + "QuillmarchNotes_setup/"; }

// Must equal the path the flow downloads to, since InstallerRuns looks for it. The version is the
// fixture's constant, so this doesn't follow a test that changes Software_version.
std::string InstallFlowTest::TargetPath() const {
  return WorkFolder() + "QuillmarchNotes_setup_" + std::string(VERSION) + ".exe";
}

bool InstallFlowTest::InstallerRuns() const {
  const std::string installer = TargetPath();
  // If the processes can't be listed the list is empty and the answer is false.
  for (const auto& p : platform::ListProcesses().value_or(std::vector<platform::ProcessEntry>{})) {
    auto process = platform::OpenedProcess::Open(p.pid);
    // A process may end between the listing and Open, hence the check. Comparing the full path,
    // which lies under this test's TMPDIR, keeps installers from other folders out.
    if (process && process->ExecutablePath() == installer) return true;
  }
  return false;
}

}  // namespace install_test
