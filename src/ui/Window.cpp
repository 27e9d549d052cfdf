/*
 * Builds a window from a parsed skin, then feeds it input, paints it and takes it down. Host
 * events arrive in device pixels, become layout pixels, and DispatchInput picks the receiver by a
 * fixed priority: screen reader, modal child, running drag, open popup, captured control, then
 * whatever lies under the mouse or has the focus. Changes just set dirty_ or needLayout_; a later
 * PaintIfDirty or Render does the work, layout before painting. Closing runs from MSG_CLOSE
 * through OnClose to Destroy, which leaves the final step to a posted task. Owners are kept as ids
 * and looked up in the message loop, so each use checks for null.
 */
#include "ui/Window.h"

#include <cmath>

#include "platform/Logging.h"
#include "ui/Accessibility.h"
#include "ui/Combo.h"
#include "ui/Container.h"
#include "ui/Edit.h"
#include "ui/ImageCache.h"
#include "ui/Option.h"
#include "ui/Paint.h"
#include "ui/Scale.h"
#include "ui/SkinSource.h"
#include "ui/VerticalLayout.h"
#include "ui/XKeys.h"

namespace ui {
namespace {
// A timer id of the window itself, outside the range programs use.
constexpr int TOOLTIP_TIMER = -0x7ffffff0;
}  // namespace

Window::Window() = default;

Window::~Window() {
  // Zero when Destroy's posted task has already unregistered the window.
  if (id_) MessageLoop::Instance().Unregister(id_);
  // The host window was given a reference to this object, so it goes first, while all members
  // still exist.
  host_.reset();
}

bool Window::Create(std::string_view layoutFile, Window* owner, std::string title) {
  std::string error;
  auto skin = ParseSkinFile(CurrentSkinSource(), layoutFile, &error);
  if (!skin) {
    LOG(WARNING) << " Window not created: " << error;
    return false;
  }
  return Build(std::move(skin), owner, std::move(title));
}

bool Window::Create(std::unique_ptr<WindowSkin> skin, Window* owner, std::string title) {
  if (!skin) return false;
  return Build(std::move(skin), owner, std::move(title));
}

// The order matters: size_ and scale_ feed DeviceSize, the host must exist before CenterWindow can
// place it, and InitWindow comes last so that an override finds the tree, the host and the
// position ready.
bool Window::Build(std::unique_ptr<WindowSkin> skin, Window* owner, std::string title) {
  if (id_) {
    LOG(WARNING) << " Window::Create called twice";
    return false;
  }
  skin_ = std::move(skin);
  if (!skin_->root) skin_->root = std::make_unique<VerticalLayout>();
  MessageLoop& loop = MessageLoop::Instance();
  id_ = loop.Register(this);
  owner_ = owner ? owner->Id() : 0;
  size_ = skin_->size;
  // A dialog is drawn as its owner is; a window the work area cannot hold at the
  // desktop's scale takes the next smaller step (its close button stays reachable).
  scale_ = loop.Host().Scale();
  // An owner at 1.25 on a desktop at 2 gives its dialog 1.25.
  if (Window* o = Owner()) scale_ = std::min(scale_, o->scale_);
  const Rect work = loop.Host().WorkArea();
  scale_ = ScaleThatFits(scale_, size_, Size{work.Width(), work.Height()});
  skin_->root->AttachWindow(this);
  Size device = DeviceSize();
  title_ = title.empty() ? skin_->title : title;
  host_ = loop.Host().CreateHostWindow(*this, title_, Rect{0, 0, device.cx, device.cy});
  CenterWindow();
  InitWindow();
  return true;
}

Window* Window::Owner() const { return owner_ ? MessageLoop::Instance().Find(owner_) : nullptr; }

IHost& Window::Host() const { return MessageLoop::Instance().Host(); }

Window* Window::ModalChild() const {
  // Ids are taken to rise with each registration, so the highest is the newest. Closed windows
  // stay registered until their final task runs and are skipped here.
  Window* newest = nullptr;
  for (Window* w : MessageLoop::Instance().Windows())
    if (w->owner_ == id_ && w->modal_ && !w->closed_ && (!newest || w->id_ > newest->id_)) newest = w;
  return newest;
}

Control* Window::FindControl(std::string_view name) const {
  if (!skin_ || !skin_->root || name.empty()) return nullptr;
  return skin_->root->FindControl(name);
}

std::vector<Option*> Window::GroupMembers(const std::string& group) const {
  std::vector<Option*> out;
  // Options without a group must not end up as one group, so an empty name has no members.
  if (!skin_ || !skin_->root || group.empty()) return out;
  skin_->root->ForEach([&](Control& c) {
    if (auto* o = dynamic_cast<Option*>(&c); o && o->Group() == group) out.push_back(o);
  });
  return out;
}

void Window::AddNotifyHandler(std::string type, std::function<void(Notification&)> handler, std::string senderName) {
  // The type is stored in lower case and Notify lowers the incoming one, so types match in any
  // case. The sender name must match exactly.
  handlers_.push_back(Handler{ToLower(type), std::move(senderName), std::move(handler)});
}

void Window::Notify(Notification& n) {
  std::string type = ToLower(n.type);
  // Handlers may add handlers; iterate over a copy.
  auto handlers = handlers_;
  // All matching handlers run, in the order they were added. One added during this loop first
  // hears the next notification, because the loop runs over the copy.
  for (auto& h : handlers)
    if (h.type == type && (h.sender.empty() || h.sender == n.senderName)) h.fn(n);
}

void Window::SendNotify(Control* sender, std::string_view type, uintptr_t wParam, intptr_t lParam, std::string value) {
  // Without a sender the name is empty, so just the handlers registered for any sender match.
  Notification n{std::string(type), sender, sender ? sender->Name() : std::string(), wParam, lParam, std::move(value)};
  Notify(n);
}

intptr_t Window::HandleMessage(uint32_t msg, uintptr_t wParam, intptr_t lParam) {
  switch (msg) {
    case MSG_TIMER:
      // Taken out before OnTimer, so a program does not see the window's own timer. The cast to
      // int brings back the negative id that travelled as an unsigned wParam.
      if (static_cast<int>(wParam) == TOOLTIP_TIMER) {
        KillTimer(TOOLTIP_TIMER);
        tooltip_ = pendingTooltip_;
        Invalidate();
        return 0;
      }
      OnTimer(static_cast<int>(wParam));
      return 0;
    case MSG_CLOSE:
      // A second MSG_CLOSE can still be queued after the window closed. Without the closed_ test
      // Destroy would run twice and lower the owner's disabled_ count twice.
      if (!closed_ && OnClose(static_cast<int>(wParam))) Destroy(static_cast<int>(wParam));
      return 0;
    case MSG_SYSCOMMAND:
      // The low four bits are ignored: 0xF023 compares as 0xF020.
      if ((wParam & 0xFFF0) == SC_MINIMIZE) Minimize();
      else if ((wParam & 0xFFF0) == SC_RESTORE) Restore();
      return 0;
    default: return HandleCustomMessage(msg, wParam, lParam) ? 1 : 0;
  }
}

intptr_t Window::SendMessage(uint32_t msg, uintptr_t wParam, intptr_t lParam) {
  return HandleMessage(msg, wParam, lParam);
}

void Window::PostMessage(uint32_t msg, uintptr_t wParam, intptr_t lParam) {
  MessageLoop::Instance().Post(id_, msg, wParam, lParam);
}

void Window::SetTimer(int id, int64_t intervalMs) { MessageLoop::Instance().SetTimer(id_, id, intervalMs); }

void Window::KillTimer(int id) { MessageLoop::Instance().KillTimer(id_, id); }

// Goes through the queue, so the caller returns before OnClose is asked. A negative code survives
// the trip through wParam, as HandleMessage casts it back to int.
void Window::Close(int code) { PostMessage(MSG_CLOSE, static_cast<uintptr_t>(code), 0); }

void Window::Destroy(int code) {
  // What the window said last is heard before it goes.
  if (shown_) accessibility::WaitUntilHeard(*this);
  // From here on Show, PaintIfDirty, PaintDirect and DispatchInput return at once, although the
  // object lives on until the task below.
  closed_ = true;
  closeCode_ = code;
  shown_ = false;
  if (host_) host_->Show(false, false);
  MessageLoop& loop = MessageLoop::Instance();
  loop.KillTimers(id_);
  popup_ = nullptr;
  hot_ = capture_ = focus_ = nullptr;
  if (Window* owner = Owner()) {
    // Undoes the increment of ShowModal. It is a count because an owner can have several modal
    // windows open; it takes input again when the count is back at 0.
    if (modal_) --owner->disabled_;
    if (owner->shown_ && owner->host_) owner->host_->Raise();
  }
  if (quitOnClose_) loop.PostQuit(code);
  // The task holds the id, not this: if the window is deleted before the task runs, its destructor
  // has unregistered the id and the lookup finds nothing.
  WindowId id = id_;
  // The final message comes after the current message, as the window is gone by then.
  loop.PostTask([id] {
    if (Window* w = MessageLoop::Instance().Find(id)) {
      MessageLoop::Instance().Unregister(id);
      // Cleared before OnFinalMessage, which may delete the window: the destructor then does not
      // unregister again, and nothing here may touch w after that call.
      w->id_ = 0;
      w->OnFinalMessage();
    }
  });
}

int Window::ShowModal() {
  // -1 stands for a window that was not created or has already closed; no loop is run.
  if (closed_ || !id_) return -1;
  modal_ = true;
  // The owner is blocked before this window appears, so it takes no input in between. Destroy
  // lowers the count again.
  if (Window* owner = Owner()) ++owner->disabled_;
  Show(true, true);
  return MessageLoop::Instance().RunModal(*this);
}

void Window::Show(bool show, bool takeFocus) {
  if (closed_) return;
  shown_ = show;
  if (host_) host_->Show(show, takeFocus);
  if (show) Invalidate();
}

void Window::Minimize() {
  if (host_) host_->Minimize();
}

void Window::Restore() {
  if (host_) host_->Restore();
  Invalidate();
}

bool Window::IsMinimized() const { return host_ && host_->IsMinimized(); }

Point Window::Position() const {
  if (!host_) return {};
  Rect b = host_->Bounds();
  return {b.left, b.top};
}

void Window::MoveTo(Point p) { PlaceHost(p); }

// Takes the size from size_ and scale_ each time, so Resize and SetScale change those fields first
// and then call this to make the host follow.
void Window::PlaceHost(Point topLeft) {
  Size device = DeviceSize();
  if (host_) host_->SetBounds(Rect{topLeft.x, topLeft.y, topLeft.x + device.cx, topLeft.y + device.cy});
}

Size Window::DeviceSize() const {
  // Rounded up so that the last layout pixel is not cut off: 101 at scale 1.25 is 126.25 and
  // becomes 127.
  return Size{static_cast<int>(std::ceil(size_.cx * scale_)), static_cast<int>(std::ceil(size_.cy * scale_))};
}

Point Window::FromDevice(Point p) const {
  if (scale_ == 1.0) return p;
  // Rounded down to the layout pixel that holds the device pixel: in a window 101 wide at 1.25,
  // the last device pixel 126 gives 100.8 and so 100, the last layout pixel.
  return Point{static_cast<int>(std::floor(p.x / scale_)), static_cast<int>(std::floor(p.y / scale_))};
}

void Window::SetScale(double scale) {
  // Rounded before the comparison, so a request that rounds to the present scale changes nothing.
  scale = RoundScale(scale);
  if (scale == scale_) return;
  Point topLeft = Position();
  scale_ = scale;
  PlaceHost(topLeft);
  // Render compares just the pixel size, which can be the same at two scales (1 layout pixel is 2
  // device pixels at both 1.25 and 1.5), so the surface with the old device scale is dropped here.
  frame_.reset();
  NeedLayout();
}

void Window::CenterWindow() {
  Rect area;
  Window* owner = Owner();
  // A hidden or minimised owner has no useful place on the screen, so the screen itself is used
  // then.
  if (owner && owner->shown_ && owner->host_ && !owner->IsMinimized()) {
    area = owner->host_->Bounds();
  } else {
    Size screen = Host().ScreenSize();
    area = Rect{0, 0, screen.cx, screen.cy};
  }
  Size device = DeviceSize();
  // All in device pixels: an owner at left 100 and 800 wide puts a window 300 wide at 100 + 500 /
  // 2 = 350, before the work area is applied.
  MoveTo(InsideWorkArea(Point{area.left + (area.Width() - device.cx) / 2, area.top + (area.Height() - device.cy) / 2}));
}

Point Window::InsideWorkArea(Point topLeft) const {
  const Rect work = Host().WorkArea();
  // An empty work area sets no limits, and the point stays as it is.
  if (work.IsEmpty()) return topLeft;
  const Size device = DeviceSize();
  // Too big for the area: its top-left corner (caption, close button) stays inside.
  topLeft.x = std::max(work.left, std::min(topLeft.x, work.right - device.cx));
  // With a work area from 0 to 1080, a window 400 high at 900 moves up to 680. One 1200 high would
  // get -120, and the outer max makes that 0.
  topLeft.y = std::max(work.top, std::min(topLeft.y, work.bottom - device.cy));
  return topLeft;
}

void Window::Resize(int width, int height) {
  Point topLeft = Position();
  // At least 1 by 1, so the frame and the host window keep a real size.
  size_ = Size{std::max(1, width), std::max(1, height)};
  // A window that grows past the work area's edge moves back inside it.
  PlaceHost(InsideWorkArea(topLeft));
  frame_.reset();
  NeedLayout();
}

void Window::SetTitle(const std::string& title) {
  title_ = title;
  if (host_) host_->SetTitle(title);
}

void Window::SetRightToLeft(bool rtl) {
  if (rtl == rtl_) return;
  rtl_ = rtl;
  NeedLayout();
}

void Window::SetIcon(const std::string& imageName) {
  SharedSurface icon = ImageCache::Instance().Get(imageName);
  // When the image cannot be had, the icon set before stays.
  if (icon && host_) host_->SetIcon(icon.get());
}

// Just marks the window; PaintIfDirty draws later, so many changes in a row cost one frame.
void Window::Invalidate() { dirty_ = true; }

void Window::NeedLayout() {
  needLayout_ = true;
  dirty_ = true;
}

void Window::Layout() {
  // Cleared before SetPos, so a control that asks for a new layout while it is being placed leaves
  // the flag set for another pass.
  needLayout_ = false;
  if (skin_ && skin_->root) skin_->root->SetPos(Rect{0, 0, size_.cx, size_.cy});
  dirty_ = true;
}

// Needs a window whose skin is built, since skin_ and its root are used directly. Works for a
// hidden window too, which SaveScreenshot relies on.
cairo_surface_t* Window::Render() {
  Size device = DeviceSize();
  if (!frame_ || cairo_image_surface_get_width(frame_.get()) != device.cx ||
      cairo_image_surface_get_height(frame_.get()) != device.cy) {
    frame_.reset(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, device.cx, device.cy));
    // Everything paints in layout pixels; cairo and pango draw at the device's density.
    cairo_surface_set_device_scale(frame_.get(), scale_, scale_);
    dirty_ = true;
  }
  // Comes before the dirty_ test because Layout sets dirty_.
  if (needLayout_) Layout();
  if (!dirty_) return frame_.get();
  // Painting may ask for another layout (a text that changed a size); do it first.
  CairoPtr cr(cairo_create(frame_.get()));
  // SOURCE replaces pixels instead of blending, so this fill really empties the frame. With OVER,
  // a transparent fill would leave the previous picture in place.
  cairo_set_operator(cr.get(), CAIRO_OPERATOR_SOURCE);
  cairo_set_source_rgba(cr.get(), 0, 0, 0, 0);
  cairo_paint(cr.get());
  cairo_set_operator(cr.get(), CAIRO_OPERATOR_OVER);
  // The clip stays for the rest of the painting, so popup and tooltip are cut at the round corners
  // as well.
  if (skin_->roundCorner.cx > 0 || skin_->roundCorner.cy > 0) {
    RoundedRectPath(cr.get(), Rect{0, 0, size_.cx, size_.cy}, skin_->roundCorner);
    cairo_clip(cr.get());
  }
  if (!skin_->bkTrans) FillRect(cr.get(), Rect{0, 0, size_.cx, size_.cy}, skin_->bkColor);
  // Cleared before the tree paints, so an Invalidate made during painting is kept for the next
  // pass.
  dirty_ = false;
  skin_->root->Paint(cr.get());
  if (ShowsFocusRing()) PaintFocusRing(cr.get(), focus_->FocusBox(), skin_->focusColor);
  // Painted after the tree to lie above all controls, with the tooltip on top of both.
  if (popup_) popup_->PaintPopup(cr.get());
  PaintTooltip(cr.get());
  cairo_surface_flush(frame_.get());
  return frame_.get();
}

void Window::PaintIfDirty() {
  // A hidden window keeps its flags, so the pending paint happens once it is shown.
  if (closed_ || !shown_ || (!dirty_ && !needLayout_)) return;
  cairo_surface_t* frame = Render();
  if (host_) host_->Present(frame);
}

void Window::PaintDirect(const std::function<void(cairo_t*)>& draw, std::optional<Rect> area) {
  if (closed_ || !skin_) return;
  // A frame repainted from the tree first has changed everywhere: then all of it is shown.
  const bool repainted = !frame_ || dirty_ || needLayout_;
  // Clears the flags read above, so repainted has to be worked out before this call.
  cairo_surface_t* frame = Render();
  {
    CairoPtr cr(cairo_create(frame));
    if (skin_->roundCorner.cx > 0 || skin_->roundCorner.cy > 0) {
      RoundedRectPath(cr.get(), Rect{0, 0, size_.cx, size_.cy}, skin_->roundCorner);
      cairo_clip(cr.get());
    }
    if (area) {
      cairo_rectangle(cr.get(), area->left, area->top, area->Width(), area->Height());
      // Cairo intersects clips, so the drawing stays inside both the area and the round corners.
      cairo_clip(cr.get());
    }
    draw(cr.get());
  }
  cairo_surface_flush(frame);
  if (!shown_ || !host_) return;
  if (repainted || !area) return host_->Present(frame);
  // The device pixels the area touches, inside the frame.
  const Size device = DeviceSize();
  // Rounded outwards so that partly covered device pixels are shown too: at scale 1.25, left 3 and
  // right 10 give 3.75 and 12.5, hence 3 and 13.
  const Rect part =
      Rect{static_cast<int>(std::floor(area->left * scale_)), static_cast<int>(std::floor(area->top * scale_)),
           static_cast<int>(std::ceil(area->right * scale_)), static_cast<int>(std::ceil(area->bottom * scale_))}
          .Intersect(Rect{0, 0, device.cx, device.cy});
  if (!part.IsEmpty()) host_->PresentArea(frame, part);
}

bool Window::SaveScreenshot(const std::filesystem::path& png) {
  cairo_surface_t* frame = Render();
  cairo_status_t st = cairo_surface_write_to_png(frame, png.string().c_str());
  if (st != CAIRO_STATUS_SUCCESS) {
    LOG(WARNING) << " Screenshot not written: " << png.string() << ": " << cairo_status_to_string(st);
    return false;
  }
  return true;
}

// ---- input ----

Control* Window::HitTestAt(Point p) {
  // Positions are stale while a layout is pending, and the hit would be tested against the old
  // places.
  if (needLayout_) Layout();
  return skin_ && skin_->root ? skin_->root->HitTest(p) : nullptr;
}

void Window::RestartTooltip(const std::string& text) {
  // The same text again, as on each move within one control, leaves the running timer alone;
  // otherwise every move would start the delay anew.
  if (text == pendingTooltip_ && (!text.empty() || tooltip_.empty())) return;
  pendingTooltip_ = text;
  if (!tooltip_.empty()) {
    tooltip_.clear();
    Invalidate();
  }
  if (text.empty()) KillTimer(TOOLTIP_TIMER);
  else SetTimer(TOOLTIP_TIMER, TOOLTIP_DELAY_MS);
}

void Window::PaintTooltip(cairo_t* cr) {
  if (tooltip_.empty()) return;
  TextStyle style;
  style.color = Color(0xff000000);
  style.valign = VAlign::TOP;
  TextLayout probe = LayoutText(Fonts(), tooltip_, style, Rect{0, 0, 400, 100});
  // Room for the margins that Deflate takes off again below: 4 left and right, 3 above and below.
  int w = probe.Width() + 8, h = probe.Height() + 6;
  // Kept inside the window: at width 300, a tooltip 120 wide with the mouse at 250 starts at 180.
  // A tooltip wider than the window starts at 0.
  int x = std::clamp(mouse_.x, 0, std::max(0, size_.cx - w)), y = mouse_.y + 20;
  // No room below the pointer: the box goes above it, with a gap of 4.
  if (y + h > size_.cy) y = std::max(0, mouse_.y - h - 4);
  Rect box{x, y, x + w, y + h};
  FillRect(cr, box, Color(0xffffffe1));
  DrawBorder(cr, box, Rect{1, 1, 1, 1}, Color(0xff767676));
  LayoutText(Fonts(), tooltip_, style, box.Deflate(Rect{4, 3, 4, 3})).Draw(cr);
}

void Window::SetHot(Control* c) {
  if (c == hot_) return;
  Control* old = hot_;
  // Set before the events go out, so a leave handler already sees the new state.
  hot_ = c;
  if (old) {
    InputEvent leave{InputEvent::MOUSE_LEAVE};
    old->DoEvent(leave);
  }
  // The leave handler may have changed hot_ or removed c from the tree; then c must not get an
  // enter event.
  if (c && hot_ == c) {
    InputEvent enter{InputEvent::MOUSE_ENTER};
    c->DoEvent(enter);
  }
}

// No leave or kill-focus event is sent; the pointers and the control's own flags are simply reset.
void Window::ForgetControl(Control* c) {
  if (hot_ == c) hot_ = nullptr;
  if (capture_ == c) capture_ = nullptr;
  if (focus_ == c) {
    focus_ = nullptr;
    if (host_) host_->SetTextInput(false);
  }
  if (popup_ == c) popup_ = nullptr;
  c->hot_ = c->pushed_ = c->focused_ = false;
}

void Window::SetFocus(Control* c) {
  if (c == focus_) return;
  Control* old = focus_;
  focus_ = c;
  if (old) {
    InputEvent kill{InputEvent::KILL_FOCUS};
    old->DoEvent(kill);
  }
  // As in SetHot: the kill-focus handler may have moved the focus elsewhere or dropped c.
  if (c && focus_ == c) {
    InputEvent set{InputEvent::SET_FOCUS};
    c->DoEvent(set);
  }
  // Asks focus_ rather than c, since the handlers may have changed it. With no focus the cast
  // gives null and text input goes off.
  if (host_) host_->SetTextInput(dynamic_cast<Edit*>(focus_) != nullptr);
  Invalidate();
}

void Window::FocusNext(bool backward) {
  if (needLayout_) Layout();
  std::vector<Control*> order;
  if (skin_ && skin_->root)
    skin_->root->ForEach([&](Control& c) {
      // Controls outside the client area (a collapsed panel below it) are not reachable.
      if (c.IsFocusable() && c.IsShown() && c.Pos().top < size_.cy && c.Pos().left < size_.cx && c.Pos().bottom > 0 &&
          c.Pos().right > 0)
        order.push_back(&c);
    });
  if (order.empty()) return;
  // Moves the names in tabLast_ to the end while both groups keep their tree order: ok, close,
  // cancel with close listed becomes ok, cancel, close.
  std::stable_partition(order.begin(), order.end(), [this](Control* c) {
    return std::find(tabLast_.begin(), tabLast_.end(), c->Name()) == tabLast_.end();
  });
  auto it = std::find(order.begin(), order.end(), focus_);
  size_t i;
  if (it == order.end()) i = backward ? order.size() - 1 : 0;
  else {
    size_t cur = static_cast<size_t>(it - order.begin());
    // Adding size - 1 instead of subtracting 1 keeps the unsigned index from passing below zero:
    // of 3 controls, going back from 0 gives (0 + 2) % 3 = 2.
    i = backward ? (cur + order.size() - 1) % order.size() : (cur + 1) % order.size();
  }
  SetFocus(order[i]);
}

void Window::OpenPopup(Combo* combo) {
  // One popup at a time: the old combo is closed before the pointer changes.
  if (popup_ && popup_ != combo) popup_->DropDown(false);
  popup_ = combo;
  Invalidate();
}

void Window::ClosePopup(Combo* combo) {
  // A combo that is no longer the open one must not clear the pointer to its successor.
  if (popup_ == combo) popup_ = nullptr;
  popupCapture_ = false;
  Invalidate();
}

bool Window::IsCaptionPoint(Point p) {
  const Rect& c = skin_->caption;
  // The right value of the caption is a distance from the window's right edge, so the strip grows
  // with the window: width 400 and right 40 end it at 360.
  Rect area{c.left, c.top, size_.cx - c.right, c.bottom};
  if (!area.Contains(p)) return false;
  if (popup_ && popup_->PopupContains(p)) return false;
  Control* hit = HitTestAt(p);
  // Buttons and other interactive controls on the caption keep their clicks; the rest of the strip
  // drags the window.
  return !hit || !hit->IsInteractive();
}

void Window::DispatchInput(InputEvent e) {
  if (closed_ || !skin_) return;
  if (e.type == InputEvent::KEY_DOWN || e.type == InputEvent::KEY_UP) {
    // A screen reader hears every key first; a key it takes (its own commands) goes no
    // further, nor does the text that key would type.
    if (accessibility::KeyToListeners(e)) {
      textOfTakenKey_ = e.type == InputEvent::KEY_DOWN;
      return;
    }
    // A key the reader left alone may type its text, even if the text of an earlier taken key did
    // not come.
    if (e.type == InputEvent::KEY_DOWN) textOfTakenKey_ = false;
    // Releases, and keys without a code of their own here, matter just to the listeners above.
    if (e.type == InputEvent::KEY_UP || e.key == KEY_NONE) return;
  }
  if (e.type == InputEvent::TEXT_INPUT && textOfTakenKey_) {
    textOfTakenKey_ = false;
    return;
  }
  if (disabled_ > 0 && e.type != InputEvent::MOUSE_LEAVE) {
    // A modal child owns the input; a click or key here brings it back to the top, so
    // it is never left hidden behind this window.
    if (e.type == InputEvent::BUTTON_DOWN || e.type == InputEvent::KEY_DOWN)
      if (Window* box = ModalChild(); box && box->host_) box->host_->Raise();
    return;
  }
  if (e.type == InputEvent::MOUSE_MOVE || e.type == InputEvent::BUTTON_DOWN) mouse_ = e.pt;
  // Any press, key, wheel turn or leave hides the tooltip and stops a waiting one.
  if (e.type != InputEvent::MOUSE_MOVE) RestartTooltip("");
  switch (e.type) {
    case InputEvent::MOUSE_MOVE: {
      if (dragging_ && dragPointerStart_) {
        const auto pointer = Host().GlobalPointer();
        // The button went up where this window did not see it: the drag is over.
        if (!pointer || !pointer->leftDown) {
          dragging_ = false;
          dragPointerStart_.reset();
        } else {
          // Worked out from the start of the drag, so no error adds up: window at 100, pointer
          // from 500 to 530, new place 130.
          MoveTo(Point{dragWindowStart_.x + pointer->screen.x - dragPointerStart_->x,
                       dragWindowStart_.y + pointer->screen.y - dragPointerStart_->y});
          return;
        }
      }
      if (dragging_) {
        // Without a screen pointer, e.pt is relative to the moving window, so the step is what
        // separates it from the pressed point: 4 layout pixels at scale 1.5 move the window by 6.
        Point at = Position();
        MoveTo(Point{at.x + static_cast<int>(std::lround((e.pt.x - dragStart_.x) * scale_)),
                     at.y + static_cast<int>(std::lround((e.pt.y - dragStart_.y) * scale_))});
        return;
      }
      if (popup_ && (popupCapture_ || popup_->PopupContains(e.pt))) {
        // Controls beneath the drop-down must not look hovered.
        SetHot(nullptr);
        popup_->PopupEvent(e);
        // The event may have closed the popup, so popup_ is read again.
        RestartTooltip(popup_ ? popup_->HotItemTooltip() : std::string());
        return;
      }
      // While a button is held, the pressed control gets the moves even outside its bounds, and no
      // other control becomes hot.
      if (capture_) {
        capture_->DoEvent(e);
        return;
      }
      Control* hit = HitTestAt(e.pt);
      SetHot(hit);
      // hot_ is used instead of hit because the enter and leave handlers may have dropped that
      // control.
      if (hot_) hot_->DoEvent(e);
      RestartTooltip(hot_ && hot_->IsEnabled() ? hot_->Tooltip() : std::string());
      return;
    }
    case InputEvent::BUTTON_DOWN: {
      if (popup_) {
        if (popup_->PopupContains(e.pt)) {
          popupCapture_ = true;
          popup_->PopupEvent(e);
          return;
        }
        // Kept aside, as closing may clear popup_. A click outside the list closes it and then
        // acts on what it hit, unless that is the combo itself, which would open again.
        Combo* open = popup_;
        open->DropDown(false);
        if (HitTestAt(e.pt) == open) return;  // a click on the open combo only closes it
      }
      Control* hit = HitTestAt(e.pt);
      if (e.button == 1 && IsCaptionPoint(e.pt)) {
        dragging_ = true;
        dragStart_ = e.pt;
        dragWindowStart_ = Position();
        // Without a screen pointer this stays empty, and the drag falls back to window-relative
        // steps.
        dragPointerStart_.reset();
        if (const auto pointer = Host().GlobalPointer()) dragPointerStart_ = pointer->screen;
        return;
      }
      SetHot(hit);
      focusRing_ = false;
      // A click on something that cannot take the focus removes it from the control that had it.
      SetFocus(hit && hit->IsFocusable() ? hit : nullptr);
      capture_ = hit;
      if (hit) hit->DoEvent(e);
      return;
    }
    case InputEvent::BUTTON_UP: {
      if (dragging_) {
        // However soon after the press: a release always ends the drag.
        dragging_ = false;
        dragPointerStart_.reset();
        return;
      }
      if (popup_ && (popupCapture_ || popup_->PopupContains(e.pt))) {
        popupCapture_ = false;
        popup_->PopupEvent(e);
        return;
      }
      Control* target = capture_;
      // Released before the event, as its handler may close the window or start something new.
      capture_ = nullptr;
      if (target) target->DoEvent(e);
      if (!closed_) SetHot(HitTestAt(e.pt));
      return;
    }
    case InputEvent::WHEEL: {
      if (popup_) {
        popup_->PopupEvent(e);
        return;
      }
      // Climbs from the control under the mouse to the nearest box that has something to scroll;
      // boxes that cannot scroll pass the wheel on. A focused combo met on the way takes it first.
      for (Control* c = HitTestAt(e.pt); c; c = c->Parent()) {
        if (auto* box = dynamic_cast<Container*>(c); box && box->CanScroll() && box->ScrollRange() > 0) {
          box->DoEvent(e);
          return;
        }
        if (c == focus_ && dynamic_cast<Combo*>(c)) {
          c->DoEvent(e);
          return;
        }
      }
      return;
    }
    case InputEvent::KEY_DOWN:
      // Comes before the Tab handling, so a program can take Tab for itself. While a popup is
      // open, keys go to the popup instead, Tab included.
      if (!popup_ && OnKeyDown(e.key, e.mods)) return;
      if (e.key == KEY_TAB && !popup_) {
        FocusNext(e.mods & MOD_SHIFT);
        focusRing_ = true;
        Invalidate();
        return;
      }
      if (popup_) {
        popup_->DoEvent(e);
        return;
      }
      // A focused control on a page that went away hears nothing.
      if (focus_ && focus_->IsShown()) focus_->DoEvent(e);
      return;
    case InputEvent::TEXT_INPUT:
      if (focus_) focus_->DoEvent(e);
      return;
    default: return;
  }
}

void Window::HandleHostEvent(const HostEvent& e) {
  switch (e.type) {
    case HostEvent::INPUT: {
      InputEvent input = e.input;  // the host speaks device pixels
      if (input.pt.x >= 0 && input.pt.y >= 0) input.pt = FromDevice(input.pt);
      DispatchInput(std::move(input));
      break;
    }
    case HostEvent::CLOSE_REQUEST:
      // With the display lost, OnUserCloseRequest is not asked; OnClose still is, through
      // MSG_CLOSE.
      if (!e.displayLost && OnUserCloseRequest()) break;
      HandleMessage(MSG_CLOSE, 0, 0);
      break;
    case HostEvent::EXPOSE:
    case HostEvent::RESTORED: Invalidate(); break;
    default: break;
  }
}

void Window::MoveMouse(Point p) {
  InputEvent e{InputEvent::MOUSE_MOVE};
  e.pt = p;
  DispatchInput(e);
}

void Window::MouseButton(Point p, bool down, int button) {
  InputEvent e;
  e.type = down ? InputEvent::BUTTON_DOWN : InputEvent::BUTTON_UP;
  e.pt = p;
  e.button = button;
  DispatchInput(e);
}

bool Window::ClickAt(Point p, int button) {
  // The move comes first so that hover state is as with a real mouse. The result says that the
  // events were sent, not that a control reacted.
  MoveMouse(p);
  MouseButton(p, true, button);
  MouseButton(p, false, button);
  return true;
}

bool Window::ClickControl(std::string_view name) { return ClickControl(FindControl(name)); }

bool Window::ClickControl(Control* c) {
  if (needLayout_) Layout();
  if (!c || !c->IsShown() || !c->IsEnabled() || c->Pos().IsEmpty()) return false;
  Point p = c->Pos().Center();
  Control* hit = HitTestAt(p);
  bool reaches = false;
  // The topmost hit may be a child of c, so its parents are searched. A control covered by another
  // one is not clicked.
  for (Control* h = hit; h; h = h->Parent())
    if (h == c) reaches = true;
  if (!reaches) return false;
  return ClickAt(p);
}

bool Window::ClickLink(std::string_view name, size_t index) {
  if (needLayout_) Layout();
  auto* t = dynamic_cast<TextControl*>(FindControl(name));
  if (!t || !t->IsShown()) return false;
  auto box = t->LinkBox(index);
  if (!box) return false;
  return ClickAt(Point{box->left + std::max(1, box->Width() / 2), box->top + box->Height() / 2});
}

bool Window::ChooseComboItem(std::string_view name, size_t index) {
  auto* combo = dynamic_cast<Combo*>(FindControl(name));
  if (!combo || !combo->IsShown() || !combo->IsEnabled()) return false;
  if (!combo->IsDropped() && !ClickControl(name)) return false;
  // Scrolls one notch per round until the entry has a box. The limit of 100 ends the loop if it
  // does not come into view.
  for (int i = 0; i < 100 && combo->IsDropped(); ++i) {
    if (auto box = combo->ItemBox(index)) return ClickAt(box->Center());
    if (!combo->Item(index) || !combo->Item(index)->visible) break;
    // Turns up for entries before the selection, else down: selection 8 and index 2 give 1, while
    // no selection gives -1.
    Wheel(combo->PopupBox().Center(), combo->CurSel() >= 0 && static_cast<size_t>(combo->CurSel()) > index ? 1 : -1);
  }
  // A failed choice does not leave the list open.
  combo->DropDown(false);
  return false;
}

void Window::Wheel(Point p, int notches) {
  InputEvent e{InputEvent::WHEEL};
  e.pt = p;
  e.wheel = notches;
  DispatchInput(e);
}

void Window::PressKey(Key key, unsigned mods) {
  InputEvent e{InputEvent::KEY_DOWN};
  e.key = key;
  e.mods = mods;
  // The X key data is filled in because KeyToListeners gets the whole event. No KEY_UP follows.
  XKey x = XKeyOf(key);
  e.keysym = x.keysym;
  e.keycode = x.keycode;
  e.keyName = std::move(x.name);
  DispatchInput(e);
}

void Window::TypeText(std::string_view utf8) {
  // The whole string goes as one event without key events; if a screen reader took the last key,
  // DispatchInput drops it.
  InputEvent e{InputEvent::TEXT_INPUT};
  e.text = std::string(utf8);
  DispatchInput(e);
}

}  // namespace ui
