/*
 * Translates between GTK's widget geometry, which is relative to the toplevel with y growing
 * downwards, and the content view's rectangles, whose y grows upwards from the bottom of the
 * client area. The size-allocate handler records the web view's slot; frame() and set_frame() then
 * work from that slot and the view's current margins, not from its last allocation. Both classes
 * read the same ShellWindowWidgets by reference, so once its window is null the geometry getters
 * answer empty and the setters do nothing.
 */
#include "gtk/gtk_native_window.h"

#include <algorithm>

#include "gtk/gtk_title_bar.h"
#include "desktop/native_window_geometry.h"

namespace nilo::gtk {
namespace {

shell::Rect allocation_of(GtkWidget* widget) {
  GtkAllocation a;
  gtk_widget_get_allocation(widget, &a);
  return {double(a.x), double(a.y), double(a.width), double(a.height)};
}

// The client area in the toplevel's coordinates (y down): from the top of the
// title bar, or of the window when none shows, to the bottom of the content.
shell::Rect client_area(const ShellWindowWidgets& w) {
  shell::Rect box = allocation_of(w.content_box);
  double top = 0;
  if (GtkWidget* bar = shown_title_bar(w.window)) top = allocation_of(bar).y;
  // The height runs from the top edge to the content's bottom: a bar at y 0 and a content box at y
  // 40, 600 high, give 40 + 600 - 0 = 640.
  return {box.x, top, box.width, box.y + box.height - top};
}

// A rectangle in the toplevel's coordinates in the content view's terms.
shell::Rect in_content_view(const shell::Rect& r, const shell::Rect& client) {
  // The subtraction makes the rectangle relative to the client area's top left corner first; the
  // flip then needs the client height to turn distances from the top into distances from the
  // bottom.
  return desktop::flip_y({r.x - client.x, r.y - client.y, r.width, r.height}, client.height);
}

desktop::Margins margins_of(GtkWidget* w) {
  return {gtk_widget_get_margin_start(w), gtk_widget_get_margin_top(w), gtk_widget_get_margin_end(w),
          gtk_widget_get_margin_bottom(w)};
}

}  // namespace

GtkWebViewNativeView::GtkWebViewNativeView(const ShellWindowWidgets& widgets) : widgets_(widgets) {
  // Ends with the view: GObject drops a destroyed object's handlers.
  g_signal_connect(widgets_.web_view, "size-allocate", G_CALLBACK(on_size_allocate), this);
}

GtkWebViewNativeView::~GtkWebViewNativeView() {
  // web_view is null here once the window's destroy handler has cleared the shared widgets, so a
  // dead widget is not touched. While it lives, the handler has to go, because it holds this
  // object's address.
  if (widgets_.web_view) g_signal_handlers_disconnect_by_data(widgets_.web_view, this);
}

void GtkWebViewNativeView::on_size_allocate(GtkWidget* widget, GdkRectangle* a, gpointer data) {
  auto* self = static_cast<GtkWebViewNativeView*>(data);
  // GTK hands over the allocation with the margins already taken off, so adding them back gives
  // the slot: x 10 and width 780 with margins of 10 on both sides become x 0 and width 800.
  desktop::Margins m = margins_of(widget);
  self->slot_ = {double(a->x - m.left), double(a->y - m.top), double(a->width + m.left + m.right),
                 double(a->height + m.top + m.bottom)};
}

// Before the first layout the view's allocation stands in for its slot.
shell::Rect GtkWebViewNativeView::slot() const {
  if (!widgets_.window) return {};
  return in_content_view(slot_.width > 0 ? slot_ : allocation_of(GTK_WIDGET(widgets_.web_view)),
                         client_area(widgets_));
}

shell::Rect GtkWebViewNativeView::frame() const {
  if (!widgets_.window) return {};
  GtkWidget* view = GTK_WIDGET(widgets_.web_view);
  desktop::Margins m = margins_of(view);
  shell::Rect slot = slot_.width > 0 ? slot_ : allocation_of(view);
  // Margins wider than the slot give an empty size, not a negative one: a slot 100 wide with
  // margins of 80 and 40 yields 0, not -20.
  shell::Rect placed{slot.x + m.left, slot.y + m.top, std::max(0.0, slot.width - m.left - m.right),
              std::max(0.0, slot.height - m.top - m.bottom)};
  return in_content_view(placed, client_area(widgets_));
}

void GtkWebViewNativeView::set_frame(const shell::Rect& frame) {
  if (!widgets_.window) return;
  GtkWidget* view = GTK_WIDGET(widgets_.web_view);
  desktop::Margins m = desktop::margins_for(frame, slot());
  // A margin write makes GTK lay the window out again, so a caller that answers each layout with
  // the same frame would otherwise keep the layouts coming.
  if (m == margins_of(view)) return;
  gtk_widget_set_margin_start(view, m.left);
  gtk_widget_set_margin_end(view, m.right);
  gtk_widget_set_margin_top(view, m.top);
  gtk_widget_set_margin_bottom(view, m.bottom);
}

std::optional<shell::Rgba> GtkWebViewNativeView::theme_color() const {
  if (!widgets_.window) return std::nullopt;
  GdkRGBA c;
  // The fallback may itself be empty, so the caller can still get no colour.
  if (!webkit_web_view_get_theme_color(widgets_.web_view, &c)) return widgets_.page_theme_color;
  return shell::Rgba{c.red, c.green, c.blue, c.alpha};
}

bool GtkNativeWindow::has_content_view() const { return widgets_.window && widgets_.content_box; }

shell::Rect GtkNativeWindow::content_bounds() const {
  if (!widgets_.window) return {};
  shell::Rect client = client_area(widgets_);
  return {0, 0, client.width, client.height};
}

std::vector<shell::NativeView*> GtkNativeWindow::subviews() {
  if (!widgets_.window) return {};
  // Points at a member: the caller does not own it, and it is valid no longer than this object.
  return {&view_};
}

std::uint64_t GtkNativeWindow::style_mask() const { return geometry_.fullscreen() ? shell::kFullScreenStyleMask : 0; }

shell::Rect GtkNativeWindow::content_layout_rect() const {
  return view_.slot();
}

shell::Rect GtkNativeWindow::frame() const {
  if (!widgets_.window) return {};
  GtkWindow* w = widgets_.window;
  int x = 0, y = 0;
  gtk_window_get_position(w, &x, &y);
  InnerSize size = inner_size(w);
  // Screen coordinates grow upwards from the bottom of the whole screen area.
  GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(w));
  int bottom = 0;
  // The lowest monitor edge counts. Monitors 1080 and 1440 high, both at y 0, give 1440; a window
  // at y 100 and 600 high then has its lower edge at 1440 - 100 - 600 = 740.
  for (int i = 0, n = gdk_display_get_n_monitors(display); i < n; ++i) {
    GdkRectangle g;
    gdk_monitor_get_geometry(gdk_display_get_monitor(display, i), &g);
    bottom = std::max(bottom, g.y + g.height);
  }
  return desktop::flip_y({double(x), double(y), double(size.width), double(size.height)}, bottom);
}

std::optional<shell::Rect> GtkNativeWindow::separate_title_bar_frame() const {
  if (!widgets_.window || !geometry_.fullscreen()) return std::nullopt;
  // Measured, because title_bar_height() answers 0 in full screen.
  auto height = measured_title_bar_height(widgets_.window);
  if (!height) return std::nullopt;
  shell::Rect wf = frame();
  // With y growing upwards the top edge is at y + height: a frame at y 0, 1080 high, puts a 40
  // high bar at y 1040.
  return shell::Rect{wf.x, wf.y + wf.height - *height, wf.width, *height};
}

void GtkNativeWindow::set_background_color(const shell::Rgba& color) {
  if (!widgets_.window) return;
  set_title_bar_color(widgets_.window, color);
}

}  // namespace nilo::gtk
