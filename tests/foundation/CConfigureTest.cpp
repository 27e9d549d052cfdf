/*
 * Checks the configuration record by filling it from its two inputs and reading it back through
 * snapshot() or the getters. Embedded labels go in through loadFromLayout(), with MapLabels as the
 * in-memory source; a server reply is first handed over with setDownloadInfo() and takes effect
 * when parseDownloadInfo() is called. State 1 means not loaded and 2 loaded, and the source field
 * tells which input did it. The label readers, the log print and concurrent writers are covered as
 * well.
 */
#include "config/CConfigure.h"

#include <gtest/gtest.h>

#include <map>

#include "support/LogCapture.h"
#include "support/RecordingTelemetry.h"

namespace {

// Label source backed by a map. A name that is not in the map gives nullopt, which differs from a
// label whose text is empty.
class MapLabels : public ILabelSource {
 public:
  explicit MapLabels(std::map<std::string, std::string> m) : m_(std::move(m)) {}
  std::optional<std::string> LabelText(const std::string& name) const override {
    auto it = m_.find(name);
    // Naming the optional type in one arm is needed: nullopt and a plain string have no common
    // type for the conditional.
    return it == m_.end() ? std::nullopt : std::optional<std::string>(it->second);
  }
  std::map<std::string, std::string> m_;
};

// The values are picked to tell rules apart: "12x" has digits and then a letter, the file size
// does not fit in 32 bits, and of the two .exe URLs just the extra one is on a host that the
// record accepts as a candidate.
std::map<std::string, std::string> SampleLabels() {
  return {{"Downloader_id", "277"},
          {"Software_id", "12x"},
          {"Site_id", "3"},
          {"Language_id", "1033"},
          {"Software_name", "Notes"},
          {"Software_version", "1.2"},
          {"Process_name", "notes"},
          {"Install_url", "i"},
          {"Download_url", "http://cdn.example/a.exe"},
          {"Extra_download_url", "http://127.0.0.1/b/Foo.exe"},
          {"Banner_url", "b"},
          {"Licensefile_url", "l"},
          {"Md5", "abc"},
          {"Filesize", "5000000000"},
          {"Md5_extra", "def"},
          {"InstallTimeout", "300"},
          {"Cnet_download_url", "c"}};
}

TEST(CConfigureTest, FreshRecordHasInitialValues) {
  // Three different ids, so that a swapped constructor argument shows: downloader, language, site.
  CConfigure c(7, 1033, 9);
  ConfigureData d = c.snapshot();
  EXPECT_EQ(d.state, 1);
  EXPECT_EQ(d.source, None);
  EXPECT_EQ(d.downloaderId, 7);
  EXPECT_EQ(d.languageId, 1033);
  EXPECT_EQ(d.siteId, 9);
  EXPECT_EQ(d.downloaderType, 3);
  // 240 is the value of a record nothing was loaded into; a load whose timeout label is unusable
  // gives 242 instead.
  EXPECT_EQ(d.installTimeout, 240);
  // The reply is optional, so a record that never received one differs from one that received
  // empty text.
  EXPECT_FALSE(d.replyText);
}

TEST(CConfigureTest, LoadFromLayoutFillsEveryField) {
  CConfigure c(0, 0, 0);
  // The label source is a temporary that ends with this statement, so the record must hold its own
  // copies afterwards.
  c.loadFromLayout(MapLabels(SampleLabels()), true);
  ConfigureData d = c.snapshot();
  EXPECT_EQ(d.state, 2);
  EXPECT_EQ(d.source, EmbeddedFile);
  EXPECT_EQ(d.downloaderId, 277);
  // "12x" is read up to the first character that is not a digit.
  EXPECT_EQ(d.softwareId, 12);
  EXPECT_EQ(d.languageId, 1033);
  // Above 4294967295, so a 32-bit size would come out wrong here.
  EXPECT_EQ(d.fileSize, 5000000000LL);
  EXPECT_EQ(d.installTimeout, 300);
  // A marked load moves the type from its initial 3 to 1; a reply can set it to another value.
  EXPECT_EQ(d.downloaderType, 1);
  EXPECT_EQ(d.productName, "Notes");
  EXPECT_EQ(d.cnetDownloadUrl, "c");
  // The CDN URL never becomes a candidate.
  EXPECT_EQ(d.candidateUrls, std::vector<std::string>{"http://127.0.0.1/b/Foo.exe"});
}

// The second argument decides whether the load counts. With false the fields are still filled, but
// the state stays 1, the source stays None and no candidate URL is added.
TEST(CConfigureTest, LoadFromLayoutWithoutMarkStaysNotLoaded) {
  CConfigure c(0, 0, 0);
  c.loadFromLayout(MapLabels(SampleLabels()), false);
  EXPECT_EQ(c.getState(), 1);
  EXPECT_EQ(c.getSource(), None);
  EXPECT_TRUE(c.getCandidateUrls().empty());
  EXPECT_EQ(c.getProductName(), "Notes");
}

// An empty, zero, non-numeric or overflowing timeout gives 242, while a negative one is kept: "-5"
// stays -5. 99999999999 overflows because an int of 32 bits ends at 2147483647.
TEST(CConfigureTest, EmbeddedNumbersThatDoNotParse) {
  struct Case {
    const char* timeout;
    int expected;
  } cases[] = {{"", 242}, {"0", 242}, {"abc", 242}, {"99999999999", 242}, {"15", 15}, {"-5", -5}};
  for (const auto& t : cases) {
    // A new record per case keeps a timeout from one round out of the next.
    CConfigure c(5, 0, 0);
    c.loadFromLayout(MapLabels({{"InstallTimeout", t.timeout}, {"Downloader_id", "x1"}}), true);
    EXPECT_EQ(c.getInstallTimeout(), t.expected) << t.timeout;
    // The id follows another rule than the timeout: "x1" has no leading digits and gives 0,
    // replacing the 5 from the constructor.
    EXPECT_EQ(c.getDownloaderId(), 0);
    EXPECT_EQ(c.getDownloadUrl(), "");  // missing labels read as empty
  }
}

// This reader goes by attribute name, so the order of name and text in the element does not
// matter. A label without text gives an empty string, a label that is absent gives nullopt.
TEST(CConfigureTest, ArchiveLabelsAreFoundByAttributeName) {
  ArchiveLabelSource labels(
      "<Window><Product_config><Label name=\"Site_id\" text=\"4\"/><Label text=\"Notes\" "
      "name=\"Software_name\"/><Label name=\"Md5\"/></Product_config></Window>");
  EXPECT_EQ(labels.LabelText("Site_id"), "4");
  EXPECT_EQ(labels.LabelText("Software_name"), "Notes");
  EXPECT_EQ(labels.LabelText("Md5"), "");
  EXPECT_FALSE(labels.LabelText("Missing"));
  // Text that does not parse leaves a source without labels instead of failing in the constructor.
  EXPECT_TRUE(ArchiveLabelSource("not xml <").empty());
}

// This reader goes by position: the first attribute becomes the key and the second the value,
// whatever they are called. So text="2" name="B" yields the pair {"2", "B"}. A label with no
// attributes is dropped, one with a single attribute gets an empty value, and labels under another
// parent are left out.
TEST(CConfigureTest, ReadConfigureLabelsUsesAttributePositions) {
  auto labels = ReadConfigureLabels(
      "<Window><Product_config><Label name=\"A\" text=\"1\"/><Label text=\"2\" name=\"B\"/><Label/>"
      "<Label name=\"C\"/></Product_config><Other><Label name=\"D\" text=\"4\"/></Other></Window>");
  // Stops the test here on nullopt, since the comparison below dereferences the result.
  ASSERT_TRUE(labels);
  std::vector<std::pair<std::string, std::string>> expected{{"A", "1"}, {"2", "B"}, {"C", ""}};
  EXPECT_EQ(*labels, expected);
  EXPECT_FALSE(ReadConfigureLabels("<Window/>"));
  EXPECT_FALSE(ReadConfigureLabels(""));
  EXPECT_FALSE(ReadConfigureLabels("\x01\x02 not xml"));
}

// One reply that triggers many rules at once: a number that does not parse, a repeated element,
// trailing line breaks, an element without text, an unknown element and a second top-level
// element.
const char* const REPLY =
    "<Downloader><Downloader_id>278</Downloader_id><Software_id>abc</Software_id><Site_id>8</Site_id>"
    "<Software_name>Quillmarch \xe4\xb8\xad</Software_name><Process_name>notes\r\n</Process_name>"
    "<Download_url>http://127.0.0.1/first.exe</Download_url><Download_url>http://127.0.0.1/a.exe\r\n</Download_url>"
    "<Extra_download_url>http://dl.example/x.exe\n</Extra_download_url><Filesize>12x</Filesize><Md5></Md5>"
    "<Unknown>1</Unknown><Downloader_type>2</Downloader_type><Downloader_config>2</Downloader_config>"
    "</Downloader><Downloader><Site_id>99</Site_id></Downloader>";

TEST(CConfigureTest, ParseDownloadInfoAppliesEveryRule) {
  testing_support::RecordingTelemetry telemetry;
  // The telemetry pointer is global and refers to a local object, so it has to be cleared before
  // this test returns.
  platform::SetTelemetry(&telemetry);
  CConfigure c(1, 2, 3);
  // Old values go in first so that the reply's effect can be seen: "old" must become empty, 77
  // must become 12, and 6 must survive.
  c.loadFromLayout(MapLabels({{"Md5", "old"}, {"Filesize", "77"}, {"Software_id", "6"}}), false);
  c.setDownloadInfo("http://127.0.0.1/queryDownloader?x", std::string(REPLY));
  EXPECT_EQ(c.parseDownloadInfo(), 1);
  platform::SetTelemetry(nullptr);

  ConfigureData d = c.snapshot();
  EXPECT_EQ(d.state, 2);
  EXPECT_EQ(d.source, Remote);
  EXPECT_EQ(d.downloaderId, 278);
  EXPECT_EQ(d.softwareId, 6);  // not a number: unchanged
  EXPECT_EQ(d.siteId, 8);      // the second top-level element is ignored
  EXPECT_EQ(d.fileSize, 12);   // leading digits count
  EXPECT_EQ(d.md5, "");        // an element without text stores empty text
  EXPECT_EQ(d.processName, "notes");
  EXPECT_EQ(d.downloadUrl, "http://127.0.0.1/a.exe");  // the later element wins, line break removed
  EXPECT_EQ(d.extraDownloadUrl, "http://dl.example/x.exe");
  EXPECT_EQ(d.productName, "Quillmarch \xe4\xb8\xad");
  EXPECT_EQ(d.downloaderType, 2);
  EXPECT_EQ(d.downloaderConfig, 2);
  // Parsing also passes the downloader config on to telemetry, besides storing it in the record.
  EXPECT_EQ(telemetry.GetDownloaderConfig(), 2);
  // Candidates are built from the final field values: the first Download_url was already
  // overwritten and leaves no entry, and the extra URL is on a host that is not accepted.
  EXPECT_EQ(d.candidateUrls, std::vector<std::string>{"http://127.0.0.1/a.exe"});
  EXPECT_EQ(c.getQueryUrl(), "http://127.0.0.1/queryDownloader?x");
}

TEST(CConfigureTest, ParseDownloadInfoRefusesWhatIsNotXml) {
  // No reply at all, an empty one, an unclosed element, plain text, and a declaration with no root
  // element.
  const std::optional<std::string> replies[] = {std::nullopt, "", "<Downloader><a>", "plain text",
                                                "<?xml version=\"1.0\"?>"};
  for (const auto& reply : replies) {
    CConfigure c(1, 2, 3);
    // The load brings the state to 2, so the 1 expected below proves that a refused reply takes
    // the record back to not loaded.
    c.loadFromLayout(MapLabels(SampleLabels()), true);
    c.setDownloadInfo("q", reply);
    EXPECT_EQ(c.parseDownloadInfo(), 0);
    EXPECT_EQ(c.getState(), 1);
    EXPECT_EQ(c.getDownloaderId(), 277);  // nothing else touched
  }
}

// The limit is 259 characters, not bytes. Here 900 bytes go in and 259 * 3 = 777 come out, so the
// cut never splits a character.
TEST(CConfigureTest, ParseDownloadInfoCutsLongProductNames) {
  std::string name;
  for (int i = 0; i < 300; ++i) name += "\xe4\xb8\xad";  // 300 three-byte characters
  CConfigure c(1, 2, 3);
  c.setDownloadInfo("q", "<Downloader><Software_name>" + name + "</Software_name></Downloader>");
  ASSERT_EQ(c.parseDownloadInfo(), 1);
  EXPECT_EQ(c.getProductName(), name.substr(0, 259 * 3));
}

// The load leaves one candidate, the extra URL. The parse then adds the download URL followed by
// the extra URL, which is still stored from the load though the reply has none. Duplicates are
// kept.
TEST(CConfigureTest, ParseAppendsToCandidatesWithoutClearing) {
  CConfigure c(1, 2, 3);
  c.loadFromLayout(MapLabels(SampleLabels()), true);
  c.setDownloadInfo("q", "<Downloader><Download_url>http://127.0.0.1/r.exe</Download_url></Downloader>");
  ASSERT_EQ(c.parseDownloadInfo(), 1);
  EXPECT_EQ(c.getCandidateUrls(), (std::vector<std::string>{"http://127.0.0.1/b/Foo.exe", "http://127.0.0.1/r.exe",
                                                            "http://127.0.0.1/b/Foo.exe"}));
}

// The comparison is case-sensitive, and texts shorter than the four-character suffix, such as
// "abc" and the empty one, also give true.
TEST(CConfigureTest, EndsWithExe) {
  struct {
    const char* text;
    bool exe;
  } texts[] = {{"a.exe", true}, {".exe", true}, {"abc", true}, {"", true}, {"a.EXE", false}, {"a.zip", false}};
  for (const auto& t : texts) EXPECT_EQ(EndsWithExe(t.text), t.exe) << t.text;
}

TEST(CConfigureTest, PrintContentWritesExactLines) {
  CConfigure c(0, 0, 0);
  c.loadFromLayout(MapLabels(SampleLabels()), true);
  // Capture starts after the load, so the list holds just what printContent() writes. Order and
  // spacing are part of the check.
  testing_support::LogCapture log;
  c.printContent();
  std::vector<std::string> expected = {" Configure Load From File! ",
                                       " [File ContentLength]: 5000000000",
                                       " [Downloader Id]: 277",
                                       " [SoftWare Id]: 12",
                                       " [Site Id]: 3",
                                       " [Language Id]: 1033",
                                       " [Software Name]: Notes",
                                       " [Software Version]: 1.2",
                                       " [Remote Path]: http://cdn.example/a.exe",
                                       " [MD5 String]: abc",
                                       " [Process Name]: notes",
                                       " [Install Url]: i",
                                       " [Banner Url]: b",
                                       " [Licensefile Url]: l",
                                       " [Extra Download Url]: http://127.0.0.1/b/Foo.exe",
                                       " [Cnet Download Url]: c",
                                       " [MD5 Extra String]: def",
                                       " [Downloader config]: 0"};
  EXPECT_EQ(log.Lines(), expected);
}

// A record prints 18 lines, so two records make 36 and the second heading is at index 18. An empty
// element is enough to count as loaded from XML.
TEST(CConfigureTest, PrintContentFirstLineNamesTheSource) {
  CConfigure remote(0, 0, 0);
  remote.setDownloadInfo("q", "<Downloader/>");
  ASSERT_EQ(remote.parseDownloadInfo(), 1);
  CConfigure nothing(0, 0, 0);
  testing_support::LogCapture log;
  remote.printContent();
  nothing.printContent();
  auto lines = log.Lines();
  ASSERT_EQ(lines.size(), 36u);
  EXPECT_EQ(lines[0], " Configure Load From XML! ");
  EXPECT_EQ(lines[18], " Configure Load From Nothing! ");
}

// The fetch thread hands over replies while the pipeline parses: no torn record.
TEST(CConfigureTest, WritersAreSerialised) {
  CConfigure c(0, 0, 0);
  std::thread fetch([&] {
    for (int i = 0; i < 200; ++i)
      c.setDownloadInfo("q" + std::to_string(i), "<Downloader><Download_url>http://127.0.0.1/" + std::to_string(i) +
                                                     ".exe</Download_url></Downloader>");
  });
  for (int i = 0; i < 200; ++i) {
    // The result is ignored on purpose: a parse that runs before the first reply arrives returns
    // 0.
    c.parseDownloadInfo();
    c.loadFromLayout(MapLabels(SampleLabels()), i % 2 == 0);
  }
  // Most fields depend on how the threads interleave. The query URL does not: setDownloadInfo()
  // alone sets it, so after the join it must be the last one sent.
  fetch.join();
  EXPECT_EQ(c.getQueryUrl(), "q199");
}

}  // namespace
