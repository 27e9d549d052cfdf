/*
 * Turns picture bytes into shared cairo surfaces and keeps them under normalized names. A lookup
 * checks the map first, then reads the skin source and decodes, and stores the result; failures
 * are remembered so the source is not asked again for the same name. Masked copies and
 * double-density pictures live in the same map under keys derived from the name. The mutex guards
 * the containers but is released while reading, decoding and masking, so two threads may do the
 * same work and the later store wins.
 */
#include "ui/ImageCache.h"

#include <SDL.h>

#include <cstring>

#include "platform/Logging.h"
#include "ui/Attr.h"
#include "ui/SkinSource.h"

namespace ui {
namespace {

struct PngReader {
  const std::string* bytes;
  size_t pos = 0;
};

// Cairo asks for the bytes piece by piece. A request beyond the end is an error rather than a
// short read, so a truncated file fails as a whole.
cairo_status_t ReadPng(void* closure, unsigned char* data, unsigned int length) {
  auto* r = static_cast<PngReader*>(closure);
  if (r->pos + length > r->bytes->size()) return CAIRO_STATUS_READ_ERROR;
  std::memcpy(data, r->bytes->data() + r->pos, length);
  r->pos += length;
  return CAIRO_STATUS_SUCCESS;
}

SharedSurface DecodePng(const std::string& bytes) {
  PngReader reader{&bytes};
  cairo_surface_t* s = cairo_image_surface_create_from_png_stream(ReadPng, &reader);
  // Cairo hands back an error surface instead of null, so the status has to be asked, and that
  // surface is released too.
  if (cairo_surface_status(s) != CAIRO_STATUS_SUCCESS) {
    cairo_surface_destroy(s);
    return nullptr;
  }
  return ShareSurface(s);
}

// SDL's own BMP reader: the skin's pictures are PNG or BMP, and an image library with
// its codecs (JPEG, TIFF, WebP, ...) would only add libraries to load at every start.
SharedSurface DecodeBmp(const std::string& bytes) {
  // SDL takes the size as an int, so a larger buffer is refused before the cast.
  if (bytes.size() > static_cast<size_t>(INT32_MAX)) return nullptr;
  SDL_RWops* rw = SDL_RWFromConstMem(bytes.data(), static_cast<int>(bytes.size()));
  if (!rw) return nullptr;
  // The 1 makes SDL close the stream itself, also on failure, so no path here frees it.
  SDL_Surface* loaded = SDL_LoadBMP_RW(rw, 1);
  if (!loaded) return nullptr;
  // Both formats are 32-bit words with alpha in the top byte, so pixels can be handled as whole
  // words below.
  SDL_Surface* argb = SDL_ConvertSurfaceFormat(loaded, SDL_PIXELFORMAT_ARGB8888, 0);
  SDL_FreeSurface(loaded);
  if (!argb) return nullptr;
  cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, argb->w, argb->h);
  if (cairo_surface_status(s) != CAIRO_STATUS_SUCCESS) {
    SDL_FreeSurface(argb);
    cairo_surface_destroy(s);
    return nullptr;
  }
  // Direct access to the pixels must sit between this flush and the mark_dirty at the end, or
  // cairo may work with stale contents.
  cairo_surface_flush(s);
  unsigned char* dst = cairo_image_surface_get_data(s);
  int dstStride = cairo_image_surface_get_stride(s);
  SDL_LockSurface(argb);
  for (int y = 0; y < argb->h; ++y) {
    // The two surfaces may pad their rows differently, so each row address uses its own stride.
    auto* in = reinterpret_cast<const uint32_t*>(static_cast<const unsigned char*>(argb->pixels) + y * argb->pitch);
    auto* out = reinterpret_cast<uint32_t*>(dst + y * dstStride);
    for (int x = 0; x < argb->w; ++x) {
      uint32_t p = in[x];
      uint32_t a = p >> 24;
      if (a == 255) {
        out[x] = p;
      } else {  // cairo wants premultiplied alpha
        // For p = 0x80FF4000, a is 128, r = 255 * 128 / 255 = 128, g = 64 * 128 / 255 = 32 and b =
        // 0, which gives 0x80802000.
        uint32_t r = ((p >> 16) & 0xff) * a / 255, g = ((p >> 8) & 0xff) * a / 255, b = (p & 0xff) * a / 255;
        out[x] = (a << 24) | (r << 16) | (g << 8) | b;
      }
    }
  }
  SDL_UnlockSurface(argb);
  SDL_FreeSurface(argb);
  cairo_surface_mark_dirty(s);
  return ShareSurface(s);
}

// Works on a copy, because the source surface is shared with the cache and its other users.
SharedSurface ApplyMask(const SharedSurface& src, Color mask) {
  int w = cairo_image_surface_get_width(src.get()), h = cairo_image_surface_get_height(src.get());
  cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
  double sx = 1, sy = 1;
  cairo_surface_get_device_scale(src.get(), &sx, &sy);
  // With the same device scale on both surfaces the paint copies pixel to pixel; otherwise a 2x
  // picture would be resampled.
  cairo_surface_set_device_scale(s, sx, sy);
  cairo_t* cr = cairo_create(s);
  cairo_set_source_surface(cr, src.get(), 0, 0);
  // SOURCE replaces the target pixels, alpha included, instead of blending.
  cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
  cairo_paint(cr);
  cairo_destroy(cr);
  cairo_surface_flush(s);
  unsigned char* data = cairo_image_surface_get_data(s);
  int stride = cairo_image_surface_get_stride(s);
  // The mask's own alpha is ignored. Only fully opaque pixels are compared, since their
  // premultiplied colour equals the plain one.
  uint32_t key = mask.argb & 0x00ffffffu;
  for (int y = 0; y < h; ++y) {
    auto* row = reinterpret_cast<uint32_t*>(data + y * stride);
    for (int x = 0; x < w; ++x)
      if ((row[x] >> 24) == 0xff && (row[x] & 0x00ffffffu) == key) row[x] = 0;
  }
  cairo_surface_mark_dirty(s);
  return ShareSurface(s);
}

}  // namespace

SharedSurface DecodeImage(const std::string& bytes) {
  static const unsigned char PNG_MAGIC[] = {0x89, 'P', 'N', 'G'};
  // The size test comes first so that short input is not read past its end. Whatever is not PNG
  // goes to the BMP reader, which refuses foreign data.
  if (bytes.size() >= 4 && std::memcmp(bytes.data(), PNG_MAGIC, 4) == 0) return DecodePng(bytes);
  return DecodeBmp(bytes);
}

ImageCache& ImageCache::Instance() {
  static ImageCache cache;
  return cache;
}

SharedSurface ImageCache::Get(const std::string& rawName) { return Load(rawName, true); }

SharedSurface ImageCache::Probe(const std::string& rawName) { return Load(rawName, false); }

SharedSurface ImageCache::Load(const std::string& rawName, bool expected) {
  std::string name = NormalizeSkinPath(rawName);
  // An empty name is neither looked up nor recorded as missing.
  if (name.empty()) return nullptr;
  {
    std::lock_guard lock(mutex_);
    if (auto it = images_.find(name); it != images_.end()) return it->second;
    if (missing_.count(name)) return nullptr;
  }
  SharedSurface image;
  if (auto bytes = CurrentSkinSource().Read(name)) image = DecodeImage(*bytes);
  // The earlier lock ended with its block; the mutex is not recursive, so it must not be held
  // twice.
  std::lock_guard lock(mutex_);
  if (!image) {
    // insert().second is true just for a new name, which limits the warning to one per name until
    // the list is cleared. A failed Probe leaves no trace, so the next one reads the source again.
    if (expected && missing_.insert(name).second) LOG(WARNING) << " Image not found or unreadable: " << name;
    return nullptr;
  }
  images_[name] = image;
  return image;
}

std::string DenseImageName(const std::string& name) {
  size_t slash = name.find_last_of("/\\");
  size_t dot = name.rfind('.');
  // A dot before the last slash belongs to a directory: "a.b/logo" becomes "a.b/logo@2x".
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return name + "@2x";
  return name.substr(0, dot) + "@2x" + name.substr(dot);
}

SharedSurface ImageCache::GetForScale(const std::string& rawName, double scale, const Color* mask) {
  if (scale <= 1.0) return mask ? GetMasked(rawName, *mask) : Get(rawName);
  std::string name = NormalizeSkinPath(rawName);
  std::string dense = DenseImageName(name);
  SharedSurface image;
  {
    // An emptied dense name means "do not try the file": the program registered the picture
    // itself, or an earlier attempt failed.
    std::lock_guard lock(mutex_);
    auto it = images_.find(dense);
    if (it != images_.end()) image = it->second;
    else if (registered_.count(name) || missingDense_.count(dense)) dense.clear();
  }
  if (!image && !dense.empty()) {
    if (auto bytes = CurrentSkinSource().Read(dense)) image = DecodeImage(*bytes);
    std::lock_guard lock(mutex_);
    if (image) {
      // Set before the surface is stored, so that users of the cached picture see the scale: 200 x
      // 100 pixels then measure 100 x 50 units.
      cairo_surface_set_device_scale(image.get(), 2, 2);
      images_[dense] = image;
    } else {
      // A file that exists but cannot be decoded lands here as well.
      missingDense_.insert(dense);
    }
  }
  if (!image) return mask ? GetMasked(rawName, *mask) : Get(rawName);
  if (!mask) return image;
  // Built from the dense name, so it does not clash with the masked 1x copy that GetMasked stores.
  std::string key = dense + "#mask" + std::to_string(mask->argb);
  {
    std::lock_guard lock(mutex_);
    if (auto it = images_.find(key); it != images_.end()) return it->second;
  }
  SharedSurface masked = ApplyMask(image, *mask);
  std::lock_guard lock(mutex_);
  images_[key] = masked;
  return masked;
}

SharedSurface ImageCache::GetMasked(const std::string& name, Color mask) {
  std::string key = NormalizeSkinPath(name) + "#mask" + std::to_string(mask.argb);
  {
    std::lock_guard lock(mutex_);
    if (auto it = images_.find(key); it != images_.end()) return it->second;
  }
  // Get takes the mutex itself, so it must be called with the lock released.
  SharedSurface plain = Get(name);
  if (!plain) return nullptr;
  SharedSurface masked = ApplyMask(plain, mask);
  std::lock_guard lock(mutex_);
  images_[key] = masked;
  return masked;
}

void ImageCache::Add(const std::string& name, SharedSurface image) {
  std::lock_guard lock(mutex_);
  std::string key = NormalizeSkinPath(name);
  // Otherwise MissingNames would still report the name, and after a Remove the skin's file would
  // not be tried.
  missing_.erase(key);
  registered_.insert(key);
  images_[key] = std::move(image);
}

// Afterwards the name can be served from the skin source again.
void ImageCache::Remove(const std::string& name) {
  std::lock_guard lock(mutex_);
  images_.erase(NormalizeSkinPath(name));
  registered_.erase(NormalizeSkinPath(name));
}

// Looks in the map without loading, so a skin file not yet used gives false.
bool ImageCache::Has(const std::string& name) {
  std::lock_guard lock(mutex_);
  return images_.count(NormalizeSkinPath(name)) > 0;
}

// The lists of failures go too, since another skin may have those pictures.
void ImageCache::Clear() {
  std::lock_guard lock(mutex_);
  images_.clear();
  missing_.clear();
  missingDense_.clear();
  registered_.clear();
}

std::set<std::string> ImageCache::MissingNames() {
  std::lock_guard lock(mutex_);
  return missing_;
}

std::set<std::string> ImageCache::MissingDenseNames() {
  std::lock_guard lock(mutex_);
  return missingDense_;
}

// Names that failed before are read, and if need be logged, again on their next use.
void ImageCache::ClearMissing() {
  std::lock_guard lock(mutex_);
  missing_.clear();
  missingDense_.clear();
}

}  // namespace ui
