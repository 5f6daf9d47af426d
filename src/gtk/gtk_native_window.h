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
// again. Threads: main thread only. Owned by its GtkShellWindow, which also
// owns the widgets and the geometry tracker both views read.
#pragma once

#include <gtk/gtk.h>
#include <optional>
#include <webkit2/webkit2.h>

#include "desktop/window_geometry.h"
#include "shell/native_window.h"

namespace nilo::gtk {

// The widgets of a shell window that its native window reads. All null from
// the moment the GTK window is destroyed: the views then answer empty.
struct ShellWindowWidgets {
  GtkWindow* window = nullptr;
  GtkWidget* content_box = nullptr;  // under the title bar (and a menu bar); holds the web view
  WebKitWebView* web_view = nullptr;
  // The page's theme colour as the shell's own script reads it, on renderers
  // where WebKit reports none (desktop/page_theme_color.h); read only when
  // WebKit gives no colour.
  std::optional<shell::Rgba> page_theme_color;
};

class GtkWebViewNativeView final : public shell::NativeView {
 public:
  explicit GtkWebViewNativeView(const ShellWindowWidgets& widgets);
  ~GtkWebViewNativeView() override;
  shell::Rect frame() const override;
  void set_frame(const shell::Rect& frame) override;
  bool has_theme_color() const override { return true; }
  std::optional<shell::Rgba> theme_color() const override;
  // Where the window puts the view, whatever its margins; content-view terms.
  shell::Rect slot() const;

 private:
  static void on_size_allocate(GtkWidget*, GdkRectangle*, gpointer);

  const ShellWindowWidgets& widgets_;
  shell::Rect slot_;  // toplevel coordinates, y down; empty until the first layout
};

class GtkNativeWindow final : public shell::NativeWindow {
 public:
  // Both are the window's own and outlive this object.
  GtkNativeWindow(const ShellWindowWidgets& widgets, const desktop::WindowGeometryTracker& geometry)
      : widgets_(widgets), geometry_(geometry), view_(widgets) {}
  bool has_content_view() const override;
  shell::Rect content_bounds() const override;
  std::vector<shell::NativeView*> subviews() override;
  std::uint64_t style_mask() const override;
  shell::Rect content_layout_rect() const override;
  shell::Rect frame() const override;
  std::optional<shell::Rect> separate_title_bar_frame() const override;
  void set_background_color(const shell::Rgba& color) override;

 private:
  const ShellWindowWidgets& widgets_;
  const desktop::WindowGeometryTracker& geometry_;  // full screen as the window last heard it
  GtkWebViewNativeView view_;
};

}  // namespace nilo::gtk
