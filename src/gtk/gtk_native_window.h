// The native-window view of a shell window on GTK, for the title-bar pass.
//   content view  the window's client area: the client-side title bar, a menu
//                 bar the window shows under it and the content box, as on a
//                 system where the content extends under the title bar
//   subviews      [the web view]
//   frames        points, y growing upwards; the content view's bounds start
//                 at (0, 0); the window frame is in screen coordinates
//   style mask    kFullScreenStyleMask while the window is full screen
//   layout rect   the web view's slot: the client area below the title bar
//                 and a menu bar
//   separate      in full screen, where GTK hides the title bar, a title bar
//                 of the header bar's measured height along the top edge
//   set_frame     places the web view inside its slot through its margins,
//                 written only when they change
//   background    the window's title-bar CSS (see gtk_title_bar.h)
// The slot is the web view's allocation with the margins it was laid out
// with, so a frame set is read back at once, before GTK lays the window out
// again. Threads: main thread only. Owned by its GtkShellWindow.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "shell/native_window.h"

namespace nilo::gtk {

class GtkShellWindow;

class GtkWebViewNativeView final : public shell::NativeView {
 public:
  explicit GtkWebViewNativeView(GtkShellWindow& window);
  ~GtkWebViewNativeView() override;
  shell::Rect frame() const override;
  void set_frame(const shell::Rect& frame) override;
  bool has_theme_color() const override { return true; }
  std::optional<shell::Rgba> theme_color() const override;
  // Where the window puts the view, whatever its margins; content-view terms.
  shell::Rect slot() const;

 private:
  static void on_size_allocate(GtkWidget*, GdkRectangle*, gpointer);

  GtkShellWindow& window_;
  shell::Rect slot_;  // toplevel coordinates, y down; empty until the first layout
};

class GtkNativeWindow final : public shell::NativeWindow {
 public:
  explicit GtkNativeWindow(GtkShellWindow& window) : window_(window), view_(window) {}
  bool has_content_view() const override;
  shell::Rect content_bounds() const override;
  std::vector<shell::NativeView*> subviews() override;
  std::uint64_t style_mask() const override;
  shell::Rect content_layout_rect() const override;
  shell::Rect frame() const override;
  std::optional<shell::Rect> separate_title_bar_frame() const override;
  void set_background_color(const shell::Rgba& color) override;

 private:
  GtkShellWindow& window_;
  GtkWebViewNativeView view_;
};

}  // namespace nilo::gtk
