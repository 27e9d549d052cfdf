// The built program end to end: pack another archive onto Setup and run it.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "ZipFixture.h"
#include "config/CConfigure.h"
#include "platform/PublisherPins.h"
#include "platform/ReplySignature.h"
#include "platform/SkinArchive.h"
#include "support/TempDir.h"

namespace {

// Result of one run: the exit code, or -1 if no pipe could be made or the program did not exit
// normally, and standard output and standard error merged in one text.
struct ProgramRun {
  int status;
  std::string out;
};

// Runs a program with arguments given as one argument vector (no shell).
ProgramRun RunProgram(std::vector<std::string> args) {
  int pipefd[2];
  if (pipe(pipefd) != 0) return {-1, ""};
  pid_t pid = fork();
  if (pid == 0) {
    dup2(pipefd[1], 1);
    dup2(pipefd[1], 2);
    close(pipefd[0]);
    std::vector<char*> argv;
    // execv takes writable pointers and a null at the end. They point into args, which therefore
    // must stay unchanged until the call.
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    // Reached when execv fails. _exit skips the exit handlers and buffers copied from the test
    // process, and 127 is what shells report for a command that cannot be run.
    _exit(127);
  }
  // While the parent still holds the write end, the read loop would never see the end of the
  // output.
  close(pipefd[1]);
  std::string out;
  char buf[4096];
  ssize_t n;
  while ((n = read(pipefd[0], buf, sizeof buf)) > 0) out.append(buf, n);
  close(pipefd[0]);
  int status = 0;
  // Waits after the output is drained; the other way round, a program that fills the pipe would
  // block and never exit.
  waitpid(pid, &status, 0);
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, out};
}

class PackedSetupTest : public ::testing::Test {
 protected:
  // Programs run from the test's folder: settings, lock, work folder and the local
  // settings file all stay there, and AutoRun keeps the event queue from sending.
  void SetUp() override {
    // The variables are set in the test process because forked programs inherit its environment.
    setenv("XDG_RUNTIME_DIR", dir_.path().c_str(), 1);
    setenv("TMPDIR", dir_.path().c_str(), 1);
    setenv("SETUP_SETTINGS_DIR", dir_.path().c_str(), 1);
    dir_.Write("qm_downloader.cfg", "[Settings]\nAutoRun=1\n");
    // The program is copied so that it finds the settings file of this test in its own folder.
    std::filesystem::copy_file(SETUP_BINARY, dir_ / "Setup");
  }
  void TearDown() override {
    unsetenv("XDG_RUNTIME_DIR");
    unsetenv("TMPDIR");
    unsetenv("SETUP_SETTINGS_DIR");
  }
  testing_support::TempDir dir_;
};

TEST_F(PackedSetupTest, BuiltInConfigurationIsPrinted) {
  ProgramRun r = RunProgram({(dir_ / "Setup").string()});
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.out.find(" Configure Load From File! "), std::string::npos) << r.out;
  EXPECT_NE(r.out.find(" [Software Name]: Quillmarch Notes"), std::string::npos);
  EXPECT_NE(r.out.find(" Wait exit 3"), std::string::npos);
}

TEST_F(PackedSetupTest, AppendedArchiveWinsAndCanBeReplaced) {
  // Packs an archive onto a program and returns the new program's path. The name is also stored as
  // the software name, so the printed configuration reveals which archive was read.
  auto pack = [&](const std::string& name, const std::string& input) {
    auto zip =
        dir_.Write(name + ".zip",
                   foundation_test::MakeZip({{"configure/configure.xml",
                                              "<Window><VerticalLayout><Label name=\"Downloader_id\" text=\"4242\"/>"
                                              "<Label name=\"Software_name\" text=\"" +
                                                  name + "\"/></VerticalLayout></Window>"}}));
    std::string out = (dir_ / name).string();
    EXPECT_EQ(RunProgram({PACK_SKIN_BINARY, input, zip.string(), out}).status, 0);
    return out;
  };
  std::string first = pack("Packed", (dir_ / "Setup").string());
  // The input already carries an archive, so the run below shows that the newly added one is used
  // and not the earlier one.
  std::string second = pack("Repacked", first);
  ProgramRun r = RunProgram({second});
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.out.find(" [Downloader Id]: 4242"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find(" [Software Name]: Repacked"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find(" [Remote Path]: \n"), std::string::npos) << r.out;  // missing key: empty
}

// A certificate given with --trust is stored under configure/trust with its own file name, next to
// the entries the archive already had. The result is read back from the packed program, not from
// the packer's output.
TEST_F(PackedSetupTest, PackerAddsTrustedRootsToTheSkin) {
  const std::string pem = "-----BEGIN CERTIFICATE-----\nMIIB\n-----END CERTIFICATE-----\n";
  auto root = dir_.Write("release-root.pem", pem);
  auto zip = dir_.Write("skin.zip", foundation_test::MakeZip({{"configure/configure.xml", "<Window/>"}}));
  std::string out = (dir_ / "Trusting").string();
  ASSERT_EQ(RunProgram({PACK_SKIN_BINARY, "--trust", root.string(), SETUP_BINARY, zip.string(), out}).status, 0);
  auto appended = platform::ReadAppendedSkin(out);
  // Both conditions are needed to go on: the archive is dereferenced and loaded next.
  ASSERT_TRUE(appended);
  platform::SkinArchive skin;
  ASSERT_TRUE(skin.LoadFromMemory(*appended));
  EXPECT_EQ(skin.ReadFile("configure/trust/release-root.pem"), pem);
  EXPECT_EQ(skin.ReadFile("configure/configure.xml"), "<Window/>");

  auto notPem = dir_.Write("not.pem", "hello");
  // A file that is not PEM makes the packer exit with 1, and no output file may be left behind.
  EXPECT_EQ(RunProgram({PACK_SKIN_BINARY, "--trust", notPem.string(), SETUP_BINARY, zip.string(), out + "2"}).status,
            1);
  EXPECT_FALSE(std::filesystem::exists(out + "2"));
}

// --publisher pins the certificate's public key (as "openssl pkey -pubin -outform der"
// digests it), --reply-key packs Ed25519 public keys; two of each for a key change.
// What is not such a key or certificate is refused and nothing is written.
TEST_F(PackedSetupTest, PackerPinsPublishersAndReplyKeys) {
  std::string expectedPins;
  std::vector<std::string> args{PACK_SKIN_BINARY};
  for (const std::string name : {"publisher", "issuing-ca"}) {
    const std::string cert = (dir_ / (name + ".pem")).string();
    ASSERT_EQ(RunProgram({"/bin/sh", "-c",
                          "openssl req -x509 -newkey rsa:2048 -nodes -keyout '" + cert + ".key' -out '" + cert +
                              "' -days 2 -subj /CN=" + name + " 2>/dev/null"})
                  .status,
              0);
    ProgramRun key = RunProgram(
        {"/bin/sh", "-c",
         "openssl x509 -in '" + cert + "' -pubkey -noout | openssl pkey -pubin -outform der | sha256sum | cut -c1-64"});
    ASSERT_EQ(key.status, 0);
    for (char& c : key.out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    expectedPins += key.out;
    args.insert(args.end(), {"--publisher", cert});
  }
  std::vector<std::string> replyKeys;
  for (const std::string name : {"reply-2027", "reply-2028"}) {
    auto pair = platform::MakeEd25519Key();
    ASSERT_TRUE(pair);
    replyKeys.push_back(pair->second);
    args.insert(args.end(), {"--reply-key", dir_.Write(name + ".pem", pair->second).string()});
  }
  // A skin of a real one's size (adding to a larger archive once corrupted the heap).
  std::string picture(700 * 1024, '\0');
  for (size_t i = 0; i < picture.size(); ++i) picture[i] = static_cast<char>((i * 2654435761u) >> 13);
  auto zip = dir_.Write(
      "skin.zip", foundation_test::MakeZip({{"configure/configure.xml", "<Window/>"}, {"images/bg.png", picture}}));
  const std::string out = (dir_ / "Pinned").string();
  args.insert(args.end(), {SETUP_BINARY, zip.string(), out});
  ASSERT_EQ(RunProgram(args).status, 0);
  auto appended = platform::ReadAppendedSkin(out);
  ASSERT_TRUE(appended);
  platform::SkinArchive skin;
  ASSERT_TRUE(skin.LoadFromMemory(*appended));
  const auto pinFile = skin.ReadFile(platform::PUBLISHER_KEYS_FILE);
  ASSERT_TRUE(pinFile);
  const platform::PublisherPins pins = platform::ParsePublisherKeys(*pinFile);
  EXPECT_TRUE(pins.pinned);
  ASSERT_EQ(pins.keys.size(), 2u);
  EXPECT_EQ(pins.keys[0] + "\n" + pins.keys[1] + "\n", expectedPins);
  EXPECT_EQ(skin.ReadFile("configure/reply_keys/reply-2027.pem"), replyKeys[0]);
  EXPECT_EQ(skin.ReadFile("configure/reply_keys/reply-2028.pem"), replyKeys[1]);
  EXPECT_EQ(skin.ReadFile("images/bg.png"), picture);

  // A certificate where a reply key belongs, a key where a certificate belongs.
  const std::string cert = (dir_ / "publisher.pem").string(), reply = (dir_ / "reply-2027.pem").string();
  for (const auto& [option, file] : {std::pair{"--reply-key", cert}, std::pair{"--publisher", reply}}) {
    EXPECT_EQ(RunProgram({PACK_SKIN_BINARY, option, file, SETUP_BINARY, zip.string(), out + "2"}).status, 1) << option;
    EXPECT_FALSE(std::filesystem::exists(out + "2")) << option;
  }
}

// --sha256 sets the configuration's Sha256 label: added to the product's labels, or
// replacing the one there; the configuration then reads it in lower case.
TEST_F(PackedSetupTest, PackerSetsTheInstallersSha256) {
  const std::string hex(64, 'A'), lower(64, 'a');
  struct Case {
    const char* name;
    std::string xml;
  } cases[] = {
      {"label added",
       "<Window>\n  <VerticalLayout name=\"Product_config\" visible=\"false\">\n    <Label name=\"Md5\" "
       "text=\"x\"/>\n  </VerticalLayout>\n</Window>\n"},
      {"label replaced", "<Window><VerticalLayout name=\"Product_config\"><Label name=\"Sha256\" text=\"" +
                             std::string(64, '0') + "\"/></VerticalLayout></Window>"},
  };
  for (const auto& c : cases) {
    auto zip = dir_.Write("sha.zip", foundation_test::MakeZip({{"configure/configure.xml", c.xml}}));
    const std::string out = (dir_ / "WithSha").string();
    ASSERT_EQ(RunProgram({PACK_SKIN_BINARY, "--sha256", hex, SETUP_BINARY, zip.string(), out}).status, 0) << c.name;
    platform::SkinArchive skin;
    ASSERT_TRUE(skin.LoadFromMemory(*platform::ReadAppendedSkin(out)));
    CConfigure configure(1, 1033, 1);
    configure.loadFromLayout(ArchiveLabelSource(*skin.ReadFile("configure/configure.xml")), true);
    EXPECT_EQ(configure.getSha256(), lower) << c.name;
  }
  auto zip = dir_.Write("sha.zip", foundation_test::MakeZip({{"configure/configure.xml", "<Window/>"}}));
  for (const std::string& bad : {std::string(63, 'a'), std::string(64, 'g')})
    EXPECT_EQ(
        RunProgram({PACK_SKIN_BINARY, "--sha256", bad, SETUP_BINARY, zip.string(), (dir_ / "Bad").string()}).status, 1);
  EXPECT_EQ(RunProgram({PACK_SKIN_BINARY, "--sha256", hex, SETUP_BINARY, zip.string(), (dir_ / "Bad").string()}).status,
            1)
      << "no Product_config element to carry it";
  EXPECT_FALSE(std::filesystem::exists(dir_ / "Bad"));
}

TEST_F(PackedSetupTest, PackerRefusesWhatIsNotAZip) {
  auto junk = dir_.Write("junk.zip", "not a zip");
  ProgramRun r = RunProgram({PACK_SKIN_BINARY, SETUP_BINARY, junk.string(), (dir_ / "out").string()});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("not a readable zip"), std::string::npos);
  EXPECT_FALSE(std::filesystem::exists(dir_ / "out"));
}

TEST_F(PackedSetupTest, DamagedAppendedArchiveStartsWithDefaults) {
  // A valid trailer in front of bytes that are not a zip.
  std::string junk(64, 'x');
  std::string program = testing_support::ReadWholeFile(SETUP_BINARY);
  // The trailer is an eight-byte mark and an eight-byte length with the low byte first. The byte
  // 64 followed by seven zeros matches the 64 junk bytes, so the trailer is accepted and the
  // failure comes from the content.
  std::string trailer = std::string("QMSKIN01") + std::string(1, char(64)) + std::string(7, '\0');
  auto broken = dir_.Write("Broken", program + junk + trailer);
  // execv needs the execute permission, so it is granted explicitly on the newly written file.
  std::filesystem::permissions(broken, std::filesystem::perms::owner_all);
  ProgramRun r = RunProgram({broken.string()});
  // A damaged archive does not stop the program: it exits with 0 and prints an id of 0 in place of
  // a configured one.
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.out.find("skin archive missing or not a zip"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find(" Configure Load From File! "), std::string::npos);
  EXPECT_NE(r.out.find(" [Downloader Id]: 0"), std::string::npos);
}

}  // namespace
