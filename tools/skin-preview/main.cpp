// skin-preview SKIN OUT_DIR
//   SKIN     a skin folder (the archive's root) or a skin zip archive
//   OUT_DIR  receives one PNG per layout, variant and language, and contact-sheet.png
// Prints every error (missing image, missing glyphs, text larger than its control) and
// every layout warning; exits 1 when there were errors, 2 on bad arguments.
#include <cstdio>
#include <fstream>
#include <sstream>

#include "Preview.h"
#include "platform/SkinArchive.h"

int main(int argc, char** argv) {
  bool variants = true;
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--no-variants") variants = false;
    else args.push_back(a);
  }
  if (args.size() != 2) {
    std::fprintf(stderr, "usage: skin-preview [--no-variants] SKIN_FOLDER_OR_ZIP OUT_DIR\n");
    return 2;
  }
  std::filesystem::path skin = args[0];
  std::shared_ptr<const ui::ISkinSource> source;
  if (std::filesystem::is_directory(skin)) {
    source = std::make_shared<ui::FolderSkinSource>(skin);
  } else {
    std::ifstream in(skin, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    if (!in.is_open() || !platform::SkinArchive::Instance().LoadFromMemory(bytes.str())) {
      std::fprintf(stderr, "skin-preview: %s is neither a folder nor a readable zip archive\n", skin.string().c_str());
      return 2;
    }
    source = std::make_shared<ui::ArchiveSkinSource>();
  }
  preview::Options options{args[1], variants};
  preview::Result r = preview::Run(source, options);
  for (const std::string& w : r.warnings) std::printf("warning: %s\n", w.c_str());
  for (const preview::Finding& e : r.errors)
    std::printf("error: %s%s [%s%s]: %s\n", e.layout.c_str(), e.variant.empty() ? "" : ("@" + e.variant).c_str(),
                e.language.c_str(), e.scale == 1.0 ? "" : (", scale " + std::to_string(e.scale).substr(0, 4)).c_str(),
                e.what.c_str());
  std::printf("skin-preview: %zu images, %zu errors, %zu warnings; contact sheet %s\n", r.images.size(),
              r.errors.size(), r.warnings.size(), r.contactSheet.string().c_str());
  return r.errors.empty() ? 0 : 1;
}
