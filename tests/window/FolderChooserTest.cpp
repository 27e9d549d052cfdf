// The folder chooser speaks for the wizard (its caption) and opens in the folder the
// path box shows: through a desktop portal on the session bus when one answers (a fake
// portal on a private bus here), through zenity otherwise (a fake zenity on PATH).
#include <dbus/dbus.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

#include "Common/FolderChooser.h"
#include "WindowFixture.h"
#include "config/Language.h"
#include "support/OutputChild.h"
#include "support/TempDir.h"

namespace window_test {
namespace {

// A zenity that writes its arguments, one a line, to ARGS and answers with ANSWER
// (exit 1, as a cancel, when ANSWER is empty).
void WriteFakeZenity(const std::filesystem::path& folder, const std::filesystem::path& args,
                     const std::string& answer) {
  const std::filesystem::path script = folder / "zenity";
  std::ofstream(script)
      << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" << args.string() << "'\n"
      << "printf 'LANGUAGE=%s\\nLC_MESSAGES=%s\\nLC_ALL=%s\\n' \"$LANGUAGE\" \"$LC_MESSAGES\" \"$LC_ALL\" > '"
      << args.string() << ".env'\n"
      << (answer.empty() ? "exit 1\n" : "echo '" + answer + "'\n");
  chmod(script.c_str(), 0755);
}

// A file that cannot be opened gives "", so a zenity that never ran shows up as a failed
// comparison.
std::string ReadAll(const std::filesystem::path& p) {
  std::ifstream in(p);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Environment of one case: PATH starts with the fake's folder; the session bus is
// the given one or none.
class ScopedChooserEnv {
 public:
  // The old PATH stays behind the fake's folder, since the fake is a shell script and other tools
  // must still be found.
  ScopedChooserEnv(const std::filesystem::path& bin, const std::string& bus) {
    const char* path = std::getenv("PATH");
    // Copied before setenv, which may invalidate the pointer getenv returned.
    oldPath_ = path ? path : "";
    setenv("PATH", (bin.string() + ":" + oldPath_).c_str(), 1);
    if (bus.empty()) unsetenv("DBUS_SESSION_BUS_ADDRESS");
    else setenv("DBUS_SESSION_BUS_ADDRESS", bus.c_str(), 1);
  }
  // PATH gets its saved value back, while the bus address is removed, so each case that needs a
  // bus has to name it.
  ~ScopedChooserEnv() {
    setenv("PATH", oldPath_.c_str(), 1);
    unsetenv("DBUS_SESSION_BUS_ADDRESS");
  }

 private:
  std::string oldPath_;
};

// The portal's FileChooser.OpenFile on a private bus: records what it was asked and
// answers through a Request object with `response` and `uri`.
class FakePortal {
 public:
  // The thread starts as the last step, when every member is initialised and the name is owned; a
  // failed setup leaves ready_ false and starts no thread.
  FakePortal(const std::string& address, uint32_t response, std::string uri)
      : response_(response), uri_(std::move(uri)) {
    DBusError error;
    dbus_error_init(&error);
    // A private connection belongs to this object alone, which is what permits the destructor to
    // close it; libdbus forbids closing a shared one.
    bus_ = dbus_connection_open_private(address.c_str(), &error);
    // The order is fixed: a connection opened by address must register with the bus before it may
    // ask for a name. DO_NOT_QUEUE makes a name held by someone else a failure here instead of a
    // wait.
    if (bus_ && dbus_bus_register(bus_, &error) &&
        dbus_bus_request_name(bus_, "org.freedesktop.portal.Desktop", DBUS_NAME_FLAG_DO_NOT_QUEUE, &error) ==
            DBUS_REQUEST_NAME_REPLY_PRIMARY_OWNER)
      ready_ = true;
    dbus_error_free(&error);
    if (ready_) thread_ = std::thread([this] { Serve(); });
  }
  // The thread is joined before the connection goes, because Serve uses it until it sees stop_, at
  // most about 100 ms later when idle. Closing also gives the portal name back to the bus, so the
  // next FakePortal can own it.
  ~FakePortal() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    if (bus_) {
      dbus_connection_close(bus_);
      dbus_connection_unref(bus_);
    }
  }
  bool Ready() const { return ready_; }
  // Answer fills these on the serving thread before it sends the reply; the test reads them after
  // ChooseFolder has returned.
  std::string title, folder, parent;
  bool directory = false;
  std::atomic<int> calls{0};

 private:
  void Serve() {
    while (!stop_ && dbus_connection_read_write(bus_, 100)) {
      while (DBusMessage* m = dbus_connection_pop_message(bus_)) {
        if (dbus_message_is_method_call(m, "org.freedesktop.portal.FileChooser", "OpenFile")) Answer(m);
        dbus_message_unref(m);
      }
    }
  }
  void Answer(DBusMessage* call) {
    DBusMessageIter args, dict;
    dbus_message_iter_init(call, &args);
    const char* text = nullptr;
    dbus_message_iter_get_basic(&args, &text);
    parent = text;
    dbus_message_iter_next(&args);
    dbus_message_iter_get_basic(&args, &text);
    title = text;
    dbus_message_iter_next(&args);
    for (dbus_message_iter_recurse(&args, &dict); dbus_message_iter_get_arg_type(&dict) == DBUS_TYPE_DICT_ENTRY;
         dbus_message_iter_next(&dict)) {
      DBusMessageIter entry, variant;
      dbus_message_iter_recurse(&dict, &entry);
      const char* key = nullptr;
      dbus_message_iter_get_basic(&entry, &key);
      dbus_message_iter_next(&entry);
      dbus_message_iter_recurse(&entry, &variant);
      if (std::string(key) == "directory") {
        dbus_bool_t b = FALSE;
        dbus_message_iter_get_basic(&variant, &b);
        directory = b;
      } else if (std::string(key) == "current_folder") {
        DBusMessageIter bytes;
        dbus_message_iter_recurse(&variant, &bytes);
        const unsigned char* data = nullptr;
        int n = 0;
        dbus_message_iter_get_fixed_array(&bytes, &data, &n);
        folder.assign(reinterpret_cast<const char*>(data), n > 0 ? static_cast<size_t>(n - 1) : 0);
      }
    }
    // Counted before the answer goes out: the chooser may return as soon as it has it.
    ++calls;
    const char* handle = "/org/freedesktop/portal/desktop/request/1_1/setup";
    DBusMessage* reply = dbus_message_new_method_return(call);
    dbus_message_append_args(reply, DBUS_TYPE_OBJECT_PATH, &handle, DBUS_TYPE_INVALID);
    dbus_connection_send(bus_, reply, nullptr);
    dbus_message_unref(reply);
    DBusMessage* signal = dbus_message_new_signal(handle, "org.freedesktop.portal.Request", "Response");
    DBusMessageIter out, results, entry, variant, list;
    dbus_message_iter_init_append(signal, &out);
    dbus_message_iter_append_basic(&out, DBUS_TYPE_UINT32, &response_);
    dbus_message_iter_open_container(&out, DBUS_TYPE_ARRAY, "{sv}", &results);
    if (!uri_.empty()) {
      const char* key = "uris";
      const char* uri = uri_.c_str();
      dbus_message_iter_open_container(&results, DBUS_TYPE_DICT_ENTRY, nullptr, &entry);
      dbus_message_iter_append_basic(&entry, DBUS_TYPE_STRING, &key);
      dbus_message_iter_open_container(&entry, DBUS_TYPE_VARIANT, "as", &variant);
      dbus_message_iter_open_container(&variant, DBUS_TYPE_ARRAY, "s", &list);
      dbus_message_iter_append_basic(&list, DBUS_TYPE_STRING, &uri);
      dbus_message_iter_close_container(&variant, &list);
      dbus_message_iter_close_container(&entry, &variant);
      dbus_message_iter_close_container(&results, &entry);
    }
    dbus_message_iter_close_container(&out, &results);
    dbus_connection_send(bus_, signal, nullptr);
    dbus_connection_flush(bus_);
    dbus_message_unref(signal);
  }

  DBusConnection* bus_ = nullptr;
  bool ready_ = false;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  uint32_t response_;
  std::string uri_;
};

TEST(FolderChooserTest, ZenityGetsTheTitleAndTheNearestExistingFolder) {
  testing_support::TempDir dir;
  std::filesystem::create_directories(dir / "bin");
  std::filesystem::create_directories(dir / "programs");
  const std::filesystem::path args = dir / "args";
  // Orvandeline is never created, so the nearest existing folder is its parent, programs.
  const FolderChoice choice{"Quillmarch Notes", (dir / "programs" / "Orvandeline").string(), ""};
  struct Case {
    std::string answer;
    std::optional<std::string> chosen;
  };
  for (const Case& c : {Case{"/srv/apps", std::string("/srv/apps")}, Case{"", std::nullopt}}) {
    SCOPED_TRACE(c.answer);
    WriteFakeZenity(dir / "bin", args, c.answer);
    // Without a bus address no portal can be reached, which leaves zenity.
    ScopedChooserEnv env(dir / "bin", "");
    // The script's echo ends the answer with a newline, which must not be part of the chosen path.
    EXPECT_EQ(c.chosen, ChooseFolder(choice));
    EXPECT_EQ(
        "--file-selection\n--directory\n--title=Quillmarch Notes\n--filename=" + (dir / "programs").string() + "/\n",
        ReadAll(args));
  }
  // A start folder of which nothing exists opens at the root; backslashes are slashes.
  EXPECT_EQ("/", ExistingFolderOf("/no/such/place"));
  // A relative path also ends at the root, not in the working directory.
  EXPECT_EQ("/", ExistingFolderOf("relative/path"));
  EXPECT_EQ((dir / "programs").string(), ExistingFolderOf((dir / "programs").string() + "\\Orvandeline"));
}

// zenity speaks the wizard's language: its messages' variables are set for it alone.
TEST(FolderChooserTest, ZenitySpeaksTheWizardsLanguage) {
  // What the system has: the C locales, and the given ones.
  auto has = [](std::vector<std::string> names) {
    return [names](const std::string& name) {
      return name == "C" || name == "C.UTF-8" || std::find(names.begin(), names.end(), name) != names.end();
    };
  };
  using Env = std::vector<std::string>;
  struct Case {
    const char* what;
    Env parent;
    std::string locale;
    std::function<bool(const std::string&)> installed;
    Env child;
  };
  const Case cases[] = {
      {"Arabic on a system without its locale",
       {"PATH=/usr/bin", "LANG=en_US.UTF-8", "LANGUAGE=en_GB:en"},
       "ar_EG",
       has({"en_US.UTF-8"}),
       {"PATH=/usr/bin", "LANG=en_US.UTF-8", "LANGUAGE=ar_EG:ar", "LC_MESSAGES=C.UTF-8"}},
      {"German where its locale is installed",
       {"LANG=C", "LC_MESSAGES=C", "DISPLAY=:5"},
       "de_DE",
       has({"de_DE.UTF-8"}),
       {"LANG=C", "DISPLAY=:5", "LANGUAGE=de_DE:de", "LC_MESSAGES=de_DE.UTF-8"}},
      {"Chinese names its script, never the bare language",
       {},
       "zh_TW",
       has({}),
       {"LANGUAGE=zh_TW", "LC_MESSAGES=C.UTF-8"}},
      {"LC_ALL would override it: its value moves to LANG",
       {"LC_ALL=fr_FR.UTF-8", "LANG=en_US.UTF-8", "LC_NUMERIC=de_DE.UTF-8", "HOME=/home/me"},
       "ru_RU",
       has({"fr_FR.UTF-8", "en_US.UTF-8", "de_DE.UTF-8"}),
       {"HOME=/home/me", "LANG=fr_FR.UTF-8", "LANGUAGE=ru_RU:ru", "LC_MESSAGES=C.UTF-8"}},
      {"an empty LC_ALL overrides nothing",
       {"LC_ALL=", "LC_TIME=C"},
       "it_IT",
       has({}),
       {"LC_TIME=C", "LANGUAGE=it_IT:it", "LC_MESSAGES=C.UTF-8"}},
      {"a locale the system lacks would fail the child's locale as a whole",
       {"LANG=en_US.UTF-8", "LC_TIME=en_GB.UTF-8", "LC_PAPER=C"},
       "ar_EG",
       has({}),
       {"LANG=C.UTF-8", "LC_TIME=C.UTF-8", "LC_PAPER=C", "LANGUAGE=ar_EG:ar", "LC_MESSAGES=C.UTF-8"}},
      {"no locale: the environment as it is", {"LC_ALL=C", "LANGUAGE=en"}, "", has({}), {"LC_ALL=C", "LANGUAGE=en"}},
  };
  for (const Case& c : cases) EXPECT_EQ(c.child, ChooserEnvironment(c.parent, c.locale, c.installed)) << c.what;

  // The real chooser: the child gets them, this process keeps its own.
  testing_support::TempDir dir;
  std::filesystem::create_directories(dir / "bin");
  const std::filesystem::path args = dir / "args";
  WriteFakeZenity(dir / "bin", args, "/srv/apps");
  ScopedChooserEnv env(dir / "bin", "");
  setenv("LANGUAGE", "en", 1);
  FolderChoice choice{"Quillmarch Notes", dir.path().string(), "", "ar_EG"};
  EXPECT_EQ(std::optional<std::string>("/srv/apps"), ChooseFolder(choice));
  const std::string seen = ReadAll(args.string() + ".env");
  EXPECT_EQ(0u, seen.find("LANGUAGE=ar_EG:ar\nLC_MESSAGES=")) << seen;
  EXPECT_NE(std::string::npos, seen.find("\nLC_ALL=\n")) << seen;
  EXPECT_STREQ("en", std::getenv("LANGUAGE"));
  unsetenv("LANGUAGE");
}

TEST(FolderChooserTest, PortalOnTheSessionBusComesFirst) {
  if (!testing_support::OnPath("dbus-daemon")) GTEST_SKIP() << "dbus-daemon is not installed";
  testing_support::TempDir dir;
  std::filesystem::create_directories(dir / "bin");
  std::filesystem::create_directories(dir / "programs");
  const std::filesystem::path args = dir / "zenity-args";
  // This zenity works, so a wrong fallback would leave its argument file behind as proof.
  WriteFakeZenity(dir / "bin", args, "/from/zenity");
  const std::string listen = "unix:path=" + (dir / "bus").string();
  testing_support::OutputChild daemon;
  ASSERT_TRUE(daemon.Start({"dbus-daemon", "--session", "--nofork", "--address=" + listen, "--print-address=1"}, {}));
  // The newline shows that the address line is complete and that the daemon has its socket.
  ASSERT_TRUE(daemon.WaitFor("\n", 10000)) << "dbus-daemon gave no address";
  const std::string address = daemon.Transcript().substr(0, daemon.Transcript().find('\n'));
  const FolderChoice choice{"Quillmarch Notes", (dir / "programs" / "Orvandeline").string(), ""};

  struct Case {
    uint32_t response;
    std::string uri;
    std::optional<std::string> chosen;
  };
  const Case cases[] = {
      {0, "file:///srv/my%20apps", std::string("/srv/my apps")},  // chosen
      {1, "", std::nullopt},                                      // cancelled: no zenity after it
      {0, "sftp://host/srv", std::nullopt},                       // not a folder of this machine
  };
  // Portal and environment are rebuilt in each round, so records and call count start afresh.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.uri);
    FakePortal portal(address, c.response, c.uri);
    ASSERT_TRUE(portal.Ready());
    ScopedChooserEnv env(dir / "bin", address);
    EXPECT_EQ(c.chosen, ChooseFolder(choice));
    EXPECT_EQ(1, portal.calls.load());
    EXPECT_EQ("Quillmarch Notes", portal.title);
    // The portal gets the existing parent without the closing slash that zenity's argument has.
    EXPECT_EQ((dir / "programs").string(), portal.folder);
    EXPECT_TRUE(portal.directory);
    EXPECT_FALSE(std::filesystem::exists(args)) << "zenity was asked too";
  }
  // A bus without a portal: zenity.
  ScopedChooserEnv env(dir / "bin", address);
  // The last FakePortal ended with the loop, so nobody owns the portal name although the bus still
  // runs.
  EXPECT_EQ(std::optional<std::string>("/from/zenity"), ChooseFolder(choice));
  EXPECT_TRUE(std::filesystem::exists(args));
}

TEST_F(WindowFixture, BrowseAsksWithTheWizardsCaptionAndTheFieldsFolder) {
  Open();
  window_->ClickControl("install_setting");
  Pump();
  window_->SetInstallFolder("/srv/programs/Orvandeline");
  chosenFolder_ = "/home/me/apps";
  ASSERT_TRUE(window_->ClickControl("browser_btn"));
  Pump();
  ASSERT_EQ(1u, folderChoices_.size());
  EXPECT_EQ(SETUP_PRODUCT_DISPLAY_NAME, folderChoices_[0].title);
  EXPECT_EQ("/srv/programs/Orvandeline", folderChoices_[0].startFolder);
  EXPECT_EQ("/home/me/apps/Orvandeline", window_->FindControl("install_file_path_edit")->Text());
  EXPECT_EQ("en_US", folderChoices_[0].locale);
  // In the language the user chose in the wizard.
  ASSERT_TRUE(window_->ChooseComboItem("language_combox", language::ARABIC));
  Pump();
  ASSERT_TRUE(window_->ClickControl("browser_btn"));
  Pump();
  ASSERT_EQ(2u, folderChoices_.size());
  EXPECT_EQ("ar_EG", folderChoices_[1].locale);
}

}  // namespace
}  // namespace window_test
