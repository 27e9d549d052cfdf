// The proxy's login asked in the real window under an X server of the test's own: the
// user types a wrong password once, is asked again, types the right one, and the
// download goes on through squid.
#include <gtest/gtest.h>

#include "SquidProxy.h"
#include "support/OutputChild.h"
#include "support/TempDir.h"
#include "support/TestHttpServer.h"

using testing_support::OnPath;
using testing_support::OutputChild;
using testing_support::RunTool;
using testing_support::SquidLogin;
using testing_support::SquidProxy;
using testing_support::VirtualDisplay;

namespace {

// Waits for the login box, then types user and password into it (Enter moves from the
// user name to the password, and Enter there confirms).
bool AnswerBox(const VirtualDisplay& x, OutputChild& app, const std::string& user, const std::string& password) {
  std::string id;
  for (int attempt = 0; attempt < 40 && id.empty(); ++attempt) {
    RunTool({"xdotool", "search", "--name", "^ProxyLogin$"}, {x.Env()}, &id, 5000);
    if (id.empty()) app.ReadSome(250);
  }
  if (id.empty()) return false;
  id = id.substr(0, id.find('\n'));
  RunTool({"xdotool", "windowfocus", "--sync", id}, {x.Env()});
  RunTool({"xdotool", "type", "--delay", "20", user}, {x.Env()});
  RunTool({"xdotool", "key", "Return"}, {x.Env()});
  RunTool({"xdotool", "type", "--delay", "20", password}, {x.Env()});
  RunTool({"xdotool", "key", "Return"}, {x.Env()});
  // The box is gone once its window is.
  for (int attempt = 0; attempt < 40; ++attempt) {
    std::string still;
    RunTool({"xdotool", "search", "--name", "^ProxyLogin$"}, {x.Env()}, &still, 5000);
    if (still.find(id) == std::string::npos) return true;
    app.ReadSome(100);
  }
  return false;
}

}  // namespace

TEST(LoginBoxXvfbTest, WrongOnceThenRightAndTheDownloadGoesOn) {
  if (!OnPath("Xvfb") || !OnPath("xdotool") || !SquidProxy::Available())
    GTEST_SKIP() << "Xvfb, xdotool or squid is not installed";
  SquidProxy squid(SquidLogin::Basic);
  ASSERT_TRUE(squid.Started());
  testing_support::TestHttpServer server;
  const std::string body(200000, 'x');
  server.Set("/setup.exe", testing_support::TestResource::Body(body));
  testing_support::TempDir dir;
  VirtualDisplay x;
  ASSERT_TRUE(x.Start()) << "Xvfb did not report a display";
  OutputChild app;
  ASSERT_TRUE(app.Start({PROXY_LOGIN_CHILD, SETUP_SKIN_DIR, server.Url("/setup.exe")},
                        {x.Env(), "SETUP_UI_HOST=sdl", "SETUP_SCALE=1", "SETUP_SETTINGS_DIR=" + dir.path().string(),
                         "HOME=" + dir.path().string(), "XDG_CONFIG_HOME=" + (dir / "config").string(),
                         "LC_ALL=en_US.UTF-8", "XDG_CURRENT_DESKTOP=", "http_proxy=" + squid.Url(), "no_proxy="}));
  ASSERT_EQ("ready", app.WaitForLine("ready", 20000)) << app.Transcript();

  ASSERT_TRUE(AnswerBox(x, app, SquidProxy::USER, "wrong")) << app.Transcript();
  ASSERT_TRUE(AnswerBox(x, app, SquidProxy::USER, SquidProxy::PASSWORD)) << app.Transcript();
  EXPECT_EQ("download 0 200 " + std::to_string(body.size()), app.WaitForLine("download ", 30000)) << app.Transcript();
  ASSERT_TRUE(app.Wait(20000));
  EXPECT_EQ(0, app.ExitCode());
  EXPECT_EQ(1, squid.Count("TCP_MISS/200")) << squid.AccessLog();
  // The wrong login was refused by squid, the right one carried the download.
  EXPECT_EQ(1, squid.Count(" alice HIER_NONE")) << squid.AccessLog();
  EXPECT_EQ(1, squid.Count(" alice HIER_DIRECT")) << squid.AccessLog();
  EXPECT_EQ(std::string::npos, app.Transcript().find(SquidProxy::PASSWORD));
}
