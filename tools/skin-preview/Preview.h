#pragma once
// Renders the windows of a skin in each of its languages and checks them: images that
// are missing, characters no font has, and texts larger than their controls.
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "ui/SkinSource.h"

namespace preview {

struct Finding {
  std::string layout, variant, language, what;
};

struct Options {
  std::filesystem::path outDir;
  bool variants = true;  // also every page of each tab layout and every message-box kind
};

struct Result {
  std::vector<Finding> errors;
  std::vector<std::string> warnings;  // layout faults (unknown attributes, ...)
  std::vector<std::filesystem::path> images;
  std::filesystem::path contactSheet;
};

Result Run(std::shared_ptr<const ui::ISkinSource> source, const Options& options);

}  // namespace preview
