// What another user of the machine can plant or bind, and how the program ends up:
// the private temporary folder, files opened in it, the instance lock and beacon.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>

#include "platform/InstanceLock.h"
#include "platform/Paths.h"
#include "platform/Process.h"
#include "platform/SafeFile.h"
#include "platform/Sync.h"
#include "support/LogCapture.h"
#include "support/OtherUser.h"
#include "support/ScopedEnv.h"
#include "support/TempDir.h"

namespace {

namespace fs = std::filesystem;
using testing_support::OtherUserProcess;

mode_t ModeOf(const fs::path& p) {
  struct stat st {};
  return ::lstat(p.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

using testing_support::ScopedEnv;

// A shared folder like /tmp: everyone may create, only owners may remove.
fs::path SharedFolder(const testing_support::TempDir& dir) {
  ::chmod(dir.path().c_str(), 0755);  // the other user must reach it
  fs::path shared = dir / "shared";
  fs::create_directory(shared);
  ::chmod(shared.c_str(), 01777);
  return shared;
}

std::string PrivateName() { return "quillmarch-setup-" + std::to_string(::geteuid()); }

TEST(PrivateTempFolderTest, CreatedForTheUserAlone) {
  testing_support::TempDir dir;
  {
    ScopedEnv tmp("TMPDIR", SharedFolder(dir).string());
    const std::string path = platform::TempPath();
    EXPECT_EQ(path, (dir / "shared" / PrivateName()).string() + "/");
    EXPECT_EQ(ModeOf(path), 0700u);
    EXPECT_EQ(platform::TempPath(), path);  // an existing private folder is reused
  }
  unsetenv("TMPDIR");
  ScopedEnv cache("XDG_CACHE_HOME", (dir / "cache").string());
  EXPECT_EQ(platform::TempPath(), (dir / "cache/quillmarch-setup/temp/").string());
  EXPECT_EQ(ModeOf(dir / "cache/quillmarch-setup/temp"), 0700u);
}

// Whatever is found under the folder's name in a shared TMPDIR that is not a private
// folder of this user is refused with a log line and left as it is; the private cache
// folder serves instead, so a planted name cannot stop the install.
TEST(PrivateTempFolderTest, PlantedFoldersAreRefused) {
  struct Case {
    const char* what;
    std::function<void(const fs::path& target, const fs::path& elsewhere)> plant;
    const char* reason;
  } cases[] = {
      {"folder open to others",
       [](const fs::path& t, const fs::path&) {
         fs::create_directory(t);
         ::chmod(t.c_str(), 0755);
       },
       "is open to other users"},
      {"link to a folder", [](const fs::path& t, const fs::path& e) { fs::create_directory_symlink(e, t); },
       "is a symbolic link"},
      {"plain file", [](const fs::path& t, const fs::path&) { std::ofstream(t) << "x"; }, "is not a folder"},
  };
  for (const auto& c : cases) {
    testing_support::TempDir dir;
    ScopedEnv tmp("TMPDIR", SharedFolder(dir).string());
    fs::create_directory(dir / "elsewhere");
    const fs::path target = dir / "shared" / PrivateName();
    c.plant(target, dir / "elsewhere");
    ScopedEnv cache("XDG_CACHE_HOME", (dir / "cache").string());
    testing_support::LogCapture log;
    const std::string instead = (dir / "cache/quillmarch-setup/temp/").string();
    EXPECT_EQ(platform::TempPath(), instead) << c.what;
    EXPECT_EQ(platform::TempPath(), instead) << c.what;
    EXPECT_EQ(ModeOf(instead), 0700u) << c.what;
    EXPECT_TRUE(log.Contains(std::string(" temporary folder refused: ") + target.string() + " " + c.reason)) << c.what;
    EXPECT_TRUE(log.Contains(", using " + instead + " instead")) << c.what;
    EXPECT_EQ(1u, log.CountContaining(" temporary folder refused: ")) << c.what;  // once for the run
    EXPECT_TRUE(fs::is_empty(dir / "elsewhere")) << c.what;
  }
}

TEST(PrivateTempFolderTest, AnotherUsersFolderIsRefused) {
  SKIP_WITHOUT_OTHER_USER();
  testing_support::TempDir dir;
  const fs::path shared = SharedFolder(dir);
  ScopedEnv tmp("TMPDIR", shared.string());
  const fs::path target = shared / PrivateName();
  OtherUserProcess other(
      [&] { return ::mkdir(target.c_str(), 0700) == 0 && ::symlink("/etc", (target / "galog.json").c_str()) == 0; });
  ASSERT_TRUE(other.SetupSucceeded());
  // The cache folder is taken too (a link): a new private folder under TMPDIR serves.
  fs::create_directories(dir / "cache/quillmarch-setup");
  fs::create_directory_symlink(dir / "elsewhere", dir / "cache/quillmarch-setup/temp");
  ScopedEnv cache("XDG_CACHE_HOME", (dir / "cache").string());
  testing_support::LogCapture log;
  const std::string instead = platform::TempPath();
  EXPECT_EQ(instead.rfind((shared / PrivateName()).string() + "-", 0), 0u) << instead;
  EXPECT_EQ(ModeOf(instead), 0700u);
  EXPECT_EQ(platform::TempPath(), instead);  // the same folder for the rest of the run
  EXPECT_EQ(1u, log.CountContaining("belongs to user " + std::to_string(other.Uid()) + ", using " + instead));
  EXPECT_FALSE(fs::exists(target / "galog.json" / "passwd") && fs::exists(dir / "elsewhere" / "x"));
}

// Files in the private folder: a link or node planted under a name is never
// followed, written through or waited on.
TEST(NoFollowFilesTest, PlantedNamesStayUntouched) {
  testing_support::TempDir dir;
  const fs::path victim = dir.Write("victim", "keep me");
  struct Case {
    const char* what;
    std::function<void(const fs::path&)> plant;
    bool readable, writable;
  } cases[] = {
      {"nothing", [](const fs::path&) {}, false, true},
      {"regular file", [](const fs::path& p) { std::ofstream(p) << "old"; }, true, true},
      {"link to a file", [&](const fs::path& p) { fs::create_symlink(victim, p); }, false, false},
      {"dangling link", [&](const fs::path& p) { fs::create_symlink(dir / "new-victim", p); }, false, false},
      {"FIFO", [](const fs::path& p) { ::mkfifo(p.c_str(), 0600); }, false, false},
      {"folder", [](const fs::path& p) { fs::create_directory(p); }, false, false},
  };
  for (const auto& c : cases) {
    const fs::path file = dir / "work" / c.what;
    fs::create_directories(file.parent_path());
    c.plant(file);
    EXPECT_EQ(platform::ReadSmallFile(file, 1024).has_value(), c.readable) << c.what;
    EXPECT_EQ(platform::WriteFileNoFollow(file, "new"), c.writable) << c.what;
    if (c.writable && !c.readable) EXPECT_EQ(ModeOf(file), 0600u) << c.what;  // new files: the user's alone
  }
  EXPECT_EQ(testing_support::ReadWholeFile(victim), "keep me");
  EXPECT_FALSE(fs::exists(dir / "new-victim"));
  // A file that must be new is never an existing one.
  EXPECT_FALSE(platform::OpenNoFollow(dir / "work" / "regular file", O_WRONLY | O_CREAT | O_EXCL).Valid());
  EXPECT_TRUE(platform::OpenNoFollow(dir / "work" / "fresh", O_WRONLY | O_CREAT | O_EXCL).Valid());
  EXPECT_EQ(ModeOf(dir / "work" / "fresh"), 0600u);
  // Size limit: one byte over is refused.
  dir.Write("big", std::string(1025, 'x'));
  EXPECT_FALSE(platform::ReadSmallFile(dir / "big", 1024));
  EXPECT_TRUE(platform::ReadSmallFile(dir / "big", 1025));
}

// ---- one instance per user -----------------------------------------------------------

class InstanceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directory(dir_ / "run");
    ::chmod((dir_ / "run").c_str(), 0700);
  }
  testing_support::TempDir dir_;
  ScopedEnv runtime_{"XDG_RUNTIME_DIR", (dir_ / "run").string()};
  ScopedEnv tmp_{"TMPDIR", (dir_ / "tmp").string()};
  std::string cls_ = "QM_UI_Frame_shared_" + std::to_string(::getpid());
};

TEST_F(InstanceTest, LockFolderMustBeTheUsersOwn) {
  EXPECT_EQ(platform::InstanceLock::LockPathFor("KVL_Downloader_1"), dir_ / "run/KVL_Downloader_1.lock");
  ::chmod((dir_ / "run").c_str(), 0777);  // a runtime folder open to all is passed over
  EXPECT_EQ(platform::InstanceLock::LockPathFor("KVL_Downloader_1"),
            dir_ / "tmp" / PrivateName() / "KVL_Downloader_1.lock");
}

// A lock file that is not this user's (here: handed to another user and held) does
// not stop us: it is replaced.
TEST_F(InstanceTest, LockFileOfAnotherUserIsIgnored) {
  SKIP_WITHOUT_OTHER_USER();
  const fs::path path = dir_ / "run/KVL_Downloader_9.lock";
  platform::UniqueFd foreign(::open(path.c_str(), O_RDWR | O_CREAT, 0600));
  ASSERT_EQ(::flock(foreign.Get(), LOCK_EX | LOCK_NB), 0);
  ASSERT_EQ(::chown(path.c_str(), 65534, 65534), 0);
  platform::InstanceLock lock;
  testing_support::LogCapture log;
  EXPECT_EQ(lock.Acquire("KVL_Downloader_9"), platform::InstanceLock::Result::Owned);
  EXPECT_TRUE(log.Contains("ignored: " + path.string()));
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, ::geteuid());
}

// Another user binds our beacon's name first: we neither stop nor poke them.
TEST_F(InstanceTest, AnotherUsersSocketNeitherStopsNorHearsUs) {
  SKIP_WITHOUT_OTHER_USER();
  const std::string name = platform::InstanceBeaconName(cls_);
  int listener = -1;
  OtherUserProcess other(
      [&] {
        listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::memcpy(addr.sun_path + 1, name.data(), name.size());
        const socklen_t len = offsetof(sockaddr_un, sun_path) + 1 + name.size();
        return ::bind(listener, reinterpret_cast<sockaddr*>(&addr), len) == 0 && ::listen(listener, 4) == 0;
      },
      [&] {
        // Whatever connected sent nothing.
        int client = ::accept4(listener, nullptr, nullptr, SOCK_NONBLOCK);
        if (client < 0) return true;
        char c;
        return ::recv(client, &c, 1, MSG_DONTWAIT) <= 0;
      });
  ASSERT_TRUE(other.SetupSucceeded());
  testing_support::LogCapture log;
  EXPECT_FALSE(platform::PokeFirstInstance(cls_));
  EXPECT_TRUE(log.Contains("peer of user " + std::to_string(other.Uid())));
  platform::InstanceBeacon beacon;
  EXPECT_FALSE(beacon.Start(cls_, nullptr));  // taken: logged, start-up goes on
  EXPECT_TRUE(other.Finish());
}

// Another user connects to our beacon: the poke is refused; ours still works.
TEST_F(InstanceTest, AnotherUsersPokeIsRefused) {
  SKIP_WITHOUT_OTHER_USER();
  std::atomic<int> pokes{0};
  platform::Event poked(true);
  platform::InstanceBeacon beacon;
  ASSERT_TRUE(beacon.Start(cls_, [&] {
    ++pokes;
    poked.Set();
  }));
  const std::string name = platform::InstanceBeaconName(cls_);
  OtherUserProcess other([&] {
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path + 1, name.data(), name.size());
    const socklen_t len = offsetof(sockaddr_un, sun_path) + 1 + name.size();
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), len) != 0) return false;
    (void)!::send(fd, "R", 1, MSG_NOSIGNAL);  // the beacon may already have hung up on us
    return true;
  });
  ASSERT_TRUE(other.SetupSucceeded());
  // The beacon takes connections in order: ours comes after the refused one.
  EXPECT_TRUE(platform::PokeFirstInstance(cls_));
  ASSERT_TRUE(poked.WaitMs(10000));
  beacon.Stop();
  EXPECT_EQ(pokes.load(), 1);
}

// Another user's copy of the product is no process of this user's: the "product is
// running" check and the search by path see only this user's own.
TEST(SharedMachineProcesses, AnotherUsersProgramIsNotOneOfOurs) {
  SKIP_WITHOUT_OTHER_USER();
  // A copy of this very program, run by the other user.
  OtherUserProcess other([] { return true; });
  ASSERT_TRUE(other.SetupSucceeded());
  auto ofOther = [&](const std::vector<platform::ProcessEntry>& list) {
    for (const auto& e : list)
      if (e.uid == other.Uid()) return true;
    return false;
  };
  auto all = platform::ListProcesses();
  auto own = platform::ListOwnProcesses();
  ASSERT_TRUE(all && own);
  EXPECT_TRUE(ofOther(*all));  // the whole machine's list has it
  EXPECT_FALSE(ofOther(*own));
  bool self = false;
  for (const auto& e : *own) {
    EXPECT_EQ(e.uid, ::getuid());
    self = self || e.pid == ::getpid();
  }
  EXPECT_TRUE(self);
}

}  // namespace
