/*
 * Gives each UI test a headless window environment, along with helpers that make images and read
 * frames. Setup installs one host for the whole process, binds the message loop to the test's
 * thread, and starts with an empty in-memory skin and a cleared image cache. Teardown drains the
 * loop first, so queued work still runs with the test's skin in place. The image makers return
 * encoded bytes for that skin, and the pixel readers inspect the cairo frame a window renders.
 */
#include "UiFixture.h"

#include <cstdlib>

namespace ui_test {

void UiFixture::SetUp() {
  static bool hostSet = [] {
    ui::MessageLoop::Instance().SetHost(ui::CreateHeadlessHost());
    return true;
  }();
  (void)hostSet;
  ui::MessageLoop::Instance().BindToCurrentThread();
  skin_ = std::make_shared<ui::MemorySkinSource>();
  ui::SetCurrentSkinSource(skin_);
  ui::ImageCache::Instance().Clear();
}

void UiFixture::TearDown() {
  ui::MessageLoop::Instance().RunUntilIdle();
  ui::SetCurrentSkinSource(nullptr);
  ui::ImageCache::Instance().Clear();
}

namespace {
cairo_status_t AppendBytes(void* closure, const unsigned char* data, unsigned int length) {
  static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
  return CAIRO_STATUS_SUCCESS;
}
}  // namespace

std::string MakePng(int width, int height, const std::vector<uint32_t>& colors) {
  cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
  cairo_t* cr = cairo_create(s);
  // `colors` must not be empty, as its size is the divisor. Columns left over stay transparent:
  // width 10 with 3 colours gives stripes of 3 and one clear column.
  int part = width / static_cast<int>(colors.size());
  for (size_t i = 0; i < colors.size(); ++i) {
    ui::Color c(colors[i]);
    cairo_set_source_rgba(cr, c.R(), c.G(), c.B(), c.A());
    cairo_rectangle(cr, static_cast<double>(i * part), 0, part, height);
    cairo_fill(cr);
  }
  cairo_destroy(cr);
  std::string out;
  cairo_surface_write_to_png_stream(s, AppendBytes, &out);
  cairo_surface_destroy(s);
  return out;
}

std::string MakeBmp(int width, int height, uint32_t rgb) {
  // BMP rows are padded to a multiple of 4 bytes: 10 pixels take 30 bytes, stored as 32.
  int rowBytes = (width * 3 + 3) & ~3;
  uint32_t dataSize = static_cast<uint32_t>(rowBytes * height);
  std::string out;
  auto u16 = [&](uint16_t v) {
    out.push_back(char(v & 0xff));
    out.push_back(char(v >> 8));
  };
  auto u32 = [&](uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(char((v >> (8 * i)) & 0xff));
  };
  out += "BM";
  u32(54 + dataSize);
  u32(0);
  u32(54);
  u32(40);
  u32(static_cast<uint32_t>(width));
  u32(static_cast<uint32_t>(height));
  u16(1);
  u16(24);
  u32(0);
  u32(dataSize);
  u32(2835);
  u32(2835);
  u32(0);
  u32(0);
  // Pixels are stored blue, green, red. BMP rows run bottom up, which makes no difference with a
  // single colour.
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      out.push_back(char(rgb & 0xff));
      out.push_back(char((rgb >> 8) & 0xff));
      out.push_back(char((rgb >> 16) & 0xff));
    }
    out.append(rowBytes - width * 3, '\0');
  }
  return out;
}

uint32_t PixelAt(cairo_surface_t* frame, int x, int y) {
  cairo_surface_flush(frame);
  unsigned char* data = cairo_image_surface_get_data(frame);
  int stride = cairo_image_surface_get_stride(frame);
  // There is no bounds check, so x and y must lie inside the frame.
  return reinterpret_cast<uint32_t*>(data + y * stride)[x];
}

int InkPixels(cairo_surface_t* frame, const ui::Rect& r, uint32_t background) {
  int count = 0;
  for (int y = r.top; y < r.bottom; ++y)
    for (int x = r.left; x < r.right; ++x) {
      uint32_t p = PixelAt(frame, x, y);
      int diff = 0;
      for (int shift = 0; shift < 24; shift += 8)
        diff += std::abs(int((p >> shift) & 0xff) - int((background >> shift) & 0xff));
      // Adds up the differences of the three colour channels and ignores alpha. On white, 0xd0d0d0
      // differs by 3 * 47 = 141 and counts, while 0xe0e0e0 differs by 93 and does not.
      if (diff > 120) ++count;
    }
  return count;
}

}  // namespace ui_test
