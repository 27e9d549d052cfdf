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
  // Same, with every pixel of colour `mask` made transparent.
  SharedSurface GetMasked(const std::string& name, Color mask);
  // Registers (or replaces) an image made at run time.
  void Add(const std::string& name, SharedSurface image);
  void Remove(const std::string& name);
  bool Has(const std::string& name);
  // Forgets every loaded file and registered image (a new skin).
  void Clear();

  // Names asked for that could not be found (the preview tool reports them).
  std::set<std::string> MissingNames();
  void ClearMissing();

 private:
  std::mutex mutex_;
  std::unordered_map<std::string, SharedSurface> images_;
  std::set<std::string> missing_;
};

// Decodes PNG (cairo) or BMP (SDL2_image) bytes into an ARGB32 surface; nullptr when
// the bytes are neither.
SharedSurface DecodeImage(const std::string& bytes);

}  // namespace ui
