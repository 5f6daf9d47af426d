// The native-window view of a shell window on GTK, for the title-bar pass.
//   content view  the window's content box (its only child)
//   subviews      [the web view]
//   frames        points, y growing upwards; the content view's bounds start
//                 at (0, 0); the window frame is in screen coordinates
//   style mask    kFullScreenStyleMask while the window is full screen
//   layout rect   the content bounds: a GTK title or header bar never lies
//                 inside the content box
//   set_frame     places the web view inside the box through its margins
//   background    a CSS provider on the window
// There is no separate title-bar window on Linux.
// Threads: main thread only. Owned by its GtkShellWindow.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "shell/native_window.h"

namespace nilo::shell::gtk {

class GtkShellWindow;

class GtkWebViewNativeView final : public NativeView {
 public:
  explicit GtkWebViewNativeView(GtkShellWindow& window) : window_(window) {}
  Rect frame() const override;
  void set_frame(const Rect& frame) override;
  bool has_theme_color() const override { return true; }
  std::optional<Rgba> theme_color() const override;

 private:
  GtkShellWindow& window_;
};

class GtkNativeWindow final : public NativeWindow {
 public:
  explicit GtkNativeWindow(GtkShellWindow& window) : window_(window), view_(window) {}
  ~GtkNativeWindow() override;
  bool has_content_view() const override;
  Rect content_bounds() const override;
  std::vector<NativeView*> subviews() override;
  std::uint64_t style_mask() const override;
  Rect content_layout_rect() const override { return content_bounds(); }
  Rect frame() const override;
  std::optional<Rect> separate_title_bar_frame() const override { return std::nullopt; }
  void set_background_color(const Rgba& color) override;

 private:
  GtkShellWindow& window_;
  GtkWebViewNativeView view_;
  GtkCssProvider* background_ = nullptr;
};

}  // namespace nilo::shell::gtk
