/*
 * Fits the window's subviews to the area below the title bar and copies a view's theme colour to
 * the window background. A request posts the pass to the main thread, where one rectangle is
 * computed and applied to each subview.
 */
#include "window/title_bar.h"

#include <cmath>

namespace nilo::window {
namespace {

bool same_rect(const shell::Rect& a, const shell::Rect& b) {
  // NaN compares unequal, so a NaN component counts as different.
  return a.x == b.x && a.y == b.y && a.width == b.width && a.height == b.height;
}

shell::Rect target_rect(const shell::NativeWindow& w) {
  if ((w.style_mask() & shell::kFullScreenStyleMask) == 0) return w.content_layout_rect();
  // Kept in full screen when there is no separate title bar or its measured height is unusable.
  double h = kDefaultTitleBarHeight;
  if (auto tf = w.separate_title_bar_frame()) {
    const shell::Rect wf = w.frame();
    // Distance from the window's top edge down to the bar's lower edge, with y growing upwards.
    // For a window at y 0, 900 high, and a bar at y 868, 28 high, c is 32 and replaces 28.
    const double c = (wf.y + wf.height) - tf->y;
    double m = tf->height;
    if (c > 0 && (std::isnan(m) || c > m)) m = c;
    if (m > 0 && m <= kMaxTitleBarHeight) h = m;
  }
  shell::Rect r = w.content_bounds();
  r.height -= h;
  return r;
}

}  // namespace

void run_title_bar_pass(shell::NativeWindow& w) {
  if (!w.has_content_view()) return;
  const shell::Rect r = target_rect(w);
  for (shell::NativeView* view : w.subviews()) {
    if (!same_rect(view->frame(), r)) view->set_frame(r);
    if (view->has_theme_color()) {
      if (auto color = view->theme_color()) w.set_background_color(*color);
    }
  }
}

void request_title_bar_pass(shell::App& app, shell::Window& window) {
  if (window.native_window() == nullptr) return;
  // Captures the label, not the window, which may be gone when the task runs.
  app.run_on_main([&app, label = window.label()] {
    auto* w = app.window(label);
    if (auto* native = w ? w->native_window() : nullptr) run_title_bar_pass(*native);
  });
}

}  // namespace nilo::window
