#pragma once
// The install flow's world for a test: private temporary, settings and desktop
// folders, the file server, the update and alert services, a signed sample installer
// and a fake window, all on 127.0.0.1.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "FakeInstallWindow.h"
#include "config/CConfigure.h"
#include "install/InstallFlow.h"
#include "support/LocalServices.h"
#include "support/RecordingTelemetry.h"
#include "support/TempDir.h"
#include "support/TestHttpServer.h"

namespace install_test {

// Sets an environment variable for the scope and puts the old value back.
class ScopedEnv {
 public:
  ScopedEnv(std::string name, const std::string& value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  bool had_ = false;
  std::string old_;
};

// The sample installer with a payload, signed by the trusted publisher, by a stranger
// (a root nobody trusts), by a rival (a second root, trusted only where a test packs
// it) or not at all.
enum class Signer { Trusted, Stranger, Rival, None };
std::string BuildInstaller(const std::string& payloadHeader, Signer signer);
// The trusted root's, the trusted publisher's and the rival's root's PEM texts.
std::string TrustedRootPem();
std::string TrustedSignerPem();
std::string RivalRootPem();

// A tmpfs of the given size mounted on the folder (made when missing) for the test's
// life, as a small memory-backed /tmp is; needs root. Unmounted, lazily, at the end.
class SmallTmpfs {
 public:
  SmallTmpfs(const std::filesystem::path& folder, uint64_t bytes);
  ~SmallTmpfs();
  SmallTmpfs(const SmallTmpfs&) = delete;
  SmallTmpfs& operator=(const SmallTmpfs&) = delete;
  bool Ready() const { return why_.empty(); }
  // Why it could not be mounted.
  const std::string& Why() const { return why_; }

 private:
  std::filesystem::path folder_;
  std::string why_;
};

class InstallFlowTest : public ::testing::Test {
 protected:
  static constexpr const char* VERSION = "3.4.1";
  static constexpr const char* INSTALLER_PATH = "/files/QuillmarchNotes_setup.exe";

  InstallFlowTest();
  ~InstallFlowTest() override;

  // The embedded configuration (configure.xml) with the given labels changed.
  std::string EmbeddedXml(const std::map<std::string, std::string>& changes = {}) const;
  // The update service's reply for the served installer, with fields changed.
  std::string RemoteReply(const std::map<std::string, std::string>& changes = {}) const;
  // Serves an installer and remembers its MD5.
  void Serve(const std::string& bytes);
  std::unique_ptr<install::InstallFlow> MakeFlow(install::FlowHooks hooks = {});
  // Hooks that answer the local flags from `flags`.
  install::FlowHooks Hooks();

  // Events as "kind|category|action|label" lines; the labels of timing and speed
  // events become "*", and events of the download engine itself are left out.
  std::vector<std::string> FlowEvents() const;

  std::string WorkFolder() const;
  std::string TargetPath() const;
  // Whether the downloaded installer still runs (a run may leave it running, as after a
  // cancel while it installs: it goes on writing into this test's folders).
  bool InstallerRuns() const;
  std::string InstallFolder() const { return (dir / "install" / "Quillmarch Notes").string(); }

  testing_support::TempDir dir;
  std::unique_ptr<ScopedEnv> tmpdir, settings, configHome, home;
  testing_support::RecordingTelemetry telemetry;
  testing_support::TestHttpServer files;
  testing_support::UpdateService update;
  testing_support::AlertService alert;
  FakeInstallWindow window;
  CConfigure configure{277, 1033, 1};
  std::unique_ptr<ArchiveLabelSource> layout;
  std::map<std::string, bool> flags;
  std::string installerMd5;
  int64_t installerSize = 1048576;
  // The flows' session unless a test gives one: the desktop's proxies asked afresh for
  // this test, the machine's certificate store, the process clock and sink.
  std::shared_ptr<platform::Session> session = platform::Session::ForDesktop();
};

}  // namespace install_test
