// Real crashes of a child program (tests/crash/CrashChild.cpp): the handler's log
// lines, the minidump's streams, lldb's backtrace of the dump, and the restart.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <optional>
#include <regex>
#include <thread>

#include "crash/MemoryScrub.h"
#include "crash/Minidump.h"
#include "platform/Process.h"
#include "support/ScopedEnv.h"
#include "support/TempDir.h"

namespace {

namespace fs = std::filesystem;
using testing_support::ReadWholeFile;
using testing_support::TempDir;

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// True under the address or the thread sanitizer; the heap case is skipped then.
constexpr bool SANITIZED = true;
#else
constexpr bool SANITIZED = false;
#endif
#if defined(__SANITIZE_THREAD__)
constexpr bool THREAD_SANITIZED = true;  // it defers and reorders signals of its own
#else
constexpr bool THREAD_SANITIZED = false;
#endif

// The handler ends the process on its own within five seconds, whatever state the
// process was in; a child still running after this has hung.
constexpr int64_t HANDLER_EXIT_LIMIT_MS = 5000;
// The restarted copy is a separate process and gets a longer limit. It matters only on failure,
// since the wait ends as soon as the record is complete.
constexpr int64_t RESTART_LIMIT_MS = 20000;

using testing_support::ScopedEnv;

// Reads the parts of a minidump the handler writes.
class DumpReader {
 public:
  // Indexes the stream directory: the header holds the entry count at offset 8 and the directory's
  // offset at 12. A directory cut short by the end of the file gives fewer streams but still a
  // valid dump, so tests must ask Has as well.
  explicit DumpReader(std::string bytes) : bytes_(std::move(bytes)) {
    if (bytes_.size() < 32 || U32(0) != crash::MINIDUMP_SIGNATURE) return;
    const uint32_t count = U32(8), dir = U32(12);
    // An entry is 12 bytes long (type, size, offset) and has to lie wholly inside the file: with
    // the directory at 32, the first one must end by byte 44.
    for (uint32_t i = 0; i < count && dir + 12 * (i + 1) <= bytes_.size(); ++i)
      streams_[U32(dir + 12 * i)] = {U32(dir + 12 * i + 4), U32(dir + 12 * i + 8)};
    valid_ = true;
  }
  bool Valid() const { return valid_; }
  size_t Size() const { return bytes_.size(); }
  bool Has(uint32_t type) const { return streams_.count(type) > 0; }
  // Gives the stream's offset in the file. The type must be present, since map::at throws
  // otherwise.
  uint32_t At(uint32_t type) const { return streams_.at(type).second; }
  uint32_t U32(size_t at) const { return Read<uint32_t>(at); }
  uint16_t U16(size_t at) const { return Read<uint16_t>(at); }
  uint64_t U64(size_t at) const { return Read<uint64_t>(at); }
  // A counted UTF-16 string (ASCII texts only).
  std::string String(uint32_t rva) const {
    std::string s;
    // The length in front counts bytes, not characters: 10 means five characters, the first one 4
    // bytes after rva.
    for (uint32_t i = 0; i < U32(rva) / 2; ++i) s += static_cast<char>(U16(rva + 4 + 2 * i));
    return s;
  }

 private:
  // Reads past the end give zero, so a truncated dump shows up as a failed comparison and not as a
  // crash of the test. memcpy is used because offsets need not be aligned.
  template <class T>
  T Read(size_t at) const {
    T v{};
    if (at + sizeof v <= bytes_.size()) std::memcpy(&v, bytes_.data() + at, sizeof v);
    return v;
  }
  std::string bytes_;
  bool valid_ = false;
  // Stream type to size and offset.
  std::map<uint32_t, std::pair<uint32_t, uint32_t>> streams_;
};

// Returns what the command printed. Its exit status is not looked at, and a pipe that cannot be
// opened gives an empty string.
std::string RunCapture(const std::string& command) {
  std::string out;
  if (FILE* pipe = ::popen(command.c_str(), "r")) {
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, pipe)) > 0) out.append(buf, n);
    ::pclose(pipe);
  }
  return out;
}

bool LldbAvailable() { return std::system("command -v lldb >/dev/null 2>&1") == 0; }

// Gives each test its own folder, which holds the log, the dumps, the restart record and the
// instance lock, so runs do not see each other's files.
class CrashHandlerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A skip in SetUp also keeps the test's body from running.
    if (THREAD_SANITIZED) GTEST_SKIP() << "the thread sanitizer keeps signals to itself";
  }

  // Runs the child and waits for it; the exit code (128 + signal), or nullopt when it
  // did not end within the limit (it is killed then).
  std::optional<int> RunChild(const std::string& mode, int config, const std::string& logPath,
                              int64_t limitMs = HANDLER_EXIT_LIMIT_MS) {
    platform::SpawnRequest request;
    request.argv = {CRASH_CHILD_PATH, mode, std::to_string(config), logPath};
    platform::SpawnResult started = platform::Spawn(request);
    // The ASSERT macros return without a value and cannot be used in a function with a result.
    EXPECT_EQ(0, started.error);
    if (!started.child.Wait(limitMs)) {
      ::kill(started.child.Pid(), SIGKILL);
      // Collects the killed child so that no zombie is left.
      started.child.Wait(-1);
      return std::nullopt;
    }
    return started.child.ExitCode();
  }

  // What the restarted copy recorded, once it has run.
  std::optional<std::string> WaitForRestart() {
    // The restarted copy is started by the handler and not by this test, so there is no child to
    // wait for; its file is polled every 20 ms instead.
    const fs::path marker = dir / "restart.txt";
    for (int64_t waited = 0; waited < RESTART_LIMIT_MS; waited += 20) {
      if (fs::exists(marker)) {
        std::string text = ReadWholeFile(marker);
        // The "lock" line is the last one written. Without it the file may be only half there, and
        // the loop looks again.
        if (text.find("lock ") != std::string::npos) return text;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return std::nullopt;
  }

  // Declared first because the two variables below are built from its path.
  TempDir dir;
  ScopedEnv testDir{"CRASH_TEST_DIR", dir.path().string()};
  ScopedEnv runtimeDir{"XDG_RUNTIME_DIR", dir.path().string()};  // where the child's instance lock lives
};

// One way to crash: the child's mode, the signal it must die from, and the downloader
// configuration passed on to the handler.
struct CrashCase {
  const char* mode;
  int signo;
  const char* function;  // the frame lldb must name
  int config;
};

class CrashCaseTest : public CrashHandlerTest, public ::testing::WithParamInterface<CrashCase> {};

// Follows one crash from end to end: exit code, log lines, dump content, lldb's view of the dump,
// and the restarted copy.
TEST_P(CrashCaseTest, LeavesADumpThatLldbOpensAndRestartsForTheBundle) {
  const CrashCase& c = GetParam();
  // A sanitizer brings its own allocator, so the damage this mode does to the heap would not lead
  // to the abort inside malloc.
  if (SANITIZED && std::string(c.mode) == "heap") GTEST_SKIP() << "the sanitizer's heap has no such lock";
  const std::string logName = std::string("Setup_") + c.mode + "_20261215104100123.log";
  // The log already has a line, so the test also shows that the handler appends and does not
  // overwrite.
  const fs::path log = dir.Write(logName, "earlier lines\n");

  std::optional<int> exit = RunChild(c.mode, c.config, log.string());
  ASSERT_TRUE(exit.has_value()) << "the crashed child did not end";
  // 128 plus the signal number shows that the child really died from it: SIGSEGV is 11, which
  // gives 139. A child that did not crash returns 3.
  EXPECT_EQ(128 + c.signo, *exit);

  // The handler's lines, in order, after what the log held.
  const std::string text = ReadWholeFile(log);
  // A dot does not match a line break here, so each pattern is held to one line and the lines must
  // follow one another with nothing in between.
  EXPECT_TRUE(std::regex_search(text, std::regex("earlier lines\n"
                                                 "[0-9-]{10} [0-9:]{8},[0-9]{3}--\\[Thread\\]\\([0-9]+\\)  Exception "
                                                 "handler entered\\.\n"
                                                 ".*  Release mutex: 1, 0, 1, 0\n"
                                                 ".*  Create dmp file: 1, 0\n"
                                                 ".*  Write dmp file: 1, 0\n"
                                                 ".*  Restart for the diagnostic bundle: [0-9]+, 0\n")))
      << text;

  // The dump: its streams and the crashing thread.
  const fs::path dumpPath = log.string() + ".dmp";
  DumpReader dump(ReadWholeFile(dumpPath));
  ASSERT_TRUE(dump.Valid());
  // Only the low 16 bits hold the format version; the upper half is left out of the comparison.
  EXPECT_EQ(crash::MINIDUMP_VERSION, dump.U32(4) & 0xffff);
  for (uint32_t type :
       {crash::THREAD_LIST_STREAM, crash::MODULE_LIST_STREAM, crash::MEMORY_LIST_STREAM, crash::EXCEPTION_STREAM,
        crash::SYSTEM_INFO_STREAM, crash::MISC_INFO_STREAM, crash::LINUX_MAPS_STREAM})
    EXPECT_TRUE(dump.Has(type)) << type;
  const uint32_t exception = dump.At(crash::EXCEPTION_STREAM);
  // The exception stream starts with the thread id; the signal number is at offset 8 and the size
  // of the saved registers at 160.
  EXPECT_EQ(static_cast<uint32_t>(c.signo), dump.U32(exception + 8));
  EXPECT_EQ(crash::CONTEXT_AMD64_SIZE, dump.U32(exception + 160));
  const uint32_t threads = dump.At(crash::THREAD_LIST_STREAM);
  // The list has a count and then the entries, so the first thread starts at offset 4. Only the
  // crashing thread is expected.
  ASSERT_EQ(1u, dump.U32(threads));
  EXPECT_EQ(dump.U32(exception), dump.U32(threads + 4));  // the same thread id
  EXPECT_GT(dump.U32(threads + 4 + 32), 0u);              // stack bytes
  // Offset plus size of the stack copy must stay inside the file, or a debugger would read past
  // its end.
  EXPECT_LE(dump.U32(threads + 4 + 36) + dump.U32(threads + 4 + 32), dump.Size());
  const uint32_t system = dump.At(crash::SYSTEM_INFO_STREAM);
  EXPECT_EQ(crash::ARCH_AMD64, dump.U16(system));
  EXPECT_EQ(crash::PLATFORM_LINUX, dump.U32(system + 20));
  const uint32_t modules = dump.At(crash::MODULE_LIST_STREAM);
  bool childListed = false;
  // Module entries are 108 bytes each, after a 4-byte count, and the offset of the name is at 20
  // within an entry. The child's own path has to be among them for its frames to be named.
  for (uint32_t i = 0; i < dump.U32(modules); ++i)
    childListed |= dump.String(dump.U32(modules + 4 + 108 * i + 20)) == CRASH_CHILD_PATH;
  EXPECT_TRUE(childListed);

  // lldb reads it and names the function that crashed.
  ASSERT_TRUE(LldbAvailable()) << "lldb is installed by scripts/install-deps.sh";
  const std::string bt = RunCapture("lldb --batch -c '" + dumpPath.string() + "' -o 'thread backtrace' 2>/dev/null");
  // sigabbrev_np gives the name without its prefix, "SEGV" for SIGSEGV, so "SIG" is put in front.
  EXPECT_NE(std::string::npos, bt.find(std::string("stop reason = signal SIG") + sigabbrev_np(c.signo))) << bt;
  // Any frame may match, not only the first: after an abort the top frames belong to the C
  // library, and the child's function is further down.
  EXPECT_TRUE(
      std::regex_search(bt, std::regex(std::string("frame #[0-9]+: 0x[0-9a-f]+ crash_child`.*") + c.function + "\\(")))
      << bt;

  // The restarted copy got "-dmp" and the log's name, and found the lock free.
  std::optional<std::string> restart = WaitForRestart();
  ASSERT_TRUE(restart.has_value());
  // The record is compared whole, so an extra argument would fail the test. The log is passed by
  // name only, without its folder, and the lock must have been released before the restart.
  EXPECT_EQ(std::string("[") + CRASH_CHILD_PATH + "]\n[-dmp]\n[" + logName + "]\nlock free\n", *restart);
}

// The mode doubles as the test name's suffix, so it has to be unique and made of letters, digits
// or underscores. Configurations 1 and 2 both have to lead to a restart; 0 is tested separately
// below.
INSTANTIATE_TEST_SUITE_P(Crashes, CrashCaseTest,
                         ::testing::Values(CrashCase{"null", SIGSEGV, "NullDereference", 1},
                                           CrashCase{"abort", SIGABRT, "AbortHere", 2},
                                           CrashCase{"thread", SIGSEGV, "CrashInWorkerThread", 1},
                                           CrashCase{"terminate", SIGABRT, "ThrowUncaught", 2},
                                           CrashCase{"crashtest", SIGABRT, "RaiseCrashTest", 1},
                                           // Inside malloc, on another thread, with the heap locked.
                                           CrashCase{"heap", SIGABRT, "CrashInsideMalloc", 1}),
                         [](const auto& info) { return std::string(info.param.mode); });

// The configuration decides only about the restart: with 0 the dump is still written, and the log
// has no restart line at all.
TEST_F(CrashHandlerTest, ConfigurationZeroWritesTheDumpAndStartsNothing) {
  const fs::path log = dir.Write("Setup_0.log", "");
  ASSERT_EQ(128 + SIGSEGV, RunChild("null", 0, log.string()));
  EXPECT_TRUE(fs::exists(log.string() + ".dmp"));
  const std::string text = ReadWholeFile(log);
  EXPECT_NE(std::string::npos, text.find(" Write dmp file: 1, 0")) << text;
  EXPECT_EQ(std::string::npos, text.find("Restart")) << text;
}

// An empty log path makes the child skip NoteLogFilePath, so the handler has only the temporary
// folder and its own naming to go by.
TEST_F(CrashHandlerTest, BeforeTheLogIsKnownTheDumpGoesToTheTemporaryFolderAndTheRestartCarriesNoName) {
  ASSERT_EQ(128 + SIGSEGV, RunChild("null", 2, ""));
  std::vector<std::string> dumps;
  for (const auto& e : fs::directory_iterator(dir.path()))
    if (e.path().extension() == ".dmp") dumps.push_back(e.path().filename().string());
  // Exactly one dump is expected, which also makes the index below valid.
  ASSERT_EQ(1u, dumps.size());
  // Downloader id, file version, local time to the millisecond.
  EXPECT_TRUE(std::regex_match(dumps[0], std::regex("321_1\\.2\\.3\\.4_[0-9]{17}\\.dmp"))) << dumps[0];
  EXPECT_TRUE(DumpReader(ReadWholeFile(dir / dumps[0])).Valid());

  std::optional<std::string> restart = WaitForRestart();
  ASSERT_TRUE(restart.has_value());
  // The third argument is still passed, as an empty text, so the restarted copy sees the same
  // number of arguments as with a log.
  EXPECT_EQ(std::string("[") + CRASH_CHILD_PATH + "]\n[-dmp]\n[]\nlock free\n", *restart);
}

// Passwords with unencoded '@' and '/', in the proxy variables and in an address the
// crashing code held on its stack: none of them may be in the dump that is sent.
TEST_F(CrashHandlerTest, TheDumpCarriesNoProxyPassword) {
  ScopedEnv http{"http_proxy", "http://alice:Tr0ub4dor@x/7@127.0.0.1:3128"};
  ScopedEnv https{"HTTPS_PROXY", "socks5h://bob:K1ngfisher%40pw@127.0.0.1:1080"};
  ScopedEnv token{"SERVICE_TOKEN_URL", "https://deploy:Zebra-Quartz-11@updates.example/feed"};
  ScopedEnv held{"CRASH_TEST_ADDRESS", "https://carol:Corr3ct/h0rse@proxy.example:8080"};
  const fs::path log = dir.Write("Setup_address_1.log", "");
  ASSERT_EQ(128 + SIGSEGV, RunChild("address", 0, log.string()));
  const std::string dump = ReadWholeFile(log.string() + ".dmp");
  ASSERT_TRUE(DumpReader(dump).Valid());
  for (const char* secret : {"Tr0ub4dor", "K1ngfisher", "Zebra-Quartz", "Corr3ct", "h0rse"})
    EXPECT_EQ(std::string::npos, dump.find(secret)) << secret;
  // The stack copy is there, its server still named: only the login went.
  EXPECT_NE(std::string::npos,
            dump.find("https://" + std::string(std::strlen("carol:Corr3ct/h0rse"), '*') + "@proxy.example:8080"));
}

TEST(HideAddressLogins, OverwritesTheLoginOfEveryAddressUpToItsLastAt) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"http://user:pw@host:3128", "http://*******@host:3128"},
      {"x=http://u:p@ss/w@h:1", "x=http://********@h:1"},  // '@' and '/' in the password
      {"socks5h://token@h", "socks5h://*****@h"},
      {"http://host:80/path", "http://host:80/path"},
      {"http://@host", "http://@host"},
      {std::string("http://host\0u:pw@x", 18), std::string("http://host\0u:pw@x", 18)},  // a string ends at NUL
      {"a http://u:1@h b https://v:2@k", "a http://***@h b https://***@k"},
      {"http://u:pw", "http://u:pw"},
      {"://u:p@h", "://u:p@h"},  // no scheme
  };
  for (Case& c : cases) {
    std::string bytes = c.in;
    crash::HideAddressLogins(bytes.data(), bytes.size());
    EXPECT_EQ(c.out, bytes) << c.in;
  }
}

TEST(ZeroOverlap, ClearsOnlyThePartOfTheCopyInTheRange) {
  std::string bytes(8, 'x');
  crash::ZeroOverlap(bytes.data(), bytes.size(), 100, crash::MemoryRange{104, 200});
  EXPECT_EQ(std::string("xxxx\0\0\0\0", 8), bytes);
  bytes.assign(8, 'x');
  crash::ZeroOverlap(bytes.data(), bytes.size(), 100, crash::MemoryRange{50, 102});
  EXPECT_EQ(std::string("\0\0xxxxxx", 8), bytes);
  bytes.assign(8, 'x');
  crash::ZeroOverlap(bytes.data(), bytes.size(), 100, crash::MemoryRange{});
  EXPECT_EQ(std::string(8, 'x'), bytes);
}

// The child sets a hook that faults while the handler is at work on the first fault. The process
// must end within the usual limit, with the signal's exit code.
TEST_F(CrashHandlerTest, ACrashInsideTheHandlerEndsTheProcessInsteadOfLooping) {
  const fs::path log = dir.Write("Setup_again_1.log", "");
  std::optional<int> exit = RunChild("recursive", 1, log.string());
  ASSERT_TRUE(exit.has_value()) << "the handler looped or hung";
  EXPECT_EQ(128 + SIGSEGV, *exit);
  const std::string text = ReadWholeFile(log);
  size_t first = text.find(" Exception handler entered.");
  ASSERT_NE(std::string::npos, first) << text;
  // A second such line would mean that the handler had been entered again for its own fault.
  EXPECT_EQ(std::string::npos, text.find(" Exception handler entered.", first + 1)) << text;
  // A fault inside the handler must not lead to a restart either.
  EXPECT_FALSE(fs::exists(dir / "restart.txt"));
}

}  // namespace
