/*
 * Checks the typed key and value store, which keeps one SQLite database per hive and is used
 * through static functions. The fixture moves both databases to a temporary folder through an
 * environment variable. Beyond round trips, the tests cover matching without regard to case,
 * removal of whole subtrees, reads that create nothing, and failures that come back as false or no
 * value. Waiting for a locked database has limits shared by the whole process, so the test that
 * changes them also puts them back.
 */
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>
#include <thread>

#include <cstdlib>

#include <sqlite3.h>

#include "platform/SettingsStore.h"
#include "support/LogCapture.h"
#include "support/ManualClock.h"
#include "support/TempDir.h"

using platform::Hive;
using platform::SettingsStore;
using platform::ValueType;

namespace {

// The folder is new for each test, so no stored value carries over from one to another.
class SettingsStoreTest : public ::testing::Test {
 protected:
  void SetUp() override { setenv("SETUP_SETTINGS_DIR", dir_.path().c_str(), 1); }
  void TearDown() override { unsetenv("SETUP_SETTINGS_DIR"); }
  testing_support::TempDir dir_;
};

// Another holder keeps the database locked: under a total limit, all operations
// together wait no longer than the limit, then fail at once (their callers take the
// defaults) with one log line. Once a wait ran out, nothing waits again in this run,
// whatever the limit; a thread limited to a frame (the window's) waits a frame at most.
TEST_F(SettingsStoreTest, LockedStoreIsWaitedForOnceThenDefaultsServe) {
  const std::string key = "SOFTWARE\\Quillmarch\\Downloader2.5.0";
  // Written before the lock is taken: it creates the database, and finding it unchanged at the end
  // proves that no write got through in between.
  ASSERT_TRUE(SettingsStore::WriteString(Hive::LocalMachine, key, "GA_PC", "before"));
  sqlite3* holder = nullptr;
  ASSERT_EQ(sqlite3_open(SettingsStore::DatabasePath(Hive::LocalMachine).c_str(), &holder), SQLITE_OK);
  // The exclusive transaction holds the lock. The DELETE has a condition that is never true, so
  // the stored value stays.
  ASSERT_EQ(sqlite3_exec(holder, "PRAGMA locking_mode=EXCLUSIVE; BEGIN EXCLUSIVE; DELETE FROM vals WHERE 0;", nullptr,
                         nullptr, nullptr),
            SQLITE_OK);
  testing_support::ManualClock clock;
  // Waits are measured on the manual clock, which makes exact comparisons of the waited time
  // possible.
  testing_support::ScopedClock scoped(clock);
  const int64_t start = clock.TickMs();
  {
    testing_support::LogCapture log;
    // The 2000 ms are shared by the ten operations of the loop. The first one uses them up and the
    // others fail at once; with a limit per operation the sum would be 20000.
    SettingsStore::LimitTotalWait(2000);
    for (int i = 0; i < 5; ++i) {
      EXPECT_FALSE(SettingsStore::ReadString(Hive::LocalMachine, key, "GA_PC"));
      EXPECT_FALSE(SettingsStore::WriteString(Hive::LocalMachine, key, "GA_PC", "during"));
    }
    // A negative limit means no limit, yet it does not undo the decision to stop waiting.
    SettingsStore::LimitTotalWait(-1);
    EXPECT_EQ(clock.TickMs() - start, 2000);
    // The limit lifted, later operations still do not wait: the run keeps its defaults.
    std::thread([&] { EXPECT_FALSE(SettingsStore::ReadString(Hive::LocalMachine, key, "GA_PC")); }).join();
    EXPECT_FALSE(SettingsStore::WriteString(Hive::LocalMachine, key, "GA_PC", "during"));
    EXPECT_EQ(clock.TickMs() - start, 2000);
    // Twelve operations failed by now, on two threads, and they leave one log line between them.
    EXPECT_EQ(log.CountContaining("going on with defaults for the rest of the run"), 1u);
  }
  // A new start asks afresh (a new limit, lifted at once): on the window's thread a
  // frame is all it waits, and then nobody waits.
  SettingsStore::LimitTotalWait(0);
  // The preceding limit of 0 clears the mark that a wait ran out, and this call lifts that limit
  // again, leaving the thread limit below as the one in force.
  SettingsStore::LimitTotalWait(-1);
  SettingsStore::LimitWaitOnThisThread(16);
  const int64_t windowStart = clock.TickMs();
  EXPECT_FALSE(SettingsStore::ReadString(Hive::LocalMachine, key, "GA_PC"));
  EXPECT_LE(clock.TickMs() - windowStart, 16);
  SettingsStore::LimitWaitOnThisThread(-1);
  // The new thread has no limit of its own, so an unchanged clock shows that the window thread's
  // expired wait counts for all threads.
  std::thread([&] { EXPECT_FALSE(SettingsStore::ReadString(Hive::LocalMachine, key, "GA_PC")); }).join();
  EXPECT_LE(clock.TickMs() - windowStart, 16);
  sqlite3_exec(holder, "COMMIT", nullptr, nullptr, nullptr);
  // Closing is needed besides the commit, since a connection in exclusive locking mode keeps its
  // file lock after a transaction ends.
  sqlite3_close(holder);
  // Without this reset the store would go on refusing, even though the lock is gone.
  SettingsStore::LimitTotalWait(0);
  SettingsStore::LimitTotalWait(-1);
  EXPECT_EQ(SettingsStore::ReadString(Hive::LocalMachine, key, "GA_PC"), "before");
}

TEST_F(SettingsStoreTest, EnvironmentMovesBothHives) {
  EXPECT_EQ(SettingsStore::DatabasePath(Hive::LocalMachine), dir_ / "machine.db");
  EXPECT_EQ(SettingsStore::DatabasePath(Hive::CurrentUser), dir_ / "user.db");
}

TEST_F(SettingsStoreTest, DefaultLocationsFollowXdg) {
  // The fixture's variable takes precedence, so it has to go before the default locations can be
  // seen.
  unsetenv("SETUP_SETTINGS_DIR");
  setenv("XDG_CONFIG_HOME", (dir_ / "cfg").c_str(), 1);
  EXPECT_EQ(SettingsStore::DatabasePath(Hive::CurrentUser), dir_ / "cfg/quillmarch-setup/user.db");
  auto machine = SettingsStore::DatabasePath(Hive::LocalMachine);
  // Just the last two parts of the machine path are compared, because the folder above them is not
  // set by this test.
  EXPECT_EQ(machine.filename(), "machine.db");
  EXPECT_EQ(machine.parent_path().filename(), "quillmarch-setup");
  // Later tests in this process would otherwise see the changed configuration folder.
  unsetenv("XDG_CONFIG_HOME");
}

TEST_F(SettingsStoreTest, ValuesRoundTripByType) {
  const std::string key = "SOFTWARE\\Quillmarch\\Downloader2.5.0";
  ASSERT_TRUE(SettingsStore::WriteString(Hive::LocalMachine, key, "GA_PC", "abc \xe4\xb8\xad"));
  // 4294967294 is above the signed 32-bit range, so the value must be stored and read as unsigned.
  ASSERT_TRUE(SettingsStore::WriteDword(Hive::LocalMachine, key, "Count", 0xfffffffeu));
  // The empty string in the middle must survive, so it cannot serve as an end mark for the list.
  ASSERT_TRUE(SettingsStore::WriteMultiString(Hive::LocalMachine, key, "List", {"a", "", "c"}));
  ASSERT_TRUE(SettingsStore::WriteMultiString(Hive::LocalMachine, key, "Empty", {}));

  EXPECT_EQ(SettingsStore::ReadString(Hive::LocalMachine, key, "GA_PC"), "abc \xe4\xb8\xad");
  EXPECT_EQ(SettingsStore::ReadDword(Hive::LocalMachine, key, "Count"), 0xfffffffeu);
  EXPECT_EQ(SettingsStore::ReadMultiString(Hive::LocalMachine, key, "List"), (std::vector<std::string>{"a", "", "c"}));
  // An empty list is a stored value and comes back as such, not as a missing one.
  EXPECT_EQ(SettingsStore::ReadMultiString(Hive::LocalMachine, key, "Empty"), std::vector<std::string>{});
  EXPECT_EQ(SettingsStore::TypeOf(Hive::LocalMachine, key, "Count"), ValueType::Dword);

  // Another type, another hive, a missing name: no value.
  EXPECT_FALSE(SettingsStore::ReadDword(Hive::LocalMachine, key, "GA_PC"));
  EXPECT_FALSE(SettingsStore::ReadString(Hive::CurrentUser, key, "GA_PC"));
  EXPECT_FALSE(SettingsStore::ReadString(Hive::LocalMachine, key, "Missing"));
}

// The second write differs in case and ends with a separator, yet it hits the same value: "1"
// becomes "2". Listings keep the spelling of the first write, "Name" and "Foo", and a leading
// separator is ignored as well.
TEST_F(SettingsStoreTest, KeysAndNamesIgnoreCaseAndKeepFirstSpelling) {
  ASSERT_TRUE(SettingsStore::WriteString(Hive::CurrentUser, "Software\\Foo", "Name", "1"));
  ASSERT_TRUE(SettingsStore::WriteString(Hive::CurrentUser, "SOFTWARE\\FOO\\", "NAME", "2"));
  EXPECT_EQ(SettingsStore::ReadString(Hive::CurrentUser, "software\\foo", "name"), "2");
  EXPECT_EQ(SettingsStore::ValueNames(Hive::CurrentUser, "software\\FOO"), std::vector<std::string>{"Name"});
  EXPECT_EQ(SettingsStore::SubKeyNames(Hive::CurrentUser, "SOFTWARE"), std::vector<std::string>{"Foo"});
  EXPECT_TRUE(SettingsStore::KeyExists(Hive::CurrentUser, "\\software\\foo"));
}

// Writing a deep value makes its parent keys exist too. Deleting takes the key, its subkeys and
// their values, but no sibling: App_is10 begins with the deleted name and must stay.
TEST_F(SettingsStoreTest, WritesCreateParentsAndDeleteKeyRemovesSubtree) {
  const std::string base = "SOFTWARE\\WOW6432Node\\Microsoft\\Windows\\CurrentVersion\\Uninstall";
  ASSERT_TRUE(SettingsStore::WriteString(Hive::LocalMachine, base + "\\App_is1", "DisplayVersion", "1.0"));
  ASSERT_TRUE(SettingsStore::WriteString(Hive::LocalMachine, base + "\\App_is1\\Sub", "x", "y"));
  // A sibling whose name starts with the same text, and one with LIKE wildcards.
  ASSERT_TRUE(SettingsStore::WriteString(Hive::LocalMachine, base + "\\App_is10", "x", "y"));
  // In a LIKE pattern the percent sign and the underscore match other characters, so this name
  // shows whether key names are compared literally.
  ASSERT_TRUE(SettingsStore::CreateKey(Hive::LocalMachine, base + "\\A%p_is1"));
  EXPECT_TRUE(SettingsStore::KeyExists(Hive::LocalMachine, "SOFTWARE\\WOW6432Node"));

  EXPECT_TRUE(SettingsStore::DeleteKey(Hive::LocalMachine, base + "\\app_IS1"));
  EXPECT_FALSE(SettingsStore::KeyExists(Hive::LocalMachine, base + "\\App_is1"));
  EXPECT_FALSE(SettingsStore::KeyExists(Hive::LocalMachine, base + "\\App_is1\\Sub"));
  // Values are checked apart from the keys, as rows left behind would still be readable by name.
  EXPECT_FALSE(SettingsStore::ReadString(Hive::LocalMachine, base + "\\App_is1\\Sub", "x"));
  EXPECT_EQ(SettingsStore::ReadString(Hive::LocalMachine, base + "\\App_is10", "x"), "y");
  EXPECT_TRUE(SettingsStore::KeyExists(Hive::LocalMachine, base + "\\A%p_is1"));
  EXPECT_FALSE(SettingsStore::DeleteKey(Hive::LocalMachine, base + "\\App_is1"));  // already gone
  EXPECT_FALSE(SettingsStore::DeleteKey(Hive::LocalMachine, ""));                  // the root stays
}

TEST_F(SettingsStoreTest, DeleteValue) {
  ASSERT_TRUE(SettingsStore::WriteDword(Hive::CurrentUser, "K", "v", 1));
  EXPECT_TRUE(SettingsStore::DeleteValue(Hive::CurrentUser, "k", "V"));
  EXPECT_FALSE(SettingsStore::ReadDword(Hive::CurrentUser, "K", "v"));
  // The second delete finds nothing and says so with false. The key itself remains, even without
  // values.
  EXPECT_FALSE(SettingsStore::DeleteValue(Hive::CurrentUser, "K", "v"));
  EXPECT_TRUE(SettingsStore::KeyExists(Hive::CurrentUser, "K"));
}

TEST_F(SettingsStoreTest, ReadsOnAFreshMachineCreateNothing) {
  EXPECT_FALSE(SettingsStore::ReadString(Hive::LocalMachine, "SOFTWARE", "x"));
  EXPECT_FALSE(SettingsStore::KeyExists(Hive::LocalMachine, "SOFTWARE"));
  EXPECT_TRUE(SettingsStore::SubKeyNames(Hive::LocalMachine, "SOFTWARE").empty());
  // The first write creates the database; lookups on a new machine must leave the folder as it
  // was.
  EXPECT_FALSE(std::filesystem::exists(dir_ / "machine.db"));
}

TEST_F(SettingsStoreTest, DamagedDatabaseFailsCleanly) {
  // The file has the size of a database page but no SQLite header, so it opens as a file and is
  // refused as a database.
  dir_.Write("user.db", std::string(4096, 'x'));
  EXPECT_FALSE(SettingsStore::WriteString(Hive::CurrentUser, "K", "v", "1"));
  EXPECT_FALSE(SettingsStore::ReadString(Hive::CurrentUser, "K", "v"));
}

TEST_F(SettingsStoreTest, UnwritableFolderFailsCleanly) {
  // Replaces the folder chosen by the fixture with one that cannot be created.
  setenv("SETUP_SETTINGS_DIR", "/proc/no-such-folder", 1);
  EXPECT_FALSE(SettingsStore::WriteString(Hive::CurrentUser, "K", "v", "1"));
  EXPECT_FALSE(SettingsStore::CreateKey(Hive::CurrentUser, "K"));
}

// Two processes incrementing the same counter: no update is lost and no write fails.
TEST_F(SettingsStoreTest, TwoProcessesWriteAtOnce) {
  const int ROUNDS = 60;
  // Creates the database before the fork, so the processes compete over writes and not over its
  // creation.
  ASSERT_TRUE(SettingsStore::WriteDword(Hive::CurrentUser, "Shared", "init", 0));
  auto work = [&](const char* name) {
    bool ok = true;
    // The write stands left of && so that it still runs after an earlier failure, while ok
    // remembers that failure.
    for (int i = 0; i < ROUNDS; ++i) ok = SettingsStore::WriteDword(Hive::CurrentUser, "Shared", name, i + 1) && ok;
    return ok;
  };
  pid_t child = fork();
  ASSERT_GE(child, 0);
  // _exit ends the child here: it must not run the rest of the tests or the destructor that
  // removes the shared folder.
  if (child == 0) _exit(work("child") ? 0 : 1);
  bool parentOk = work("parent");
  int status = 0;
  // The child has to be finished before its last value is read.
  waitpid(child, &status, 0);
  EXPECT_TRUE(parentOk);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  // Each process counts up under its own name, so both values must end at 60; a lower number would
  // mean a lost write.
  EXPECT_EQ(SettingsStore::ReadDword(Hive::CurrentUser, "Shared", "child"), (uint32_t)ROUNDS);
  EXPECT_EQ(SettingsStore::ReadDword(Hive::CurrentUser, "Shared", "parent"), (uint32_t)ROUNDS);
}

}  // namespace
