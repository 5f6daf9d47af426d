/*
 * Turns a window's signals into the state to be saved. The tracker holds two rectangles: the last
 * configure event's, used only to tell moves and resizes, and the last normal one, which read()
 * takes and state() reports. Flags set by the other calls decide whether a read or a hide counts.
 */
#include "desktop/window_geometry.h"

namespace nilo::desktop {

WindowGeometryTracker::Change WindowGeometryTracker::configured(const IntRect& geometry) {
  Change change;
  change.moved = !have_configured_ || geometry.x != configured_.x || geometry.y != configured_.y;
  change.resized = !have_configured_ || geometry.width != configured_.width || geometry.height != configured_.height;
  configured_ = geometry;
  have_configured_ = true;
  return change;
}

void WindowGeometryTracker::read(bool mapped, const IntRect& geometry) {
  if (!mapped || maximized_ || fullscreen_) return;
  normal_ = geometry;
  have_normal_ = true;
}

void WindowGeometryTracker::state_changed(bool maximized, bool fullscreen) {
  // Must be set before the maximized window is read, or read() would take the screen's rectangle
  // as the normal one.
  maximized_ = maximized;
  fullscreen_ = fullscreen;
}

void WindowGeometryTracker::shown() { visible_ = true; }

void WindowGeometryTracker::hidden() {
  if (!closing_) visible_ = false;
}

void WindowGeometryTracker::close_requested() { closing_ = true; }

WindowState WindowGeometryTracker::state() const {
  WindowState s;
  if (have_normal_) {
    if (positions_known_) s.position = Point{double(normal_.x), double(normal_.y)};
    s.size = shell::Size{double(normal_.width), double(normal_.height)};
  }
  s.maximized = maximized_;
  s.fullscreen = fullscreen_;
  s.visible = visible_;
  return s;
}

}  // namespace nilo::desktop
