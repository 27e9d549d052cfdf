// The digests computed behind a download equal those of a separate pass over the
// finished file, whatever the download went through, and the verification answers the
// same with them as it does by reading the file.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <thread>

#include "EngineFixture.h"
#include "ServicesFixture.h"
#include "SignFile.h"
#include "TestPki.h"
#include "ZipFixture.h"
#include "engine/CDownloadTask.h"
#include "engine/DownLoadImpl.h"
#include "engine/DownloadDigests.h"
#include "platform/Signature.h"
#include "platform/SkinArchive.h"
#include "support/LogCapture.h"

namespace engine_test {
namespace {

namespace fs = std::filesystem;
using testing_support::ReadWholeFile;
using testing_support::TestResource;

constexpr int64_t MiB = 1048576;

// Real ticks, but the pause after a lost network is not waited for.
class NoPauseClock final : public platform::IClock {
 public:
  int64_t TickMs() override {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
  }
  std::chrono::system_clock::time_point Now() override { return std::chrono::system_clock::now(); }
  void SleepMs(int64_t) override {}
};

enum class Form { Appended, Pe };
enum class Publisher { Trusted, Stranger };

struct Variant {
  const char* name;
  Form form;
  Publisher publisher;
};

// Certificates and the signed files, made once for the whole suite.
struct Fixtures {
  testing_support::TempDir dir;
  services_test::CertFiles root, leaf, leafChain, otherRoot, stranger, strangerChain;

  Fixtures() {
    using services_test::MakeCert;
    root = MakeCert(dir.path(), "root", {.commonName = "Digest Root", .ca = true, .notAfterDays = 3650}, nullptr);
    leaf = MakeCert(dir.path(), "leaf", {.commonName = "Digest Publisher"}, &root);
    otherRoot = MakeCert(dir.path(), "other", {.commonName = "Nobody's Root", .ca = true}, nullptr);
    stranger = MakeCert(dir.path(), "stranger", {.commonName = "Stranger"}, &otherRoot);
    leafChain = Chain(leaf, root, "leaf");
    strangerChain = Chain(stranger, otherRoot, "stranger");
  }
  services_test::CertFiles Chain(const services_test::CertFiles& signer, const services_test::CertFiles& issuer,
                                 const std::string& stem) {
    services_test::CertFiles c = signer;
    c.cert = dir.path() / (stem + "-chain.pem");
    services_test::WriteBytes(c.cert, signer.certPem + issuer.certPem);
    return c;
  }

  // The sample installer with a payload (several tasks long), or a PE image with the
  // same payload after its sections, signed.
  const std::string& Signed(const Variant& v) {
    std::string& bytes = signed_[v.name];
    if (!bytes.empty()) return bytes;
    const std::string payload = testing_support::RandomBytes(static_cast<size_t>(13 * MiB + 12345));
    const fs::path in = dir.path() / (std::string(v.name) + ".in"), out = dir.path() / v.name;
    const services_test::CertFiles& who = v.publisher == Publisher::Trusted ? leafChain : strangerChain;
    if (v.form == Form::Pe) {
      services_test::WriteBytes(in, services_test::MinimalPe(payload));
      EXPECT_EQ(services_test::RunTool({"osslsigncode", "sign", "-certs", who.cert.string(), "-key", who.key.string(),
                                        "-h", "sha256", "-in", in.string(), "-out", out.string()}),
                0);
    } else {
      services_test::WriteBytes(in, ReadWholeFile(SAMPLE_INSTALLER) + payload);
      EXPECT_EQ(signfile::Sign({in.string(), out.string(), who.cert.string(), who.key.string(), ""}), "");
    }
    bytes = ReadWholeFile(out);
    return bytes;
  }

 private:
  std::map<std::string, std::string> signed_;
};

// Made once per test program and removed when it ends (about 35 MB of signed files
// that would otherwise stay in the temporary folder after every run); a forked child
// that exits leaves them alone.
Fixtures* g_fixtures = nullptr;
pid_t g_fixturesOwner = 0;

Fixtures& Shared() {
  static Fixtures* fixtures = [] {
    g_fixtures = new Fixtures();
    g_fixturesOwner = ::getpid();
    std::atexit([] {
      if (::getpid() == g_fixturesOwner) delete g_fixtures;
    });
    return g_fixtures;
  }();
  return *fixtures;
}

class DigestsTest;

struct History {
  const char* name;
  // Brings the file to its end through the download engine, telling `digests`.
  std::function<void(DigestsTest&, DownloadDigests&)> run;
  // The file ends as the server has it (not changed on the way).
  bool asServed;
  // A log line the history must leave.
  const char* logged;
};

class DigestsTest : public EngineTest, public testing::WithParamInterface<std::tuple<History, Variant>> {
 public:
  void SetUp() override {
    platform::SkinArchive::Instance().LoadFromMemory(
        foundation_test::MakeZip({{"configure/trust/digest-root.pem", Shared().root.certPem}}));
    body = Shared().Signed(std::get<1>(GetParam()));
    serve(false, true);
  }
  void TearDown() override { platform::SkinArchive::Instance().Clear(); }

  std::string out() const { return Path("QuillmarchNotes_setup.exe"); }
  std::string url() const { return server.Url("/f"); }

  // Serves the signed file, slowly enough to interrupt a run, or not.
  void serve(bool slow, bool ranges) {
    TestResource resource = TestResource::Body(body);
    resource.honourRanges = ranges;
    if (slow) resource.bytesPerSecond = 2500000;
    server.Set("/f", resource);
  }

  // One attempt in this process; the network goes away once stopAt bytes are in.
  EnumErrorCode attempt(DownloadDigests& digests, int64_t stopAt = 0) {
    DownloadContext context = Context(&clock);
    context.watch = digests.watch();
    std::atomic<int64_t> seen{0};
    if (stopAt > 0) context.networkAlive = [&] { return seen.load() < stopAt; };
    std::string report;
    return CDownLoadImpl::SuperDownloadFile(
        url(), out(), report, [&](int64_t downloaded, int64_t) { seen.store(downloaded); }, context);
  }

  // A download in a process of its own, killed once some of the file and a task-info
  // file are on disk.
  void killHalfWay() {
    const pid_t child = fork();
    if (child == 0) {
      execl(ENGINE_DOWNLOAD_CHILD, ENGINE_DOWNLOAD_CHILD, url().c_str(), out().c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    for (int i = 0; i < 20000; ++i) {
      std::error_code ignored;
      if (fs::exists(out() + ".xml") && fs::file_size(out(), ignored) >= 2 * MiB) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ::kill(child, SIGKILL);
    int status = 0;
    waitpid(child, &status, 0);
  }

  // Overwrites bytes of the file in place (same size).
  void scribble(int64_t at, size_t length) {
    const int fd = ::open(out().c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    const std::string junk(length, '\x5a');
    ASSERT_EQ(::pwrite(fd, junk.data(), junk.size(), at), static_cast<ssize_t>(junk.size()));
    ::close(fd);
  }

  std::string body;
  NoPauseClock clock;
  testing_support::TempDir settingsDir;
  services_test::ScopedSettingsDir settings{settingsDir.path()};
};

// The signature digest of a separate pass over the file.
std::string SeparateSignatureDigest(const std::string& path) {
  const std::string bytes = ReadWholeFile(path);
  platform::SignedContentHasher hasher(bytes.size());
  hasher.Update(bytes.data(), bytes.size());
  const auto digest = hasher.Finish();
  return digest ? platform::SignedContentDigestHex(*digest) : "none";
}

const History HISTORIES[] = {
    {"clean", [](DigestsTest& t, DownloadDigests& d) { EXPECT_EQ(t.attempt(d), EC_SUCCESS); }, true, nullptr},
    {"resumed after a kill",
     [](DigestsTest& t, DownloadDigests& d) {
       t.serve(true, true);
       t.killHalfWay();
       t.serve(false, true);
       EXPECT_EQ(t.attempt(d), EC_SUCCESS);
     },
     true, nullptr},
    {"server ignores ranges",
     [](DigestsTest& t, DownloadDigests& d) {
       t.serve(false, false);
       EXPECT_EQ(t.attempt(d), EC_SUCCESS);
     },
     true, " download digests start again from the first byte: the server ignores ranges"},
    {"server ignores ranges on resume",
     [](DigestsTest& t, DownloadDigests& d) {
       t.serve(true, false);
       t.killHalfWay();
       t.serve(false, false);
       EXPECT_EQ(t.attempt(d), EC_SUCCESS);
     },
     true, " download digests start again from the first byte: the server sent the whole file again"},
    {"network lost, next attempt resumes",
     [](DigestsTest& t, DownloadDigests& d) {
       t.serve(true, true);
       EXPECT_EQ(t.attempt(d, 3 * MiB), EC_NETWORK_DOWN);
       t.serve(false, true);
       EXPECT_EQ(t.attempt(d), EC_SUCCESS);
     },
     true, nullptr},
    {"tasks fetched again",
     [](DigestsTest& t, DownloadDigests& d) {
       t.serve(true, true);
       EXPECT_EQ(t.attempt(d, 3 * MiB), EC_NETWORK_DOWN);
       fs::remove(t.out() + ".xml");
       t.serve(false, true);
       EXPECT_EQ(t.attempt(d), EC_SUCCESS);
     },
     true, " download digests start again from the first byte: the attempt keeps less of the file"},
    {"file changed between attempts",
     [](DigestsTest& t, DownloadDigests& d) {
       t.serve(true, true);
       EXPECT_EQ(t.attempt(d, 3 * MiB), EC_NETWORK_DOWN);
       t.scribble(100000, 4096);
       t.serve(false, true);
       EXPECT_EQ(t.attempt(d), EC_SUCCESS);
     },
     false, " download digests start again from the first byte: the file changed between attempts"},
    {"file changed after the download",
     [](DigestsTest& t, DownloadDigests& d) {
       EXPECT_EQ(t.attempt(d), EC_SUCCESS);
       t.scribble(5 * MiB, 100);
     },
     false, " download digests cannot vouch for the file (the file changed after the download), hashing it again"},
};

const Variant VARIANTS[] = {
    {"appended", Form::Appended, Publisher::Trusted},
    {"appended by a stranger", Form::Appended, Publisher::Stranger},
    {"PE", Form::Pe, Publisher::Trusted},
};

TEST_P(DigestsTest, StreamedDigestsEqualASeparatePass) {
  const auto& [history, variant] = GetParam();
  testing_support::LogCapture log;
  DownloadDigests digests(out());
  history.run(*this, digests);
  const DownloadDigests::Result streamed = digests.finish();
  ASSERT_EQ(ReadWholeFile(out()) == body, history.asServed);

  EXPECT_EQ(streamed.md5, CDownLoadImpl::fileMd5(out()));
  ASSERT_NE(streamed.signature, nullptr);
  EXPECT_EQ(platform::SignedContentDigestHex(*streamed.signature), SeparateSignatureDigest(out()));
  if (history.logged != nullptr) EXPECT_TRUE(log.Contains(history.logged)) << history.logged;

  // The verification's outcome: the same with the streamed digests as from the file.
  const std::string served = CDownLoadImpl::fileMd5((Shared().dir.path() / variant.name).string());
  const bool md5Right = streamed.md5 == served;
  EXPECT_EQ(md5Right, history.asServed);
  const int32_t trust = platform::VerifyFileTrust(out(), streamed.signature.get()).result;
  EXPECT_EQ(trust, platform::VerifyFileTrust(out()).result);
  const bool valid = history.asServed && variant.publisher == Publisher::Trusted;
  EXPECT_EQ(trust == 0, valid) << std::hex << trust;
  EXPECT_FALSE(log.Contains(" signature digest computed again from the file"));
}

struct ParamName {
  std::string operator()(const testing::TestParamInfo<std::tuple<History, Variant>>& info) const {
    std::string name = std::string(std::get<0>(info.param).name) + "_" + std::get<1>(info.param).name;
    for (auto& ch : name)
      if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
    return name;
  }
};

INSTANTIATE_TEST_SUITE_P(Histories, DigestsTest,
                         testing::Combine(testing::ValuesIn(HISTORIES), testing::ValuesIn(VARIANTS)), ParamName());

}  // namespace
}  // namespace engine_test
namespace engine_test {
namespace {

// A file the digests were never told about (no download ran with them) is hashed whole
// at the end, like a separate pass.
TEST_F(EngineTest, DigestsOfAFileNobodyToldAboutAreTakenAtTheEnd) {
  const std::string bytes = testing_support::RandomBytes(5 * 1048576 + 3);
  const std::string path = dir.Write("untold.bin", bytes).string();
  DownloadDigests digests(path);
  int64_t reported = 0;
  const DownloadDigests::Result result = digests.finish([&](int64_t done, int64_t total) {
    EXPECT_EQ(total, static_cast<int64_t>(bytes.size()));
    EXPECT_GT(done, reported);
    reported = done;
  });
  EXPECT_EQ(result.md5, CDownLoadImpl::fileMd5(path));
  EXPECT_EQ(result.hashedAtEnd, static_cast<int64_t>(bytes.size()));
  EXPECT_EQ(reported, static_cast<int64_t>(bytes.size()));
  EXPECT_EQ(result.signature, nullptr);  // no signature block in random bytes
}

// On a paced line the digests keep up with the download: what is left to hash after
// the last byte is a few tasks, never the whole file. The same on 2 cores and on 15:
// the processor count (and so the pool) is the case's own, and the pace is the test
// server's, at most 32 MB/s, which the digests follow with a fraction of one core.
struct PacedLine {
  const char* name;
  int tasks;
  int64_t perConnection;  // bytes per second each connection gets, 0: no such limit
  int64_t total;          // bytes per second all connections share, 0: no such limit
  unsigned processors;
  int64_t mostAfterLastByte;
  const char* logged;  // a line the run logs, or nullptr
};

const PacedLine PACED_LINES[] = {
    // Six tasks on four workers arrive in two rounds; the first round is hashed
    // (together with the part of the fifth task that follows it) while the second
    // comes in, so what is left is at most the second round.
    {"per connection", 6, 4000000, 0, 2, 2 * TASK_SIZE, nullptr},
    // More connections bring no speed on a line they share: the run keeps to a few
    // tasks at once (on a pool of 24), so the complete part from the first byte grows
    // with the bytes. With all ten tasks at once they would all end together, nearly
    // the whole file still to hash.
    {"shared line", 10, 0, 32000000, 15, 3 * TASK_SIZE, " tasks at once: 4 (was 8)"},
};

class PacedDigestsTest : public EngineTest, public ::testing::WithParamInterface<PacedLine> {};

TEST_P(PacedDigestsTest, DigestsKeepUpWithTheDownload) {
  const PacedLine& line = GetParam();
  const std::string body = testing_support::RandomBytes(line.tasks * TASK_SIZE);
  TestResource resource = TestResource::Body(body);
  resource.bytesPerSecond = line.perConnection;
  resource.totalBytesPerSecond = line.total;
  server.Set("/f", resource);
  const std::string path = Path("paced.bin");
  testing_support::LogCapture log;
  DownloadDigests digests(path);
  DownloadContext context = Context(nullptr, line.processors);
  context.watch = digests.watch();
  std::string report;
  ASSERT_EQ(CDownLoadImpl::SuperDownloadFile(server.Url("/f"), path, report, {}, context), EC_SUCCESS);
  const DownloadDigests::Result result = digests.finish();
  EXPECT_EQ(ReadWholeFile(path), body);
  EXPECT_EQ(result.md5, CDownLoadImpl::fileMd5(path));
  EXPECT_LE(result.hashedAfterLastByte, line.mostAfterLastByte);
  EXPECT_TRUE(
      log.Contains(" digests: " + std::to_string(result.hashedAfterLastByte) + " bytes hashed after the last byte"));
  if (line.logged != nullptr) EXPECT_TRUE(log.Contains(line.logged));
}

INSTANTIATE_TEST_SUITE_P(Lines, PacedDigestsTest, ::testing::ValuesIn(PACED_LINES), CaseName());

}  // namespace
}  // namespace engine_test
