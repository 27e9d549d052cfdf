// The proxy's login asked in the real window under an X server of the test's own: the
// user types a wrong password once, is asked again with the user name kept, types the
// right password, and the download goes on through squid.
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
// user name to the password, and Enter there confirms). An empty user types only the
// password: a box asked again keeps the name and starts in the password field.
bool AnswerBox(const VirtualDisplay& x, OutputChild& app, const std::string& user, const std::string& password) {
  std::string id;
  for (int attempt = 0; attempt < 40 && id.empty(); ++attempt) {
    // Only once it is mapped: focusing a window that is not yet shown fails (BadMatch),
    // and the typing would go elsewhere.
    RunTool({"xdotool", "search", "--onlyvisible", "--name", "^ProxyLogin$"}, {x.Env()}, &id, 5000);
    if (id.empty()) app.ReadSome(250);
  }
  if (id.empty()) return false;
  id = id.substr(0, id.find('\n'));
  RunTool({"xdotool", "windowfocus", "--sync", id}, {x.Env()});
  if (!user.empty()) {
    RunTool({"xdotool", "type", "--delay", "20", user}, {x.Env()});
    RunTool({"xdotool", "key", "Return"}, {x.Env()});
  }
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

class LoginBoxXvfbTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!OnPath("Xvfb") || !OnPath("xdotool") || !SquidProxy::Available())
      GTEST_SKIP() << "Xvfb, xdotool or squid is not installed";
    ASSERT_TRUE(squid_.Started());
    server_.Set("/setup.exe", testing_support::TestResource::Body(body_));
    ASSERT_TRUE(x_.Start()) << "Xvfb did not report a display";
  }
  // The window with its download behind the proxy; extra: the child's mode argument.
  void StartApp(const std::vector<std::string>& extra = {}) {
    std::vector<std::string> args = {PROXY_LOGIN_CHILD, SETUP_SKIN_DIR, server_.Url("/setup.exe")};
    args.insert(args.end(), extra.begin(), extra.end());
    ASSERT_TRUE(
        app_.Start(args, {x_.Env(), "SETUP_UI_HOST=sdl", "SETUP_SCALE=1", "SETUP_SETTINGS_DIR=" + dir_.path().string(),
                          "HOME=" + dir_.path().string(), "XDG_CONFIG_HOME=" + (dir_ / "config").string(),
                          "LC_ALL=en_US.UTF-8", "XDG_CURRENT_DESKTOP=", "http_proxy=" + squid_.Url(), "no_proxy="}));
    ASSERT_EQ("ready", app_.WaitForLine("ready", 20000)) << app_.Transcript();
  }

  SquidProxy squid_{SquidLogin::Basic};
  testing_support::TestHttpServer server_;
  const std::string body_ = std::string(200000, 'x');
  testing_support::TempDir dir_;
  VirtualDisplay x_;
  OutputChild app_;
};

TEST_F(LoginBoxXvfbTest, WrongOnceThenRightAndTheDownloadGoesOn) {
  StartApp();
  if (HasFatalFailure()) return;

  ASSERT_TRUE(AnswerBox(x_, app_, SquidProxy::USER, "wrong")) << app_.Transcript();
  // Asked again, the box still holds the user name: only the password is typed.
  ASSERT_TRUE(AnswerBox(x_, app_, "", SquidProxy::PASSWORD)) << app_.Transcript();
  EXPECT_EQ("download 0 200 " + std::to_string(body_.size()), app_.WaitForLine("download ", 30000))
      << app_.Transcript();
  ASSERT_TRUE(app_.Wait(20000));
  EXPECT_EQ(0, app_.ExitCode());
  EXPECT_EQ(1, squid_.Count("TCP_MISS/200")) << squid_.AccessLog();
  // The wrong login was refused by squid, the right one carried the download.
  EXPECT_EQ(1, squid_.Count(" alice HIER_NONE")) << squid_.AccessLog();
  EXPECT_EQ(1, squid_.Count(" alice HIER_DIRECT")) << squid_.AccessLog();
  EXPECT_EQ(std::string::npos, app_.Transcript().find(SquidProxy::PASSWORD));
}

// Automatic mode: no one can answer, so no box; the request ends with the proxy's 407.
TEST_F(LoginBoxXvfbTest, AutomaticModeAsksNothing) {
  StartApp({"auto"});
  if (HasFatalFailure()) return;
  EXPECT_EQ("download 0 407", app_.WaitForLine("download ", 30000).substr(0, 14)) << app_.Transcript();
  std::string boxes;
  RunTool({"xdotool", "search", "--name", "^ProxyLogin$"}, {x_.Env()}, &boxes, 5000);
  EXPECT_TRUE(boxes.empty());
  ASSERT_TRUE(app_.Wait(20000));
  EXPECT_EQ(0, squid_.Count("TCP_MISS", 0)) << squid_.AccessLog();
}
