#pragma once
// The running page's slideshow: the product pictures of the skin with their captions
// drawn on, one strip of all of them, and a horizontal scroll between two pictures
// cut from that strip step by step. Everything runs on the window thread; the strip
// and the cut steps live in the toolkit's image cache under their names, so a second
// move between the same two pictures reuses them.
#include <optional>
#include <string>
#include <vector>

#include "ui/CairoHandles.h"
#include "ui/Window.h"

inline constexpr int SLIDE_INTERVAL_MS = 7000;
inline constexpr int SLIDE_FRAME_WIDTH = 650;
inline constexpr int SLIDE_FRAME_HEIGHT = 300;
inline constexpr int TRANSITION_STEPS = 25;
inline constexpr int TRANSITION_STEP_MS = 50;
// Only the first five dots pick a picture.
inline constexpr int MAX_SLIDE_OPTIONS = 5;
// The strip is one image surface, whose width the 2-D library caps at 32767 pixels:
// (count + 1) frames of 650 must fit.
inline constexpr int MAX_IMAGE_PIXELS = 32767;
inline constexpr int MAX_SLIDE_IMAGES = MAX_IMAGE_PIXELS / SLIDE_FRAME_WIDTH - 1;

// "skin/anima/<k>.png".
std::string SlideImageName(int k);
// Cache name of one step of a transition: "%02d%02d" of the key and the step.
std::string TransitionStepName(int key, int step);

// Where a move between two slides starts and ends in the strip, in pixels.
struct TransitionRange {
  int start = 0;
  int end = 0;
  bool operator==(const TransitionRange&) const = default;
};
// nullopt for pairs that have no transition (same slide, a slide above 5).
std::optional<TransitionRange> TransitionOffsets(int from, int to, int slideCount, int width = SLIDE_FRAME_WIDTH);
// Offset of step i (1..TRANSITION_STEPS): the distance is divided by the step count
// first, in integers, then multiplied.
int TransitionStepOffset(const TransitionRange& range, int step);
// The dot (0-based position in the option list) that the automatic advance selects.
size_t NextSlideOption(int currentSlide, size_t optionCount);

// Device pixels per layout pixel of the slideshow's images on a window of that scale:
// 2 above scale 1 (the skin's 2x pictures, sharp captions), unless a strip of that many
// 2x frames would be too wide for one image; then 1.
int SlideDensity(double windowScale, int slideCount);

// Number of consecutive pictures 1, 2, ... that the image cache can load.
int CountSlideImages();

// A caption as drawn: its first "{n}" becomes a line break; a second one stays as written.
std::string SlideCaptionText(std::string caption);

struct SlideCaptionStyle {
  std::string fontFace;  // the slideshow font of the language
  bool white = false;    // the product draws light text on its pictures
};
// Picture k (1-based) drawn at the frame size with its captions (either may be empty),
// with `density` device pixels to a layout pixel.
ui::SharedSurface MakeSlideFrame(int k, const std::string& caption, const std::string& extraCaption,
                                 const SlideCaptionStyle& style, int density = 1);

class CSlideshow {
 public:
  // The main window's advance timer.
  static constexpr int TIMER_ID = 2000;

  explicit CSlideshow(ui::Window& window);

  // Counts the pictures (the main window does this when it starts) and finds the dots
  // image_play_option1, 2, ... of the window.
  int CountSlideImages();
  void SetInterval(int ms) { intervalMs_ = ms; }

  // Builds the strip and the first frame, selects the first dot, shows picture 1 and
  // starts the advance timer. softwareId 10 draws white captions.
  void StartSlideshow(int softwareId, const std::string& fontFace);
  // Stops the advance (failure, completion, "step_last").
  void Stop();
  // The window's timer ticks; true when it was the slideshow's.
  bool OnTimer(int id);
  // "selectchanged" of the window: a dot that became selected moves to its picture.
  void OnSlideOptionSelected(const ui::Notification& n);
  // Scrolls image_play from one slide to another in TRANSITION_STEPS steps of
  // TRANSITION_STEP_MS on the window thread; 1 when drawn, 0 when there was nothing to do.
  int Transition(int from, int to);
  // One step of that scroll drawn onto the window (screenshots and benchmarks use it).
  bool DrawTransitionStep(int from, int to, int step);

  int CurrentSlide() const { return current_; }
  int SlideCount() const { return count_; }
  bool Enabled() const { return enabled_; }
  const std::vector<ui::Option*>& Options() const { return options_; }

 private:
  ui::SharedSurface StepImage(int key, int step, int offset, ui::Size size);
  void CollectCaptions();
  void ForgetSteps();

  ui::Window& window_;
  ui::Control* surface_ = nullptr;  // image_play
  std::vector<ui::Option*> options_;
  int count_ = 0;
  int current_ = 1;
  int intervalMs_ = SLIDE_INTERVAL_MS;
  int density_ = 1;
  bool enabled_ = false;
  ui::SharedSurface strip_;
  std::vector<std::string> captions_, extraCaptions_;
  std::vector<std::string> stepNames_;
  int64_t lastStepTick_ = 0;
};
