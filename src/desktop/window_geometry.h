// A window's geometry and state as its native signals tell them, in the
// window-state file's terms (see window_state.h).
//
// The rule:
//   - position and size are those of the last normal geometry: read while the
//     window is mapped and neither maximized nor full screen. An unmapped
//     window answers with where it was first asked to appear, and a maximized
//     one with the screen, so neither is taken;
//   - without a window manager a window may be mapped and closed without a
//     single configure event, so the glue also reads the geometry when the
//     window is mapped, hidden or asked to close;
//   - a window shows as visible once shown; a hide that follows a close
//     request is the close, not a hide, and keeps it visible (a window closed
//     while shown comes back shown);
//   - a configure event tells whether the window moved or was resized since
//     the last one (the first one does both);
//   - on a display that does not tell a window where it is (Wayland: the
//     compositor places windows and keeps their place to itself, every read
//     answers 0,0) the state has a size but no position, so that a saved
//     position is kept rather than replaced by that 0,0.
// Decorations are the glue's to add: the tracker leaves `decorated` empty.
//
// Threads: none of its own; one window's tracker is used from one thread.
#pragma once

#include "desktop/window_state.h"

namespace nilo::desktop {

// Whole logical points, as the windowing system gives them.
struct IntRect {
  int x = 0, y = 0, width = 0, height = 0;
  friend bool operator==(const IntRect&, const IntRect&) = default;
};

class WindowGeometryTracker {
 public:
  struct Change {
    bool moved = false;
    bool resized = false;
  };
  // A configure event: the window's position and the event's size.
  Change configured(const IntRect& geometry);
  // The window's position and size read now; taken as the normal geometry
  // only when `mapped` and neither maximized nor full screen.
  void read(bool mapped, const IntRect& geometry);
  void state_changed(bool maximized, bool fullscreen);
  void shown();
  void hidden();
  void close_requested();
  // The display does not tell positions: state() leaves the position out.
  void positions_unknown() { positions_known_ = false; }

  bool maximized() const { return maximized_; }
  bool fullscreen() const { return fullscreen_; }
  WindowState state() const;

 private:
  IntRect configured_;
  bool have_configured_ = false;
  IntRect normal_;
  bool have_normal_ = false;
  bool maximized_ = false, fullscreen_ = false, visible_ = false;
  bool closing_ = false;  // a close was asked for and not refused
  bool positions_known_ = true;
};

}  // namespace nilo::desktop
