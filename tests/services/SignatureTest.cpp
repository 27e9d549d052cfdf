// Signature verification against real signatures: PE files signed by osslsigncode,
// other files signed by the project's sign-file tool, with throwaway certificates.
#include <gtest/gtest.h>
#include <openssl/pem.h>
#include <openssl/sha.h>
#include <openssl/x509.h>

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <thread>

#include "ServicesFixture.h"
#include "TestPki.h"
#include "ZipFixture.h"
#include "platform/PublisherPins.h"
#include "platform/SettingsStore.h"
#include "platform/Signature.h"
#include "platform/SkinArchive.h"
#include "services/FuntionImpl.h"
#include "support/LogCapture.h"
#include "support/ManualClock.h"
#include "support/ScopedSession.h"

namespace {

namespace fs = std::filesystem;
using namespace services_test;
using platform::Hive;
using platform::SettingsStore;
using testing_support::LogCapture;

// Test certificates with their keys, all kept in files under dir. A member ending in Chain has the
// same key as its signer, but its cert file holds the signer and the root, which is what the
// signing tools are given.
struct Pki {
  testing_support::TempDir dir;
  CertFiles root, leaf, chain, expired, expiredChain, wrongUsage, wrongUsageChain, otherRoot, stranger, strangerChain,
      renewed, renewedChain, rival, rivalChain;
};

// Built on the first call and shared by every later test in the process, because making keys and
// certificates is slow compared with a check. Tests must treat the result as read-only.
Pki& Certificates() {
  static std::unique_ptr<Pki> pki = [] {
    auto p = std::make_unique<Pki>();
    p->root = MakeCert(p->dir.path(), "root", {.commonName = "Test Root", .ca = true, .notAfterDays = 3650}, nullptr);
    p->leaf = MakeCert(p->dir.path(), "leaf", {.commonName = "Test Publisher"}, &p->root);
    // The validity window runs from 30 days ago to yesterday, so the certificate is out of date
    // while its chain is otherwise in order.
    p->expired = MakeCert(p->dir.path(), "expired",
                          {.commonName = "Old Publisher", .notBeforeDays = -30, .notAfterDays = -1}, &p->root);
    p->wrongUsage = MakeCert(p->dir.path(), "server", {.commonName = "Web Server", .codeSigning = false}, &p->root);
    p->otherRoot = MakeCert(p->dir.path(), "other-root", {.commonName = "Unknown Root", .ca = true}, nullptr);
    p->stranger = MakeCert(p->dir.path(), "stranger", {.commonName = "Stranger"}, &p->otherRoot);
    // Signing chains: signer first, then its root.
    auto chain = [&](const CertFiles& signer, const CertFiles& root, const std::string& stem) {
      // A copy of the signer in which only the cert path changes: key and certPem remain the
      // signer's own, so a fingerprint taken from a chain member is that of the signer and not of
      // the root.
      CertFiles c = signer;
      c.cert = p->dir / (stem + "-chain.pem");
      WriteBytes(c.cert, signer.certPem + root.certPem);
      return c;
    };
    p->chain = chain(p->leaf, p->root, "leaf");
    p->expiredChain = chain(p->expired, p->root, "expired");
    p->wrongUsageChain = chain(p->wrongUsage, p->root, "server");
    p->strangerChain = chain(p->stranger, p->otherRoot, "stranger");
    // The publisher's next certificate (a new key from the same CA), and another
    // publisher whose certificate the same CA issued.
    p->renewed = MakeCert(p->dir.path(), "renewed", {.commonName = "Test Publisher"}, &p->root);
    // Differs from the publisher only in name and key; the issuer is the same, so nothing but a
    // pin can tell the two apart.
    p->rival = MakeCert(p->dir.path(), "rival", {.commonName = "Rival Publisher"}, &p->root);
    p->renewedChain = chain(p->renewed, p->root, "renewed");
    p->rivalChain = chain(p->rival, p->root, "rival");
    return p;
  }();
  return *pki;
}

// Pe and Pe64 are images with a 32-bit and a 64-bit optional header, signed in their certificate
// table; Appended is any other file, whose signature block follows its content.
enum class Format { Pe, Pe64, Appended };

// Signs `input` into `output`: osslsigncode for PE files, sign-file for the rest.
bool SignFile(Format format, const CertFiles& chain, const fs::path& input, const fs::path& output) {
  if (format != Format::Appended) {
    return RunTool({"osslsigncode", "sign", "-certs", chain.cert.string(), "-key", chain.key.string(), "-h", "sha256",
                    "-in", input.string(), "-out", output.string()}) == 0;
  }
  return RunTool({SIGN_FILE_TOOL, "--cert", chain.cert.string(), "--key", chain.key.string(), input.string(),
                  output.string()}) == 0;
}

// Gives the same bytes at every call, which ResigningReplacesTheBlock relies on when it compares
// content. The script is 33 bytes and the filler 3000, so offset 1500, which FLIP_MIDDLE_BYTE
// changes, lies well inside the content.
std::string Unsigned(Format format) {
  if (format != Format::Appended) return MinimalPe("installer payload after the sections", format == Format::Pe64);
  std::string script = "#!/bin/sh\necho product installer\n";
  return script + std::string(3000, 'x');
}

// Gives each test the throwaway root in the skin and a settings store of its own. The skin archive
// is one shared instance, so TearDown clears it before another test can see this root. settings_
// must be declared before scoped_, which takes its path.
class SignatureTest : public testing::Test {
 protected:
  // The throwaway root travels in the skin, as a release's roots do.
  void SetUp() override {
    platform::SkinArchive::Instance().LoadFromMemory(
        foundation_test::MakeZip({{"configure/trust/test-root.pem", Certificates().root.certPem}}));
  }
  void TearDown() override { platform::SkinArchive::Instance().Clear(); }
  // Writes the unsigned bytes to "<name>.in" and signs them into "<name>". A test that needs
  // several signed files must pass different names, or the later one takes the path of the
  // earlier. A signing failure is recorded, but the path is returned all the same.
  fs::path Signed(Format format, const CertFiles& chain, const std::string& name = "signed") {
    fs::path in = dir_ / (name + ".in"), out = dir_ / name;
    WriteBytes(in, Unsigned(format));
    EXPECT_TRUE(SignFile(format, chain, in, out));
    return out;
  }
  testing_support::TempDir dir_;
  testing_support::TempDir settings_;
  ScopedSettingsDir scoped_{settings_.path()};
};

// Where a file is changed after signing.
using Mutation = std::function<void(std::string&)>;

// One row of the trust table. Certificates are given as pointers to members of Pki, so the table
// can be built without making any certificate; the test applies them to Certificates() when it
// runs.
struct TrustCase {
  const char* name;
  Format format;
  const CertFiles Pki::*signer;  // nullptr: the file stays unsigned
  Mutation mutate;
  // The certificate whose fingerprint goes on the disallowed list; nullptr leaves the list
  // unwritten.
  const CertFiles Pki::*distrusted;
  int32_t expected;
  const char* message;
};

// Reads four bytes, lowest first: 78 56 34 12 gives 0x12345678. The casts to uint8_t stop a char
// above 0x7F from being sign-extended, and the top byte is widened to unsigned before the shift so
// that it cannot overflow an int. The caller must make sure that at + 3 is inside the string.
uint32_t Le32(const std::string& s, size_t at) {
  return static_cast<uint8_t>(s[at]) | static_cast<uint8_t>(s[at + 1]) << 8 | static_cast<uint8_t>(s[at + 2]) << 16 |
         static_cast<uint32_t>(static_cast<uint8_t>(s[at + 3])) << 24;
}
// The inverse of Le32, with the same demand on the range; the length of the string does not
// change.
void SetLe32(std::string& s, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) s[at + i] = static_cast<char>(v >> (8 * i));
}
// The PE signature starts at 0x40; its 4 bytes and the 20 of the COFF header put the optional
// header at 0x58. The fixed offsets below depend on this layout and must change with MinimalPe.
constexpr size_t PE_OPT = 0x58;  // optional header of MinimalPe
// The checksum is 64 bytes into the optional header in both the 32-bit and the 64-bit form.
constexpr size_t PE_CHECKSUM = PE_OPT + 64;
// Data directories start 96 bytes into a 32-bit optional header and take 8 bytes each; the
// certificate table is entry 4, so this is 0x58 + 96 + 32 = 0xD8. In a 64-bit header they start at
// 112, so the constant fits Format::Pe but not Format::Pe64.
constexpr size_t PE_SECURITY = PE_OPT + 96 + 4 * 8;

// An empty std::function, which TrustTableTest tests for before calling; MalformedTest calls its
// mutation without such a test.
const Mutation NONE = nullptr;
// An XOR changes one byte and leaves the length and all other bytes alone, so the refusal comes
// from the digest and not from a broken structure.
const Mutation FLIP_SECTION_BYTE = [](std::string& s) { s[0x234] ^= 0x01; };
const Mutation FLIP_HEADER_BYTE = [](std::string& s) { s[0x48] ^= 0x01; };  // COFF time stamp
const Mutation FLIP_OVERLAY_BYTE = [](std::string& s) { s[0x405] ^= 0x01; };
// Authenticode leaves the checksum field out of its digest, so the signature must still verify
// after this change.
const Mutation CHANGE_CHECKSUM = [](std::string& s) { SetLe32(s, PE_CHECKSUM, 0x12345678); };
const Mutation APPEND_BYTES = [](std::string& s) { s += "appended later"; };
// Turns the leading '#' (0x23) into 0x03, to show that the digest covers the content from its very
// first byte.
const Mutation FLIP_FIRST_BYTE = [](std::string& s) { s[0] ^= 0x20; };
const Mutation FLIP_MIDDLE_BYTE = [](std::string& s) { s[1500] ^= 0x01; };

constexpr const char* VERIFIED = "is signed and the signature was verified.";
constexpr const char* NOT_SIGNED = "is not signed.";

class TrustTableTest : public SignatureTest, public testing::WithParamInterface<TrustCase> {};

// Prepares the file in a fixed order: sign, then damage, then write the disallowed list. The same
// file is then checked twice, directly for the exact code and through VerifyEmbeddedSignature for
// the boolean and the log text, so the two must agree.
TEST_P(TrustTableTest, AnswersAsTheTrustProviderWould) {
  const TrustCase& c = GetParam();
  Pki& pki = Certificates();
  fs::path file = dir_ / "file";
  if (c.signer) {
    file = Signed(c.format, pki.*c.signer);
  } else {
    WriteBytes(file, Unsigned(c.format));
  }
  if (c.mutate) {
    std::string bytes = ReadBytes(file);
    c.mutate(bytes);
    WriteBytes(file, bytes);
  }
  if (c.distrusted) {
    // The real fingerprint is the second entry, so a lookup that read just the first one would
    // fail here.
    SettingsStore::WriteMultiString(Hive::LocalMachine, platform::TRUST_SETTINGS_KEY, platform::TRUST_DISALLOWED_VALUE,
                                    {"00112233", Fingerprint((pki.*c.distrusted).certPem)});
  }
  platform::TrustResult result = platform::VerifyFileTrust(file.string());
  EXPECT_EQ(result.result, c.expected) << result.detail;

  LogCapture log;
  EXPECT_EQ(FuntionImpl::VerifyEmbeddedSignature(file.string()), c.expected == 0);
  // The log shows the code as a signed decimal, which is how std::to_string prints an int32_t; the
  // "Error is:" messages in the table show the same code in hexadecimal.
  EXPECT_TRUE(log.Contains(" VerifyEmbeddedSignature result is " + std::to_string(c.expected) + ", ")) << c.name;
  EXPECT_TRUE(log.Contains(c.message)) << c.name << ": " << (log.Lines().empty() ? "" : log.Lines().back());
}

// The rows run through the same kinds of change for both ways of signing. They differ for appended
// bytes: a PE file still points to its certificate table and so gives a bad digest, while another
// file is recognised by the trailer at its very end, so that bytes after it make the file count as
// unsigned.
INSTANTIATE_TEST_SUITE_P(
    Cases, TrustTableTest,
    testing::Values(
        TrustCase{"PeSigned", Format::Pe, &Pki::chain, NONE, nullptr, 0, VERIFIED},
        TrustCase{"Pe64Signed", Format::Pe64, &Pki::chain, NONE, nullptr, 0, VERIFIED},
        TrustCase{"Pe64SectionChanged", Format::Pe64, &Pki::chain, FLIP_SECTION_BYTE, nullptr,
                  platform::TRUST_E_BAD_DIGEST, "Error is: 0x80096010."},
        TrustCase{"Pe64Unsigned", Format::Pe64, nullptr, NONE, nullptr, platform::TRUST_E_NOSIGNATURE, NOT_SIGNED},
        TrustCase{"PeChecksumIsNotSigned", Format::Pe, &Pki::chain, CHANGE_CHECKSUM, nullptr, 0, VERIFIED},
        TrustCase{"PeSectionChanged", Format::Pe, &Pki::chain, FLIP_SECTION_BYTE, nullptr, platform::TRUST_E_BAD_DIGEST,
                  "Error is: 0x80096010."},
        TrustCase{"PeHeaderChanged", Format::Pe, &Pki::chain, FLIP_HEADER_BYTE, nullptr, platform::TRUST_E_BAD_DIGEST,
                  "Error is: 0x80096010."},
        TrustCase{"PeOverlayChanged", Format::Pe, &Pki::chain, FLIP_OVERLAY_BYTE, nullptr, platform::TRUST_E_BAD_DIGEST,
                  "Error is: 0x80096010."},
        TrustCase{"PeBytesAppended", Format::Pe, &Pki::chain, APPEND_BYTES, nullptr, platform::TRUST_E_BAD_DIGEST,
                  "Error is: 0x80096010."},
        TrustCase{"PeUnsigned", Format::Pe, nullptr, NONE, nullptr, platform::TRUST_E_NOSIGNATURE, NOT_SIGNED},
        TrustCase{"PeUntrustedRoot", Format::Pe, &Pki::strangerChain, NONE, nullptr, platform::CERT_E_UNTRUSTEDROOT,
                  "Error is: 0x800b0109."},
        TrustCase{"PeExpired", Format::Pe, &Pki::expiredChain, NONE, nullptr, platform::CERT_E_EXPIRED,
                  "Error is: 0x800b0101."},
        TrustCase{"PeSignerDisallowed", Format::Pe, &Pki::chain, NONE, &Pki::leaf, platform::TRUST_E_EXPLICIT_DISTRUST,
                  "The signature is present, but specifically disallowed."},
        TrustCase{"PeRootDisallowed", Format::Pe, &Pki::chain, NONE, &Pki::root, platform::TRUST_E_EXPLICIT_DISTRUST,
                  "The signature is present, but specifically disallowed."},
        TrustCase{"PeNotForCodeSigning", Format::Pe, &Pki::wrongUsageChain, NONE, nullptr, platform::CERT_E_WRONG_USAGE,
                  "Error is: 0x800b0110."},
        TrustCase{"AppendedSigned", Format::Appended, &Pki::chain, NONE, nullptr, 0, VERIFIED},
        TrustCase{"AppendedFirstByteChanged", Format::Appended, &Pki::chain, FLIP_FIRST_BYTE, nullptr,
                  platform::TRUST_E_BAD_DIGEST, "Error is: 0x80096010."},
        TrustCase{"AppendedMiddleByteChanged", Format::Appended, &Pki::chain, FLIP_MIDDLE_BYTE, nullptr,
                  platform::TRUST_E_BAD_DIGEST, "Error is: 0x80096010."},
        TrustCase{"AppendedBytesAfterTrailer", Format::Appended, &Pki::chain, APPEND_BYTES, nullptr,
                  platform::TRUST_E_NOSIGNATURE, NOT_SIGNED},
        TrustCase{"AppendedUnsigned", Format::Appended, nullptr, NONE, nullptr, platform::TRUST_E_NOSIGNATURE,
                  NOT_SIGNED},
        TrustCase{"AppendedUntrustedRoot", Format::Appended, &Pki::strangerChain, NONE, nullptr,
                  platform::CERT_E_UNTRUSTEDROOT, "Error is: 0x800b0109."},
        TrustCase{"AppendedExpired", Format::Appended, &Pki::expiredChain, NONE, nullptr, platform::CERT_E_EXPIRED,
                  "Error is: 0x800b0101."},
        TrustCase{"AppendedSignerDisallowed", Format::Appended, &Pki::chain, NONE, &Pki::leaf,
                  platform::TRUST_E_EXPLICIT_DISTRUST, "specifically disallowed."},
        TrustCase{"AppendedNotForCodeSigning", Format::Appended, &Pki::wrongUsageChain, NONE, nullptr,
                  platform::CERT_E_WRONG_USAGE, "Error is: 0x800b0110."}),
    [](const testing::TestParamInfo<TrustCase>& info) { return std::string(info.param.name); });

// SHA-256 of a certificate's public key, from the DER SubjectPublicKeyInfo.
std::string KeyFingerprint(const CertFiles& files) {
  // Reads from certPem, which holds the signer alone, also for the chain members. With der null,
  // i2d_X509_PUBKEY allocates the buffer, so it is released with OPENSSL_free; the X509_PUBKEY
  // still belongs to the certificate and is not freed separately.
  BIO* bio = BIO_new_mem_buf(files.certPem.data(), static_cast<int>(files.certPem.size()));
  X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
  unsigned char* der = nullptr;
  const int n = i2d_X509_PUBKEY(X509_get_X509_PUBKEY(cert), &der);
  unsigned char md[SHA256_DIGEST_LENGTH];
  SHA256(der, static_cast<size_t>(n), md);
  OPENSSL_free(der);
  X509_free(cert);
  BIO_free(bio);
  std::string hex;
  // High half first, in lower case: the byte 0xA7 becomes "a7", and the whole digest 64
  // characters.
  for (unsigned char b : md) hex += "0123456789abcdef"[b >> 4], hex += "0123456789abcdef"[b & 15];
  return hex;
}

// With publisher keys pinned only a chain that holds one of them is trusted: the
// signer's own key, or the key of the CA that issues the publisher's certificates (a
// renewed certificate keeps working). A certificate from the same trusted CA for anyone
// else is refused, with the signer named in the log; so is a pin of the certificate's
// fingerprint in place of its key's. Every path of the check answers the same.
TEST_F(SignatureTest, PinnedPublishersAloneAreTrusted) {
  // Runs every case for a PE file and for an appended signature. The skin is rebuilt each time
  // with the root in place, so the chain itself is in order and the pins alone decide.
  Pki& pki = Certificates();
  const std::string root = pki.root.certPem;
  struct Case {
    const char* name;
    const CertFiles Pki::*signer;
    std::function<std::string(Pki&)> pins;  // the text of the pin file; empty: none
    int32_t expected;
  } cases[] = {
      {"no pins: any trusted publisher", &Pki::rivalChain, [](Pki&) { return ""; }, 0},
      {"signer's key pinned", &Pki::chain, [](Pki& p) { return KeyFingerprint(p.leaf) + "\n"; }, 0},
      {"issuing CA's key pinned, renewed certificate", &Pki::renewedChain,
       [](Pki& p) { return "# release CA\n" + KeyFingerprint(p.root) + "\n"; }, 0},
      {"second of two pins, with colons", &Pki::chain,
       [](Pki& p) {
         // Puts a colon before every pair of digits except the first, as in "a1:b2:c3". The
         // stranger's key goes first, so the match has to come from the second line.
         std::string k = KeyFingerprint(p.leaf), colons;
         for (size_t i = 0; i < k.size(); i += 2) colons += (i ? ":" : "") + k.substr(i, 2);
         return KeyFingerprint(p.stranger) + "\n" + colons + "\n";
       },
       0},
      {"rival under the same CA", &Pki::rivalChain, [](Pki& p) { return KeyFingerprint(p.leaf) + "\n"; },
       platform::TRUST_E_SUBJECT_NOT_TRUSTED},
      {"old key pinned, renewed certificate", &Pki::renewedChain, [](Pki& p) { return KeyFingerprint(p.leaf) + "\n"; },
       platform::TRUST_E_SUBJECT_NOT_TRUSTED},
      {"certificate fingerprint is not a key pin", &Pki::chain, [](Pki& p) { return Fingerprint(p.leaf.certPem); },
       platform::TRUST_E_SUBJECT_NOT_TRUSTED},
      {"only malformed pins: nothing can match", &Pki::chain, [](Pki&) { return "zz-not-a-key\nABCD\n"; },
       platform::TRUST_E_SUBJECT_NOT_TRUSTED},
  };
  // Counts across both formats, so the eight cases give pinned-1 to pinned-16 and no file is
  // written twice.
  int n = 0;
  for (Format format : {Format::Pe, Format::Appended}) {
    for (const auto& c : cases) {
      std::map<std::string, std::string> skin{{"configure/trust/test-root.pem", root}};
      // An empty text leaves the file out of the skin altogether. That differs from a file with
      // unusable pins: without the file any publisher with a good chain passes, with it nobody
      // does.
      if (const std::string pins = c.pins(pki); !pins.empty()) skin[platform::PUBLISHER_KEYS_FILE] = pins;
      platform::SkinArchive::Instance().LoadFromMemory(foundation_test::MakeZip(skin));
      const fs::path file = Signed(format, pki.*c.signer, "pinned-" + std::to_string(++n));
      LogCapture log;
      EXPECT_EQ(platform::VerifyFileTrust(file.string()).result, c.expected) << c.name;
      // The digests computed while the file arrives take the same rule.
      platform::SignedContentHasher hasher(fs::file_size(file));
      // Feeds the hasher the whole file in one call; its size was given beforehand. The digest
      // then goes to VerifyEmbeddedSignature in place of having the content hashed there.
      const std::string bytes = ReadBytes(file);
      hasher.Update(bytes.data(), bytes.size());
      const auto digest = hasher.Finish();
      ASSERT_TRUE(digest) << c.name;
      EXPECT_EQ(FuntionImpl::VerifyEmbeddedSignature(file.string(), digest.get()), c.expected == 0) << c.name;
      if (c.expected != 0) {
        // The renewed certificate carries the same common name as the first one, so only the
        // rival's chain is logged under another name.
        const std::string who = c.signer == &Pki::rivalChain ? "Rival Publisher" : "Test Publisher";
        EXPECT_TRUE(log.Contains("signature refused: the signer \"" + who + "\"")) << c.name;
        EXPECT_TRUE(log.Contains("The signature is present, but not trusted.")) << c.name;
      }
    }
  }
}

// The number is 0x800B0100, the code for a missing signature, read as a signed 32-bit value. The
// space in the file name shows that the path is logged whole, between quotes.
TEST_F(SignatureTest, UnsignedFileLogsItsPath) {
  fs::path file = dir_ / "plain file.bin";
  WriteBytes(file, "just data");
  LogCapture log;
  EXPECT_FALSE(FuntionImpl::VerifyEmbeddedSignature(file.string()));
  EXPECT_TRUE(log.Contains(" VerifyEmbeddedSignature result is -2146762496, The file \"" + file.string() +
                           "\" is not signed."));
}

// 0x80070002 is the Win32 error 2, file not found, in HRESULT form: a file that cannot be opened
// is reported as such and not as unsigned.
TEST_F(SignatureTest, MissingFileIsAnError) {
  LogCapture log;
  EXPECT_FALSE(FuntionImpl::VerifyEmbeddedSignature((dir_ / "missing.exe").string()));
  EXPECT_TRUE(log.Contains("Error is: 0x80070002."));
}

// Only the skin's configure/trust/*.pem add roots; the settings store, which any
// process of the user can write, never does.
TEST_F(SignatureTest, OnlyTheSkinAddsRoots) {
  // Signed once for all cases; between checks only the skin and the settings change, so a
  // different answer can come from nothing else. The first case also puts a junk line before the
  // certificate, which must not stop it from being read.
  fs::path file = Signed(Format::Pe, Certificates().chain);
  const std::string root = Certificates().root.certPem;
  struct Case {
    const char* name;
    std::map<std::string, std::string> skin;
    bool plantInSettings;
    int32_t expected;
  } cases[] = {
      {"root in the skin", {{"configure/trust/a.pem", "junk\n" + root}}, false, 0},
      {"no skin root", {{"configure/configure.xml", "<Window/>"}}, false, platform::CERT_E_UNTRUSTEDROOT},
      {"root planted in the settings store", {}, true, platform::CERT_E_UNTRUSTEDROOT},
      {"root outside the trust folder", {{"configure/a.pem", root}}, false, platform::CERT_E_UNTRUSTEDROOT},
      {"root without the .pem name", {{"configure/trust/a.crt", root}}, false, platform::CERT_E_UNTRUSTEDROOT},
  };
  for (const auto& c : cases) {
    // An empty map stands for having no skin loaded at all, which is not the same as a skin
    // without roots.
    if (c.skin.empty()) platform::SkinArchive::Instance().Clear();
    else platform::SkinArchive::Instance().LoadFromMemory(foundation_test::MakeZip(c.skin));
    // The planted value is not removed afterwards, so it is still there for the cases that follow;
    // these expect a refusal as well. A case that expects success belongs before this one.
    if (c.plantInSettings)
      SettingsStore::WriteString(Hive::LocalMachine, platform::TRUST_SETTINGS_KEY, "Anchors", root);
    EXPECT_EQ(platform::VerifyFileTrust(file.string()).result, c.expected) << c.name;
  }
}

// The roots are built once and kept between checks: a change to the system's bundle
// (a root added, or taken away) still counts at the next check, also after a warm-up.
TEST_F(SignatureTest, ChecksFollowTheSystemBundle) {
  // The bundle starts with the publisher's root only. The file is signed under the other root,
  // which the fixture's skin does not hold, so its answer depends on the bundle alone.
  const fs::path bundle = dir_.path() / "bundle.pem", folder = dir_.path() / "certs";
  fs::create_directories(folder);
  WriteBytes(bundle, Certificates().root.certPem);
  // The roots come from the session's bundle and folder (here the test's own), read
  // again whenever the bundle changes.
  const castore::Store store{bundle.string(), folder.string()};
  testing_support::ScopedProgramSession session(
      std::make_shared<platform::Session>(platform::Session::Parts{{}, store}));
  const fs::path file = Signed(Format::Appended, Certificates().strangerChain);
  // Has the roots built before the first check, so that the later changes are made against roots
  // already kept.
  platform::WarmTrustStore();
  EXPECT_EQ(platform::VerifyFileTrust(file.string()).result, platform::CERT_E_UNTRUSTEDROOT) << "not in the bundle";
  WriteBytes(bundle, Certificates().root.certPem + Certificates().otherRoot.certPem);
  EXPECT_EQ(platform::VerifyFileTrust(file.string()).result, 0) << "added to the bundle";
  // The added newline makes this text differ from the first bundle, so the step is a new state of
  // the file and not a return to an earlier one.
  WriteBytes(bundle, Certificates().root.certPem + "\n");
  EXPECT_EQ(platform::VerifyFileTrust(file.string()).result, platform::CERT_E_UNTRUSTEDROOT) << "taken away";
}

// The file is read, not mapped: another process shrinking it during the check makes
// the check fail (or see the whole file it read first), never fault.
TEST_F(SignatureTest, FileTruncatedDuringTheCheckNeverFaults) {
  // A second thread keeps cutting the file and writing it back while this one checks it 200 times.
  // The answers in between depend on timing and are ignored; reaching the end is the test.
  fs::path signedFile = Signed(Format::Appended, Certificates().chain);
  const std::string bytes = ReadBytes(signedFile);
  fs::path file = dir_ / "changing";
  WriteBytes(file, bytes);
  std::atomic<bool> stop{false};
  std::thread shrinker([&] {
    for (int i = 0; !stop; ++i) {
      // Cuts to 1000 bytes in even rounds and to nothing in odd ones, so a check can meet both a
      // partial and an empty file.
      truncate(file.c_str(), i % 2 ? 0 : 1000);
      WriteBytes(file, bytes);
    }
  });
  for (int i = 0; i < 200; ++i) (void)platform::VerifyFileTrust(file.string());  // any answer, no fault
  // The thread must be joined before the last check. Each round ends by writing all the bytes
  // back, so the file is whole once the thread has ended.
  stop = true;
  shrinker.join();
  EXPECT_EQ(platform::VerifyFileTrust(file.string()).result, 0);  // whole again
}

// Opening a FIFO for reading normally waits for a writer, and /dev/zero never ends, so an ordinary
// read of either would hang the test. Only the upper half of the code is compared: 0x8007 marks a
// Win32 error, whichever it is.
TEST_F(SignatureTest, NonFilesAreRefusedAtOnce) {
  ASSERT_EQ(mkfifo((dir_ / "fifo").c_str(), 0600), 0);
  for (const fs::path& p : {dir_ / "fifo", fs::path("/dev/zero"), dir_.path()}) {
    EXPECT_EQ(static_cast<uint32_t>(platform::VerifyFileTrust(p.string()).result) & 0xFFFF0000u, 0x80070000u) << p;
  }
}

TEST_F(SignatureTest, CertificateTimesFollowTheProgramClock) {
  fs::path file = Signed(Format::Appended, Certificates().chain);
  // Declared before scoped, so that the override is gone before the clock it refers to is
  // destroyed.
  testing_support::ManualClock clock;
  testing_support::ScopedClock scoped(clock);
  clock.SetNow(std::chrono::system_clock::now());
  EXPECT_EQ(platform::VerifyFileTrust(file.string()).result, 0);
  // Past the leaf's end but far inside the root's 3650 days, so the expiry reported is that of the
  // leaf.
  clock.SetNow(std::chrono::system_clock::now() + std::chrono::hours(24 * 400));  // the leaf lives 365 days
  EXPECT_EQ(platform::VerifyFileTrust(file.string()).result, platform::CERT_E_EXPIRED);
}

// Signs an already signed file again and takes the result apart by hand. Its layout is the
// content, a block of the stored length, and a 16-byte trailer that opens with this length.
TEST_F(SignatureTest, ResigningReplacesTheBlock) {
  fs::path once = Signed(Format::Appended, Certificates().chain, "once");
  fs::path twice = dir_ / "twice";
  ASSERT_TRUE(SignFile(Format::Appended, Certificates().chain, once, twice));
  EXPECT_EQ(platform::VerifyFileTrust(twice.string()).result, 0);
  // The content before the block is the unsigned file, not the first signed copy.
  const std::string bytes = ReadBytes(twice);
  uint64_t length = 0;
  // Reads the eight length bytes from the highest down, since the lowest is stored first: 2C 01
  // followed by six zeros gives 300.
  for (int i = 7; i >= 0; --i) length = length << 8 | static_cast<uint8_t>(bytes[bytes.size() - 16 + i]);
  ASSERT_LT(length, bytes.size());
  // Had the second signing wrapped the first signed copy, the text before the block would still
  // hold the old block and trailer and the comparison would fail.
  EXPECT_EQ(bytes.substr(0, bytes.size() - 16 - length), Unsigned(Format::Appended));
}

// A block appended after an ELF image must not stop the loader. Exit code 0 means that the signed
// helper both started and finished writing its record; RunTool gives -1 when it could not start.
TEST_F(SignatureTest, SignedElfProgramStillRuns) {
  fs::path program = dir_ / "child";
  ASSERT_TRUE(SignFile(Format::Appended, Certificates().chain, SERVICES_CHILD, program));
  EXPECT_EQ(platform::VerifyFileTrust(program.string()).result, 0);
  EXPECT_EQ(RunTool({program.string(), "record", (dir_ / "out").string()}), 0);
}

// ---- malformed input: false with a message, never a crash -------------------------------

struct MalformedCase {
  const char* name;
  Format format;
  Mutation mutate;
};

class MalformedTest : public SignatureTest, public testing::WithParamInterface<MalformedCase> {};

// Starts from a correctly signed file with its root in the skin, so the refusal is due to the
// damage alone. The bytes are checked in memory and again from a file. Any nonzero code will do,
// but an explanation must come with it.
TEST_P(MalformedTest, AnswersFalseWithAMessage) {
  std::string bytes = ReadBytes(Signed(GetParam().format, Certificates().chain));
  GetParam().mutate(bytes);
  platform::TrustResult result = platform::VerifyImageTrust(bytes);
  EXPECT_NE(result.result, 0);
  EXPECT_FALSE(result.detail.empty());
  fs::path file = dir_ / "malformed";
  WriteBytes(file, bytes);
  LogCapture log;
  EXPECT_FALSE(FuntionImpl::VerifyEmbeddedSignature(file.string()));
  EXPECT_TRUE(log.Contains(" VerifyEmbeddedSignature result is "));
}

// As SetLe32, for the eight-byte length at the start of the trailer, 16 bytes before the end of
// the file.
void SetLe64(std::string& s, size_t at, uint64_t v) {
  for (int i = 0; i < 8; ++i) s[at + i] = static_cast<char>(v >> (8 * i));
}
// The certificate table's directory entry holds a plain file offset, unlike the other entries, so
// it can index the string directly. The table's size is in the four bytes after it. Only for
// Format::Pe, as PE_SECURITY is.
size_t CertTable(const std::string& s) { return Le32(s, PE_SECURITY); }

// Most rows break one length or offset that a parser could follow out of the data. In
// SectionOutsideFile, 0x138 is the first section header (0x58 plus a 224-byte optional header) and
// 20 bytes into it is the section's file offset. In TrailerLengthPastStart the length is the size
// less 8, which together with the 16-byte trailer is 8 more than the file holds.
INSTANTIATE_TEST_SUITE_P(
    Cases, MalformedTest,
    testing::Values(
        MalformedCase{"CertTableOutsideFile", Format::Pe,
                      [](std::string& s) { SetLe32(s, PE_SECURITY, static_cast<uint32_t>(s.size() + 16)); }},
        MalformedCase{"CertTableAbsurdSize", Format::Pe,
                      [](std::string& s) { SetLe32(s, PE_SECURITY + 4, 0xFFFFFFF0u); }},
        MalformedCase{"CertEntryAbsurdLength", Format::Pe,
                      [](std::string& s) { SetLe32(s, CertTable(s), 0xFFFFFFF0u); }},
        MalformedCase{"CertEntryTinyLength", Format::Pe, [](std::string& s) { SetLe32(s, CertTable(s), 3); }},
        MalformedCase{"GarbageSignedData", Format::Pe,
                      [](std::string& s) {
                        // Leaves the entry's 8-byte header (length, revision, type) intact, so
                        // that the table is accepted and the parser of the signed data gets the
                        // garbage.
                        for (size_t i = CertTable(s) + 8; i < s.size(); ++i) s[i] = static_cast<char>(i * 31);
                      }},
        MalformedCase{"TruncatedInCertTable", Format::Pe, [](std::string& s) { s.resize(CertTable(s) + 100); }},
        MalformedCase{"SectionOutsideFile", Format::Pe, [](std::string& s) { SetLe32(s, 0x138 + 20, 0x7FFFFFF0); }},
        MalformedCase{"TooManySections", Format::Pe,
                      [](std::string& s) {
                        // These two bytes are the COFF section count, which becomes 65535, far
                        // more headers than the file has room for.
                        s[0x46] = '\xFF';
                        s[0x47] = '\xFF';
                      }},
        MalformedCase{"OptionalHeaderTooLarge", Format::Pe,
                      [](std::string& s) {
                        // These two bytes are the size of the optional header; 65535 puts the
                        // section headers, which follow it, beyond the end of the file.
                        s[0x54] = '\xFF';
                        s[0x55] = '\xFF';
                      }},
        MalformedCase{"HeadersPastCertTable", Format::Pe, [](std::string& s) { SetLe32(s, PE_OPT + 60, 0x7FFFFFFF); }},
        MalformedCase{"TrailerAbsurdLength", Format::Appended,
                      [](std::string& s) { SetLe64(s, s.size() - 16, 0x7FFFFFFFFFFFFFFFull); }},
        MalformedCase{"TrailerLengthPastStart", Format::Appended,
                      [](std::string& s) { SetLe64(s, s.size() - 16, s.size() - 8); }},
        MalformedCase{"TrailerZeroLength", Format::Appended, [](std::string& s) { SetLe64(s, s.size() - 16, 0); }},
        MalformedCase{"TrailerGarbageCms", Format::Appended,
                      [](std::string& s) {
                        // Overwrites the 184 bytes before the trailer. The trailer and its length
                        // stay valid, so the block is found and fails only when it is parsed.
                        for (size_t i = s.size() - 200; i < s.size() - 16; ++i) s[i] = static_cast<char>(i * 13);
                      }},
        MalformedCase{"TrailerShorterLength", Format::Appended, [](std::string& s) { SetLe64(s, s.size() - 16, 40); }}),
    [](const testing::TestParamInfo<MalformedCase>& info) { return std::string(info.param.name); });

// Each image is shorter than the 16-byte trailer, the longest by a single byte, so reading a
// trailer from the end would start before the data. The answer must be "no signature" and not an
// error about a damaged one.
TEST(SignatureImage, TinyAndEmptyImagesAreUnsigned) {
  for (std::string image : {std::string(), std::string("MZ"), std::string(15, 'x'), std::string("SETUPSG1")}) {
    EXPECT_EQ(platform::VerifyImageTrust(image).result, platform::TRUST_E_NOSIGNATURE);
  }
}

}  // namespace
