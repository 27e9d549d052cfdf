#include "Common/CSlideshow.h"

#include <pango/pangocairo.h>

#include <algorithm>
#include <cstdio>

#include "platform/Clock.h"
#include "platform/Logging.h"
#include "ui/ImageCache.h"
#include "ui/Option.h"

namespace {

// Captions are 11 points; the skin's sizes are pixels at 96 dots per inch.
constexpr double CAPTION_PIXELS = 11.0 * 96.0 / 72.0;
constexpr uint32_t CAPTION_GREY = 0xFF4A4A4A;
constexpr uint32_t CAPTION_WHITE = 0xFFFFFFFF;

// An image of width x height layout pixels with `density` device pixels to each.
ui::SharedSurface NewSurface(int width, int height, int density) {
  cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width * density, height * density);
  if (cairo_surface_status(s) != CAIRO_STATUS_SUCCESS) {
    LOG(INFO) << " Slideshow image not made: " << width << "x" << height << " at " << density << "x, "
              << cairo_status_to_string(cairo_surface_status(s));
    cairo_surface_destroy(s);
    return nullptr;
  }
  cairo_surface_set_device_scale(s, density, density);
  return ui::ShareSurface(s);
}

// Draws `image` scaled into the rectangle (its size counted in layout pixels).
void PaintScaled(cairo_t* cr, cairo_surface_t* image, double x, double y, double width, double height) {
  double sx = 1, sy = 1;
  cairo_surface_get_device_scale(image, &sx, &sy);
  const double iw = cairo_image_surface_get_width(image) / sx, ih = cairo_image_surface_get_height(image) / sy;
  if (iw <= 0 || ih <= 0) return;
  cairo_save(cr);
  cairo_rectangle(cr, x, y, width, height);
  cairo_clip(cr);
  cairo_translate(cr, x, y);
  cairo_scale(cr, width / iw, height / ih);
  cairo_set_source_surface(cr, image, 0, 0);
  cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_GOOD);
  // The edge pixels repeat outward instead of fading into transparency.
  cairo_pattern_set_extend(cairo_get_source(cr), CAIRO_EXTEND_PAD);
  cairo_paint(cr);
  cairo_restore(cr);
}

// One caption block: centred across the box, wrapped at words, clipped to the box;
// vertically centred when asked.
void DrawCaption(cairo_t* cr, const std::string& text, const std::string& fontFace, bool bold, ui::Rect box,
                 bool centreVertically, uint32_t argb) {
  ui::LayoutPtr layout(pango_cairo_create_layout(cr));
  // A face fontconfig does not know falls back to the generic family.
  ui::FontDescPtr font(pango_font_description_new());
  pango_font_description_set_family(font.get(),
                                    (fontFace.empty() ? std::string("sans-serif") : fontFace + ",sans-serif").c_str());
  pango_font_description_set_weight(font.get(), bold ? PANGO_WEIGHT_BOLD : PANGO_WEIGHT_NORMAL);
  pango_font_description_set_absolute_size(font.get(), CAPTION_PIXELS * PANGO_SCALE);
  pango_layout_set_font_description(layout.get(), font.get());
  pango_layout_set_width(layout.get(), box.Width() * PANGO_SCALE);
  pango_layout_set_wrap(layout.get(), PANGO_WRAP_WORD_CHAR);
  pango_layout_set_alignment(layout.get(), PANGO_ALIGN_CENTER);
  // Plain text: a caption is data, never markup.
  pango_layout_set_text(layout.get(), text.c_str(), static_cast<int>(text.size()));
  int textWidth = 0, textHeight = 0;
  pango_layout_get_pixel_size(layout.get(), &textWidth, &textHeight);
  cairo_save(cr);
  cairo_rectangle(cr, box.left, box.top, box.Width(), box.Height());
  cairo_clip(cr);
  ui::Color c(argb);
  cairo_set_source_rgba(cr, c.R(), c.G(), c.B(), c.A());
  const double y = centreVertically ? box.top + (box.Height() - textHeight) / 2.0 : box.top;
  cairo_move_to(cr, box.left, y);
  pango_cairo_show_layout(cr, layout.get());
  cairo_restore(cr);
}

}  // namespace

std::string SlideImageName(int k) { return "skin/anima/" + std::to_string(k) + ".png"; }

std::string TransitionStepName(int key, int step) {
  char name[32];
  std::snprintf(name, sizeof name, "%02d%02d", key, step);
  return name;
}

std::optional<TransitionRange> TransitionOffsets(int from, int to, int slideCount, int width) {
  if (from < 1 || from > 5 || to < 1 || to > 5 || from == to) return std::nullopt;
  TransitionRange r{(from - 1) * width, (to - 1) * width};
  // The last picture moves on to the copy of the first at the end of the strip, and
  // the first moves back to the last from that copy: the scroll keeps its direction.
  if (to == 1 && slideCount == from) r.end = from * width;
  if (from == 1 && slideCount == to && (to == 4 || to == 5)) r.start = to * width;
  return r;
}

int TransitionStepOffset(const TransitionRange& range, int step) {
  return range.start + (range.end - range.start) / TRANSITION_STEPS * step;
}

size_t NextSlideOption(int currentSlide, size_t optionCount) {
  if (currentSlide >= 1 && currentSlide <= 4 && optionCount > static_cast<size_t>(currentSlide))
    return static_cast<size_t>(currentSlide);
  return 0;
}

std::string SlideCaptionText(std::string caption) {
  if (size_t at = caption.find("{n}"); at != std::string::npos) caption.replace(at, 3, "\n");
  return caption;
}

int SlideDensity(double windowScale, int slideCount) {
  if (windowScale <= 1.0) return 1;
  // The strip of 2x frames must still fit the width limit of one image.
  return (slideCount + 1) * SLIDE_FRAME_WIDTH * 2 <= MAX_IMAGE_PIXELS ? 2 : 1;
}

int CountSlideImages() {
  int n = 0;
  // The end of the numbered pictures is found by asking for the next one: its absence is
  // no fault of the skin.
  while (n < MAX_SLIDE_IMAGES && ui::ImageCache::Instance().Probe(SlideImageName(n + 1))) ++n;
  if (n == MAX_SLIDE_IMAGES) LOG(INFO) << " Slideshow uses the first " << n << " pictures";
  return n;
}

ui::SharedSurface MakeSlideFrame(int k, const std::string& caption, const std::string& extraCaption,
                                 const SlideCaptionStyle& style, int density) {
  // The skin's 2x picture where it has one; captions are drawn at the frame's density.
  ui::SharedSurface picture = density > 1 ? ui::ImageCache::Instance().GetForScale(SlideImageName(k), density)
                                          : ui::ImageCache::Instance().Get(SlideImageName(k));
  if (!picture) return nullptr;
  ui::SharedSurface frame = NewSurface(SLIDE_FRAME_WIDTH, SLIDE_FRAME_HEIGHT, density);
  if (!frame) return nullptr;
  ui::CairoPtr cr(cairo_create(frame.get()));
  PaintScaled(cr.get(), picture.get(), 0, 0, SLIDE_FRAME_WIDTH, SLIDE_FRAME_HEIGHT);
  const uint32_t colour = style.white ? CAPTION_WHITE : CAPTION_GREY;
  if (!caption.empty()) {
    DrawCaption(cr.get(), SlideCaptionText(caption), style.fontFace, true,
                ui::Rect{30, 40, SLIDE_FRAME_WIDTH - 30, 140}, false, colour);
  }
  if (!extraCaption.empty())
    DrawCaption(cr.get(), extraCaption, style.fontFace, false, ui::Rect{194, 40, 194 + 178, 40 + 65}, true, colour);
  cairo_surface_flush(frame.get());
  return frame;
}

// ---- CSlideshow ----

CSlideshow::CSlideshow(ui::Window& window) : window_(window) {}

int CSlideshow::CountSlideImages() {
  count_ = ::CountSlideImages();
  options_.clear();
  for (int n = 1;; ++n) {
    auto* option = window_.Find<ui::Option>("image_play_option" + std::to_string(n));
    if (!option) break;
    options_.push_back(option);
  }
  return count_;
}

void CSlideshow::CollectCaptions() {
  captions_.clear();
  extraCaptions_.clear();
  for (int k = 1;; ++k) {
    ui::Control* caption = window_.FindControl("anima_text_" + std::to_string(k));
    ui::Control* extra = window_.FindControl("anima_text_extra_" + std::to_string(k));
    if (!caption && !extra) break;
    if (caption) captions_.push_back(caption->Text());
    if (extra) extraCaptions_.push_back(extra->Text());
  }
}

void CSlideshow::ForgetSteps() {
  // The steps of an earlier run carry that run's captions (the language may have
  // changed before a retry); they are cut again from the new strip.
  for (const std::string& name : stepNames_) ui::ImageCache::Instance().Remove(name);
  stepNames_.clear();
}

void CSlideshow::StartSlideshow(int softwareId, const std::string& fontFace) {
  surface_ = window_.FindControl("image_play");
  enabled_ = true;
  CollectCaptions();
  ForgetSteps();
  density_ = SlideDensity(window_.Scale(), count_);
  strip_ = NewSurface((count_ + 1) * SLIDE_FRAME_WIDTH, SLIDE_FRAME_HEIGHT, density_);
  if (!strip_) enabled_ = false;
  const SlideCaptionStyle style{fontFace, softwareId == 10};
  ui::CairoPtr cr(strip_ ? cairo_create(strip_.get()) : nullptr);
  for (int k = 1; k <= count_; ++k) {
    const std::string caption = k <= static_cast<int>(captions_.size()) ? captions_[k - 1] : std::string();
    const std::string extra = k <= static_cast<int>(extraCaptions_.size()) ? extraCaptions_[k - 1] : std::string();
    ui::SharedSurface frame = MakeSlideFrame(k, caption, extra, style, density_);
    if (!frame) {
      LOG(INFO) << " Slideshow picture " << k << " could not be drawn; the strip ends before it";
      count_ = k - 1;
      break;
    }
    if (cr) {
      cairo_set_source_surface(cr.get(), frame.get(), (k - 1) * SLIDE_FRAME_WIDTH, 0);
      cairo_paint(cr.get());
    }
    if (k == 1) {
      ui::ImageCache::Instance().Add("FirstFrame", frame);
      // The copy of picture 1 after the last one: the scroll from the last picture
      // to the first ends there.
      if (cr && count_ >= 2) {
        cairo_set_source_surface(cr.get(), frame.get(), count_ * SLIDE_FRAME_WIDTH, 0);
        cairo_paint(cr.get());
      }
    }
  }
  cr.reset();
  if (strip_) {
    cairo_surface_flush(strip_.get());
    ui::ImageCache::Instance().Add("Merge", strip_);
  }

  current_ = 1;
  if (!options_.empty()) options_[0]->SetSelected(true);
  if (surface_) surface_->SetBkImage("FirstFrame");
  if (count_ > 1) window_.SetTimer(TIMER_ID, intervalMs_);
  LOG(INFO) << " Slideshow started with " << count_ << " pictures";
}

void CSlideshow::Stop() { window_.KillTimer(TIMER_ID); }

bool CSlideshow::OnTimer(int id) {
  if (id != TIMER_ID) return false;
  if (options_.empty()) return true;
  options_[NextSlideOption(current_, options_.size())]->SetSelected(true);
  return true;
}

void CSlideshow::OnSlideOptionSelected(const ui::Notification& n) {
  auto* option = dynamic_cast<ui::Option*>(n.sender);
  // The dot that loses the selection reports too; only the new one moves the show.
  if (!option || !option->IsSelected()) return;
  const size_t limit = std::min(options_.size(), static_cast<size_t>(MAX_SLIDE_OPTIONS));
  const auto it = std::find(options_.begin(), options_.begin() + limit, option);
  if (it == options_.begin() + limit) return;
  const int target = static_cast<int>(it - options_.begin()) + 1;
  window_.SetTimer(TIMER_ID, intervalMs_);
  Transition(current_, target);
  current_ = target;
}

ui::SharedSurface CSlideshow::StepImage(int key, int step, int offset, ui::Size size) {
  const std::string name = TransitionStepName(key, step);
  ui::ImageCache& cache = ui::ImageCache::Instance();
  if (cache.Has(name)) return cache.Get(name);
  if (!strip_) return nullptr;
  // Kept at the size of the picture's box (two pixels narrower than a frame in the
  // skin): scaled once here, in one pass from the strip, so every later paint of the step
  // is a plain copy. A box no wider than a frame reads only that frame's columns.
  if (size.cx <= 0 || size.cy <= 0) size = ui::Size{SLIDE_FRAME_WIDTH, SLIDE_FRAME_HEIGHT};
  ui::SharedSurface image = NewSurface(size.cx, size.cy, density_);
  if (!image) return nullptr;
  ui::CairoPtr cr(cairo_create(image.get()));
  cairo_scale(cr.get(), static_cast<double>(size.cx) / SLIDE_FRAME_WIDTH,
              static_cast<double>(size.cy) / SLIDE_FRAME_HEIGHT);
  cairo_set_source_surface(cr.get(), strip_.get(), -offset, 0);
  cairo_pattern_set_filter(cairo_get_source(cr.get()), CAIRO_FILTER_GOOD);
  cairo_paint(cr.get());
  cr.reset();
  cairo_surface_flush(image.get());
  cache.Add(name, image);
  stepNames_.push_back(name);
  return image;
}

bool CSlideshow::DrawTransitionStep(int from, int to, int step) {
  if (!enabled_ || count_ == 1 || !surface_) return false;
  const auto range = TransitionOffsets(from, to, count_);
  if (!range) return false;
  const ui::Rect box = surface_->Pos();
  ui::SharedSurface image =
      StepImage(from * 10 + to, step, TransitionStepOffset(*range, step), ui::Size{box.Width(), box.Height()});
  if (!image) return false;
  // Only the picture's box changes: only it is shown again.
  window_.PaintDirect(
      [&](cairo_t* cr) {
        PaintScaled(cr, image.get(), box.left, box.top, box.Width(), box.Height());
        // The dots sit on the picture; they are drawn again on top of each step.
        for (ui::Option* option : options_)
          if (option->IsShown()) option->Paint(cr);
      },
      box);
  return true;
}

int CSlideshow::Transition(int from, int to) {
  if (count_ == 1 || !enabled_ || !surface_) return 0;
  if (!TransitionOffsets(from, to, count_)) return 0;
  platform::IClock& clock = platform::Clock();
  for (int step = 1; step <= TRANSITION_STEPS; ++step) {
    // Each step waits until a step's time has passed since the one before.
    const int64_t wait = lastStepTick_ + TRANSITION_STEP_MS - clock.TickMs();
    if (wait > 0) clock.SleepMs(wait);
    lastStepTick_ = clock.TickMs();
    DrawTransitionStep(from, to, step);
  }
  // The picture the scroll ended on stays through later repaints of the window (the
  // progress bar repaints it every few hundred milliseconds).
  surface_->SetBkImage(TransitionStepName(from * 10 + to, TRANSITION_STEPS));
  return 1;
}
