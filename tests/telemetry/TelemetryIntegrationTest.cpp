// The queue with the real reporting library and the program's own environment.
#include <gtest/gtest.h>

#include <cstdlib>

#include "LocalServer.h"
#include "TelemetryFakes.h"
#include "platform/Endpoints.h"
#include "platform/LocalSettings.h"
#include "platform/Paths.h"
#include "support/TempDir.h"
#include "telemetry/SingleUserLog.h"
#include "telemetry/TelemetryWebLogHost.h"

using namespace telemetry_test;

namespace {

// Sends one GA4 event and one funnel event through the queue and the reporting library, then
// checks what reached the local server. The answers differ by path because GA4 success is a 204
// while the collector's is a 200.
TEST(TelemetryIntegrationTest, QueuedEventsReachGa4AndTheCollector) {
  testing_support::TempDir startFolder;
  ScopedCurrentDir cwd(startFolder.path());
  TestHost host;
  LocalServer services;
  services.AnswerAll([](const httplib::Request& request, httplib::Response& response) {
    if (request.path == "/g/collect") response.status = 204;
    else if (request.path == "/collect") response.status = 200;
    else response.status = 404;
  });
  services.Start();
  host.SetEndpoint("ga4_collect", services.Url("/g/collect"));
  host.SetEndpoint("collector", services.Url("/collect"));

  auto env = std::make_shared<FakeEnvironment>();
  env->realWebLog = true;
  {
    CSingleUserLog queue(env);
    EXPECT_EQ(0, queue.AddUserLog("Download", "2.DownStart", "a b/c", false));
    EXPECT_EQ(0, queue.AddUserLog_funnel("", "", 0, "Download", "2.DownStart", "First", false, false));
    // The sends happen on the queue's side, so the requests are read after this wait; reading them
    // earlier could miss one.
    EXPECT_TRUE(queue.WaitThreadForExit());
  }
  // A later request on the same path replaces an earlier one, and an empty optional means that
  // nothing arrived there.
  std::optional<SeenRequest> ga4, report;
  for (const auto& request : services.Requests()) {
    if (request.path == "/g/collect") ga4 = request;
    if (request.path == "/collect") report = request;
  }
  ASSERT_TRUE(ga4);
  // Position 0 means the query starts with this text, not merely that it contains it.
  EXPECT_EQ(0u, ga4->query.find("v=2&cid=1A2B3C4D0011223344AA&tid=G-TESTTEST01&"));
  EXPECT_NE(std::string::npos, ga4->query.find("&ep.qm_label=a%20b%2fc&en=2.DownStart&"));
  ASSERT_TRUE(report);
  const Json::Value body = ParseJson(report->body);
  EXPECT_EQ("2.DownStart", body["actions"]["event_action"].asString());
  // The value comes out of the fake module name: "Setup_ab12cd.exe" gives "ab12cd".
  EXPECT_EQ("ab12cd", body["common"]["rnclid"].asString());
}

TEST(TelemetryIntegrationTest, ProgramEnvironmentReadsTheSettingsFileAndModuleName) {
  testing_support::TempDir folder;
  platform::SetModulePathForTesting(folder / "Setup_zz99.exe");
  platform::OverrideEndpoint("ga4_measurement_id", "G-OVERRIDE01");
  const auto env = MakePlatformTelemetryEnvironment();
  EXPECT_FALSE(env->AutoRun());
  folder.Write("qm_downloader.cfg", "[Settings]\nAutoRun=1\n");
  // The same env object must show the new value afterwards, so AutoRun may not be remembered from
  // its first call.
  platform::ReloadLocalSettings();  // the file is read once per start
  EXPECT_TRUE(env->AutoRun());
  folder.Write("qm_downloader.cfg", "[Settings]\nAutoRun=0\n");
  platform::ReloadLocalSettings();
  EXPECT_FALSE(env->AutoRun());
  EXPECT_EQ("Setup_zz99.exe", env->ModuleFileName());
  EXPECT_EQ("G-OVERRIDE01", env->MeasurementId());
  // These overrides outlive the test's local objects, so they are cleared by hand to keep them
  // from reaching later tests.
  platform::OverrideEndpoint("ga4_measurement_id", "");
  platform::SetModulePathForTesting({});
}

TEST(TelemetryIntegrationTest, HostKeepsTheIdentityInTheSettingsStore) {
  testing_support::TempDir folder;
  // Set before the host is built, so the host finds the temporary folder whether it reads the
  // variable at construction or later.
  setenv("SETUP_SETTINGS_DIR", folder.path().c_str(), 1);
  TelemetryWebLogHost host;
  std::string guid, userId;
  // The folder is new, so no identity can be found until WriteIdentity has stored one.
  EXPECT_FALSE(host.ReadIdentity(guid, userId));
  EXPECT_TRUE(host.WriteIdentity("11111111-2222-3333-4444-555555555555", "1001"));
  EXPECT_TRUE(host.ReadIdentity(guid, userId));
  EXPECT_EQ("11111111-2222-3333-4444-555555555555", guid);
  EXPECT_EQ("1001", userId);
  unsetenv("SETUP_SETTINGS_DIR");
}

}  // namespace
