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
  double scale = 1;
};

struct Options {
  std::filesystem::path outDir;
  bool variants = true;  // also every page of each tab layout and every message-box kind
  // Each window is rendered and checked at each of these scales (high-density screens);
  // the images of a scale other than 1 are named "...@2x.png".
  std::vector<double> scales{1.0, 2.0};
};

struct Result {
  std::vector<Finding> errors;
  std::vector<std::string> warnings;  // layout faults (unknown attributes, missing 2x pictures, ...)
  std::vector<std::filesystem::path> images;
  std::vector<std::string> languages;  // language file stems, as the findings name them
  std::filesystem::path contactSheet;
};

Result Run(std::shared_ptr<const ui::ISkinSource> source, const Options& options);

}  // namespace preview
