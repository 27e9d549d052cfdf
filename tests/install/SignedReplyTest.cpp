// A product builder who packs reply keys and pins its publisher: the attacks on the
// download information and on the installer, each against the local services with the
// whole flow, checked at what the user gets (what runs, which configuration served,
// the log line and the event that say why). And a skin without keys as before.
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <string>

#include <gmock/gmock.h>

#include "InstallFixture.h"
#include "ServicesFixture.h"
#include "ZipFixture.h"
#include "config/SignedReply.h"
#include "engine/DownLoadImpl.h"
#include "platform/PublisherPins.h"
#include "platform/ReplySignature.h"
#include "platform/SkinArchive.h"
#include "support/LogCapture.h"

namespace fs = std::filesystem;
using testing::Contains;
using testing::Not;
using testing_support::LogCapture;

namespace install_test {
namespace {

constexpr const char* EVIL_PATH = "/files/other/QuillmarchNotes_setup.exe";

// Two reply keys, as while one replaces the other; the skin packs their public halves.
struct ReplyKeys {
  std::string current, next, currentPublic, nextPublic, unpacked;
  ReplyKeys() {
    auto a = platform::MakeEd25519Key(), b = platform::MakeEd25519Key(), c = platform::MakeEd25519Key();
    current = a->first, currentPublic = a->second, next = b->first, nextPublic = b->second, unpacked = c->first;
  }
};
const ReplyKeys& Keys() {
  static const ReplyKeys* keys = new ReplyKeys;
  return *keys;
}

int64_t Now() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

class SignedReplyTest : public InstallFlowTest {
 public:
  using InstallFlowTest::INSTALLER_PATH;
  std::string FileUrl(const std::string& path) const { return files.Url(path); }
  std::string PlainReply(const std::map<std::string, std::string>& changes) const { return RemoteReply(changes); }
  // The SHA-256 of the installer the publisher released.
  std::string genuineSha256;

 protected:
  void Pack(bool keys) const {
    std::map<std::string, std::string> skin{
        {std::string(platform::TRUST_ANCHOR_FOLDER) + "test-root.pem", TrustedRootPem()},
        // A second root the system would trust: its publishers chain, but are not ours.
        {std::string(platform::TRUST_ANCHOR_FOLDER) + "rival-root.pem", RivalRootPem()}};
    if (keys) {
      skin[platform::PUBLISHER_KEYS_FILE] = platform::PublicKeyFingerprintOfPem(TrustedSignerPem()) + "\n";
      skin[std::string(platform::REPLY_KEY_FOLDER) + "2027.pem"] = Keys().currentPublic;
      skin[std::string(platform::REPLY_KEY_FOLDER) + "2028.pem"] = Keys().nextPublic;
    }
    platform::SkinArchive::Instance().LoadFromMemory(foundation_test::MakeZip(skin));
  }

 public:
  // The "<Downloader>" element of the reply with the freshness fields, signed by `key`
  // (none: unsigned), and what an attacker does to the body after signing.
  std::string Signed(const std::map<std::string, std::string>& changes, const std::string& key,
                     const std::function<void(std::string&)>& tamper = {}) const {
    std::string body = RemoteReply(changes);
    const size_t open = body.find("<Downloader>"), close = body.find("</Downloader>") + 13;
    std::string extra;
    for (const char* tag : {"Nonce", "Expires", "Serial", "Sha256"})
      if (changes.count(tag)) extra += "<" + std::string(tag) + ">" + changes.at(tag) + "</" + tag + ">";
    std::string element = body.substr(open, close - 13 - open) + extra + "</Downloader>";
    std::string out = body.substr(0, open) + element + "\n";
    if (!key.empty())
      out += "<Signature>" + platform::Base64Encode(*platform::SignEd25519(key, element)) + "</Signature>\n";
    if (tamper) tamper(out);
    return out;
  }

 protected:
  unsigned Install() {
    auto flow = MakeFlow();
    EXPECT_EQ(flow->BeginInstallTask(), 0);
    const unsigned end = window.RunUntilEnd(*flow);
    flow->WaitForThreads(60000);
    return end;
  }
  bool Installed() const { return fs::exists(fs::path(InstallFolder()) / "product.bin"); }
};

struct Attack {
  const char* name;
  // The service's answer to a request with this nonce.
  std::function<std::string(SignedReplyTest&, const std::string& nonce)> reply;
  uint64_t acceptedBefore;   // the highest serial kept from earlier runs; 0: none
  Signer served;             // who signed what the genuine URL serves
  bool otherBytes;           // the genuine URL serves another build (of the same size)
  unsigned outcome;          // the message that ends the run
  const char* label;         // the flow-error event that says why; "" none
  const char* configSource;  // "0" the reply served, "1" the embedded configuration
  const char* logLine;
};

std::string Fresh(SignedReplyTest& t, const std::string& nonce, const std::string& key,
                  std::map<std::string, std::string> more = {}) {
  more.emplace("Nonce", nonce);
  more.emplace("Serial", "12");
  return t.Signed(more, key);
}

class SignedReplyAttack : public SignedReplyTest, public testing::WithParamInterface<Attack> {};

TEST_P(SignedReplyAttack, EndsAsTheProductBuilderMeant) {
  const Attack& a = GetParam();
  Pack(true);
  const std::string genuine = BuildInstaller("product=Quillmarch Notes", a.served);
  Serve(genuine);
  genuineSha256 = CDownLoadImpl::fileSha256(dir.Write("genuine.bin", genuine).string());
  if (a.otherBytes) {
    // Of the same size, so that only the digests tell them apart (the signature's
    // length may differ by a byte from one signing to the next).
    std::string other;
    for (int i = 0; i < 20 && other.size() != genuine.size(); ++i)
      other = BuildInstaller("product=Quillmarch Nitro", a.served);
    ASSERT_EQ(other.size(), genuine.size());
    files.Set(INSTALLER_PATH, testing_support::TestResource::Body(other));
  }
  // Another build the publisher really signed, at a place only an altered reply names.
  files.Set(EVIL_PATH, testing_support::TestResource::Body(BuildInstaller("product=Old Notes", Signer::Trusted)));
  if (a.acceptedBefore) reply_trust::KeepSerial(277, a.acceptedBefore);
  update.SetReplyMaker([this, &a](const std::string& nonce) { return a.reply(*this, nonce); });

  LogCapture log;
  EXPECT_EQ(Install(), a.outcome) << a.name;
  const std::vector<std::string> events = FlowEvents();
  EXPECT_THAT(events, Contains("error|Download|DownloadConfigReady|default_config=" + std::string(a.configSource)));
  for (const char* label : {"DL041", "DL042", "DL043", "DL044", "DL045"}) {
    if (std::string(label) == a.label) EXPECT_THAT(events, Contains("ga4|Other|FlowError|" + std::string(label)));
    else EXPECT_THAT(events, Not(Contains("ga4|Other|FlowError|" + std::string(label))));
  }
  EXPECT_TRUE(log.Contains(a.logLine)) << a.name;
  EXPECT_EQ(files.GetCount(EVIL_PATH), 0) << "an altered reply's URL was fetched";
  EXPECT_EQ(Installed(), a.outcome == install::WM_INSTALL_DONE);
  // Only an accepted reply raises the floor.
  const auto floor = reply_trust::HighestSerial(277);
  if (std::string(a.configSource) == "0") EXPECT_EQ(floor, 12u);
  else if (a.acceptedBefore) EXPECT_EQ(floor, a.acceptedBefore);
  else EXPECT_FALSE(floor);
  // Every request carried a nonce of its own.
  for (const std::string& query : update.Queries()) EXPECT_THAT(query, testing::HasSubstr("&nonce=")) << query;
}

const auto EVIL = [](SignedReplyTest& t) { return t.FileUrl(EVIL_PATH); };

INSTANTIATE_TEST_SUITE_P(
    Cases, SignedReplyAttack,
    testing::Values(
        Attack{"signed_and_fresh", [](SignedReplyTest& t, const std::string& n) { return Fresh(t, n, Keys().current); },
               0, Signer::Trusted, false, install::WM_INSTALL_DONE, "", "0", "signed reply accepted, serial 12"},
        Attack{"static_reply_signed_by_the_next_key",
               [](SignedReplyTest& t, const std::string&) {
                 return t.Signed({{"Expires", std::to_string(Now() + 86400)}, {"Serial", "12"}}, Keys().next);
               },
               12, Signer::Trusted, false, install::WM_INSTALL_DONE, "", "0", "signed reply accepted, serial 12"},
        Attack{"tampered_body",
               [](SignedReplyTest& t, const std::string& n) {
                 std::string body = Fresh(t, n, Keys().current);
                 const std::string url = t.FileUrl(SignedReplyTest::INSTALLER_PATH);
                 body.replace(body.find(url), url.size(), EVIL(t));
                 return body;
               },
               0, Signer::Trusted, false, install::WM_INSTALL_DONE, "DL042", "1",
               "download information refused: the reply's signature is not by a packed key"},
        Attack{"signed_by_a_key_not_packed",
               [](SignedReplyTest& t, const std::string& n) {
                 return Fresh(t, n, Keys().unpacked, {{"Download_url", EVIL(t)}});
               },
               0, Signer::Trusted, false, install::WM_INSTALL_DONE, "DL042", "1", "is not by a packed key"},
        Attack{"another_products_signed_reply",
               [](SignedReplyTest& t, const std::string& n) {
                 return Fresh(t, n, Keys().current, {{"Downloader_id", "278"}, {"Download_url", EVIL(t)}});
               },
               0, Signer::Trusted, false, install::WM_INSTALL_DONE, "DL043", "1", "is for downloader \"278\""},
        Attack{"replay_of_an_earlier_answer",
               [](SignedReplyTest& t, const std::string&) {
                 return Fresh(t, "00112233445566778899aabbccddeeff", Keys().current, {{"Download_url", EVIL(t)}});
               },
               0, Signer::Trusted, false, install::WM_INSTALL_DONE, "DL044", "1", "answers another request (nonce)"},
        Attack{"expired_static_reply",
               [](SignedReplyTest& t, const std::string&) {
                 return t.Signed({{"Expires", std::to_string(Now() - 60)}, {"Serial", "12"}, {"Download_url", EVIL(t)}},
                                 Keys().current);
               },
               0, Signer::Trusted, false, install::WM_INSTALL_DONE, "DL044", "1", "the signed reply expired at"},
        Attack{"lower_serial_than_accepted_before",
               [](SignedReplyTest& t, const std::string& n) {
                 return Fresh(t, n, Keys().current, {{"Serial", "9"}, {"Download_url", EVIL(t)}});
               },
               10, Signer::Trusted, false, install::WM_INSTALL_DONE, "DL045", "1", "serial 9 is below 10"},
        Attack{"unsigned_reply",
               [](SignedReplyTest& t, const std::string& n) {
                 return t.Signed({{"Nonce", n}, {"Serial", "12"}, {"Download_url", EVIL(t)}}, "");
               },
               0, Signer::Trusted, false, install::WM_INSTALL_DONE, "DL041", "1", "the reply carries no signature"},
        Attack{"signature_moved_into_a_second_element",
               [](SignedReplyTest& t, const std::string& n) {
                 // The signed element follows an unsigned one: only the first is ever used.
                 const std::string good = Fresh(t, n, Keys().current);
                 return t.PlainReply({{"Download_url", EVIL(t)}}) + good.substr(good.find("<Downloader>"));
               },
               0, Signer::Trusted, false, install::WM_INSTALL_DONE, "DL042", "1", "is not by a packed key"},
        Attack{"signed_fields_but_other_bytes_served",
               [](SignedReplyTest& t, const std::string& n) {
                 // The genuine installer's digests, signed; its URL serves the other build.
                 return Fresh(t, n, Keys().current, {{"Sha256", t.genuineSha256}});
               },
               0, Signer::Trusted, true, install::WM_VERIFY_FAILED, "", "0", "is not the expected"},
        Attack{"installer_by_an_unpinned_publisher",
               [](SignedReplyTest& t, const std::string& n) { return Fresh(t, n, Keys().current); }, 0, Signer::Rival,
               false, install::WM_VERIFY_FAILED, "", "0", "signature refused: the signer \"Rival Publisher\""}),
    [](const testing::TestParamInfo<Attack>& info) { return std::string(info.param.name); });

// A skin without keys: the reply is taken as it comes and any trusted publisher will
// do, as always; one log line says so, and the request carries no nonce.
TEST_F(SignedReplyTest, WithoutKeysTheReplyAndPublisherAreTakenAsBefore) {
  Pack(false);
  Serve(BuildInstaller("product=Quillmarch Notes", Signer::Rival));
  update.SetReply(PlainReply({}));
  LogCapture log;
  EXPECT_EQ(Install(), install::WM_INSTALL_DONE);
  EXPECT_THAT(FlowEvents(), Contains("error|Download|DownloadConfigReady|default_config=0"));
  EXPECT_EQ(log.CountContaining(" The download information and the publisher are not pinned"), 1u);
  EXPECT_TRUE(Installed());
  ASSERT_FALSE(update.Queries().empty());
  for (const std::string& query : update.Queries()) EXPECT_THAT(query, Not(testing::HasSubstr("nonce"))) << query;
  EXPECT_FALSE(reply_trust::HighestSerial(277));
}

// The product builder's tool: a key pair whose private half only its owner reads, and a
// static answer signed with it that a packed Setup accepts until it expires, while an
// answer whose element was re-indented after signing is refused.
TEST(SignReplyTool, SignsAStaticAnswerThatSetupAccepts) {
  testing_support::TempDir dir;
  const std::string key = (dir / "reply.key").string(), pub = (dir / "reply.pub").string();
  ASSERT_EQ(services_test::RunTool({SIGN_REPLY_TOOL, "--make-key", key, pub}), 0);
  EXPECT_EQ(fs::status(key).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  const fs::path answer =
      dir.Write("answer.xml",
                "<?xml version=\"1.0\"?>\n<Downloader>\n<Downloader_id>277</Downloader_id>\n<Serial>3</Serial>\n"
                "</Downloader>\n<Signature>old</Signature>\n");
  const std::string out = (dir / "signed.xml").string();
  ASSERT_EQ(services_test::RunTool({SIGN_REPLY_TOOL, "--key", key, "--serial", "5", "--expires-in", "1", "--sha256",
                                    std::string(64, 'a'), answer.string(), out}),
            0);
  const std::string body = testing_support::ReadWholeFile(out);
  const std::string element =
      body.substr(body.find("<Downloader>"), body.find("</Downloader>") + 13 - body.find("<Downloader>"));
  EXPECT_EQ(element.find("<Serial>3</Serial>"), std::string::npos) << "the serial given replaces the file's";
  EXPECT_EQ(body.find("<Signature>old</Signature>"), std::string::npos);
  const reply_trust::Expectation expect{{testing_support::ReadWholeFile(pub)}, "", Now(), 277, 5};
  const reply_trust::Check check = reply_trust::CheckReply(body, element, expect);
  EXPECT_EQ(check.verdict, reply_trust::Verdict::Accepted) << check.why;
  EXPECT_EQ(check.serial, 5u);
  reply_trust::Expectation later = expect;
  later.now = Now() + 2 * 86400;
  EXPECT_EQ(reply_trust::CheckReply(body, element, later).verdict, reply_trust::Verdict::Stale);
  std::string reindented = body;
  reindented.replace(reindented.find("\n<Downloader_id>"), 1, "\n  ");
  const std::string moved = reindented.substr(reindented.find("<Downloader>"),
                                              reindented.find("</Downloader>") + 13 - reindented.find("<Downloader>"));
  EXPECT_EQ(reply_trust::CheckReply(reindented, moved, expect).verdict, reply_trust::Verdict::BadSignature);
}

}  // namespace
}  // namespace install_test
