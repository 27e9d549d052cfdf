// skin-art --check: the committed pictures match the generator, and the check notices a
// picture that is stale, missing or no longer made.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>

#include "support/TempDir.h"

namespace fs = std::filesystem;

namespace {

// The quotes keep paths with spaces whole in the shell. Only standard output is dropped, so errors
// still reach the test log. A tool that ends by a signal gives -1, which no case expects.
int RunCheck(const fs::path& skin) {
  const std::string cmd = "'" + std::string(SKIN_ART_TOOL) + "' --check '" + skin.string() + "' >/dev/null";
  const int status = std::system(cmd.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A copy of the committed pictures that a case may spoil.
void CopyPictures(const fs::path& to) {
  // Keeps the layout of the source folder, with the bitmaps beside "skin", because RunCheck is
  // given the parent folder.
  fs::copy(fs::path(SKIN_SOURCE_DIR) / "skin", to / "skin", fs::copy_options::recursive);
  for (const char* bitmap : {"scrollbar.bmp", "scrollbar@2x.bmp"})
    fs::copy_file(fs::path(SKIN_SOURCE_DIR) / bitmap, to / bitmap);
}

}  // namespace

TEST(SkinArtCheck, CommittedPicturesAreWhatTheGeneratorDraws) {
  EXPECT_EQ(RunCheck(SKIN_SOURCE_DIR), 0) << "run: build/tools/skin-art/skin-art skin/";
}

TEST(SkinArtCheck, NoticesEveryKindOfDrift) {
  struct Case {
    const char* what;
    std::function<void(const fs::path&)> spoil;
    int expected;
  };
  const Case cases[] = {
      {"untouched copy", [](const fs::path&) {}, 0},
      {"picture replaced by another of other size",
       [](const fs::path& d) {
         // Without overwrite_existing the copy would throw, as the target is already there.
         fs::copy_file(d / "skin/anima/1.png", d / "skin/logo.png", fs::copy_options::overwrite_existing);
       },
       1},
      {"picture redrawn in another colour",
       [](const fs::path& d) {
         fs::copy_file(d / "skin/btn_no.png", d / "skin/btn_yes.png", fs::copy_options::overwrite_existing);
       },
       1},
      {"picture missing", [](const fs::path& d) { fs::remove(d / "skin/gif/bg07.png"); }, 1},
      {"picture the generator does not make",
       [](const fs::path& d) { fs::copy_file(d / "skin/logo.png", d / "skin/old_logo.png"); }, 1},
      {"scroll bar bytes changed",
       [](const fs::path& d) { fs::resize_file(d / "scrollbar.bmp", fs::file_size(d / "scrollbar.bmp") - 4); }, 1},
      {"picture that is not a PNG", [](const fs::path& d) { fs::resize_file(d / "skin/warning.png", 10); }, 1},
  };
  for (const auto& c : cases) {
    // A new copy for each case keeps one case's damage out of the next. The untouched copy shows
    // that copying alone causes no failure.
    testing_support::TempDir dir;
    CopyPictures(dir.path());
    c.spoil(dir.path());
    // Comparing with exactly 1 also fails a case whose tool could not be started, since the shell
    // then returns 127.
    EXPECT_EQ(RunCheck(dir.path()), c.expected) << c.what;
  }
}
