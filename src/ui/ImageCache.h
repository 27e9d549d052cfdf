#pragma once
// Images by name: files of the skin (PNG, BMP) loaded on first use, and images the
// program makes at run time (the slideshow's frames) registered under a name of its
// own. Used on the UI thread; the lock only keeps tools and tests honest.
#include <mutex>
#include <set>
#include <string>
#include <unordered_map>

#include "ui/CairoHandles.h"
#include "ui/Geometry.h"

namespace ui {

class ImageCache {
 public:
  static ImageCache& Instance();

  // The image of that name: a registered one, else the file from the current skin
  // source. nullptr when neither exists (logged once per name).
  SharedSurface Get(const std::string& name);
  // Same, for a name that may well be absent (how many numbered pictures a skin has):
  // an absent one is neither logged nor counted as missing.
  SharedSurface Probe(const std::string& name);
  // Same, with every pixel of colour `mask` made transparent.
  SharedSurface GetMasked(const std::string& name, Color mask);
  // For a window scaled above 1: the skin's "name@2x.ext" when it has one, marked with
  // a device scale of 2 (so it covers the same layout pixels as the 1x picture),
  // else the 1x picture. `mask` as for GetMasked.
  SharedSurface GetForScale(const std::string& name, double scale, const Color* mask = nullptr);
  // Registers (or replaces) an image made at run time.
  void Add(const std::string& name, SharedSurface image);
  void Remove(const std::string& name);
  bool Has(const std::string& name);
  // Forgets every loaded file and registered image (a new skin).
  void Clear();

  // Names asked for that could not be found (the preview tool reports them).
  std::set<std::string> MissingNames();
  // "@2x" pictures asked for at a scale above 1 that the skin lacks (the 1x one was drawn).
  std::set<std::string> MissingDenseNames();
  void ClearMissing();

 private:
  SharedSurface Load(const std::string& name, bool expected);

  std::mutex mutex_;
  std::unordered_map<std::string, SharedSurface> images_;
  std::set<std::string> missing_;
  std::set<std::string> missingDense_;  // "@2x" names the skin lacks (not an error)
  std::set<std::string> registered_;    // images the program made, which have no 2x file
};

// "skin/logo.png" -> "skin/logo@2x.png".
std::string DenseImageName(const std::string& name);

// Decodes PNG (cairo) or BMP (SDL) bytes into an ARGB32 surface; nullptr when
// the bytes are neither.
SharedSurface DecodeImage(const std::string& bytes);

}  // namespace ui
