/*
 * Presents a GTK window and its web view through an interface whose y axis grows upwards, while
 * GTK's grows downwards. Positions are read from GTK and flipped on the way out; a new view frame
 * goes in as widget margins. Methods that touch the widgets first check whether the window is
 * destroyed, and then do nothing or return an empty result.
 */
#include "shell/gtk/gtk_native_window.h"

#include <algorithm>

#include "shell/gtk/gtk_window.h"
#include "shell/gtk/native_geometry.h"

namespace nilo::shell::gtk {
namespace {

Rect allocation_of(GtkWidget* widget) {
  GtkAllocation a;
  gtk_widget_get_allocation(widget, &a);
  return {double(a.x), double(a.y), double(a.width), double(a.height)};
}

// The box's own rectangle, y-down, relative to the toplevel.
Rect box_rect(const GtkShellWindow& w) { return allocation_of(w.content_box()); }

}  // namespace

Rect GtkWebViewNativeView::frame() const {
  if (window_.destroyed()) return {};
  Rect box = box_rect(window_);
  Rect view = allocation_of(GTK_WIDGET(window_.web_view()));
  // Both rectangles are relative to the toplevel, so subtracting the box's origin makes the view
  // relative to the box: y 40 in a box at y 30 becomes 10.
  Rect relative{view.x - box.x, view.y - box.y, view.width, view.height};
  return flip_y(relative, box.height);
}

void GtkWebViewNativeView::set_frame(const Rect& frame) {
  if (window_.destroyed()) return;
  Rect box = box_rect(window_);
  // Margins persist, whereas an allocation set directly would be lost at the next layout. The view
  // moves only when GTK lays out again, so frame() can still give the old place right after this
  // call.
  Margins m = margins_for(frame, {0, 0, box.width, box.height});
  GtkWidget* view = GTK_WIDGET(window_.web_view());
  gtk_widget_set_margin_start(view, m.left);
  gtk_widget_set_margin_end(view, m.right);
  gtk_widget_set_margin_top(view, m.top);
  gtk_widget_set_margin_bottom(view, m.bottom);
}

std::optional<Rgba> GtkWebViewNativeView::theme_color() const {
  if (window_.destroyed()) return std::nullopt;
  GdkRGBA c;
  if (!webkit_web_view_get_theme_color(window_.web_view(), &c)) return std::nullopt;
  return Rgba{c.red, c.green, c.blue, c.alpha};
}

GtkNativeWindow::~GtkNativeWindow() {
  // Drops only this object's own reference; the style context holds another while the provider is
  // attached.
  if (background_) g_object_unref(background_);
}

bool GtkNativeWindow::has_content_view() const { return !window_.destroyed() && window_.content_box(); }

Rect GtkNativeWindow::content_bounds() const {
  if (window_.destroyed()) return {};
  Rect box = box_rect(window_);
  return {0, 0, box.width, box.height};
}

std::vector<NativeView*> GtkNativeWindow::subviews() {
  if (window_.destroyed()) return {};
  // The pointer is to a member, so it must not outlive this object or be deleted by the caller.
  return {&view_};
}

std::uint64_t GtkNativeWindow::style_mask() const { return window_.fullscreen() ? kFullScreenStyleMask : 0; }

Rect GtkNativeWindow::frame() const {
  if (window_.destroyed()) return {};
  GtkWindow* w = window_.gtk_window();
  int x = 0, y = 0, width = 0, height = 0;
  gtk_window_get_position(w, &x, &y);
  gtk_window_get_size(w, &width, &height);
  // Screen coordinates grow upwards from the bottom of the whole screen area.
  GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(w));
  // Finds the lowest edge of all monitors: one 1080 high at y 0 and one 1440 high at y 200 give
  // 1640.
  int bottom = 0;
  for (int i = 0, n = gdk_display_get_n_monitors(display); i < n; ++i) {
    GdkRectangle g;
    gdk_monitor_get_geometry(gdk_display_get_monitor(display, i), &g);
    bottom = std::max(bottom, g.y + g.height);
  }
  return flip_y({double(x), double(y), double(width), double(height)}, bottom);
}

void GtkNativeWindow::set_background_color(const Rgba& color) {
  if (window_.destroyed()) return;
  // The provider is attached once and then reloaded, so repeated colour changes replace the rule
  // instead of piling up providers.
  if (!background_) {
    background_ = gtk_css_provider_new();
    gtk_style_context_add_provider(gtk_widget_get_style_context(GTK_WIDGET(window_.gtk_window())),
                                   GTK_STYLE_PROVIDER(background_), GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  }
  gtk_css_provider_load_from_data(background_, background_css(color).c_str(), -1, nullptr);
}

}  // namespace nilo::shell::gtk
