#include "gtk/page_zoom_service.h"

#include "gtk/gtk_window.h"
#include "shell/atomic_file.h"

namespace nilo::gtk {
namespace {

GtkPageZoom* self(gpointer data) { return static_cast<GtkPageZoom*>(data); }

std::optional<desktop::ZoomCommand> key_command(guint keyval) {
  switch (keyval) {
    case GDK_KEY_plus:
    case GDK_KEY_equal:
    case GDK_KEY_KP_Add:
      return desktop::ZoomCommand::In;
    case GDK_KEY_minus:
    case GDK_KEY_underscore:
    case GDK_KEY_KP_Subtract:
      return desktop::ZoomCommand::Out;
    case GDK_KEY_0:
    case GDK_KEY_KP_0:
    case GDK_KEY_KP_Insert:
      return desktop::ZoomCommand::Reset;
    default:
      return std::nullopt;
  }
}

// Control alone, or with Shift (the plus sign is Shift+= on many layouts).
bool control_held(guint state) {
  const guint mods = state & gtk_accelerator_get_default_mod_mask();
  return (mods & GDK_CONTROL_MASK) && !(mods & ~(GDK_CONTROL_MASK | GDK_SHIFT_MASK));
}

}  // namespace

void GtkPageZoom::load(std::filesystem::path file) {
  file_ = std::move(file);
  level_ = desktop::load_zoom(file_);
}

void GtkPageZoom::attach(GtkShellWindow& window) {
  webkit_web_view_set_zoom_level(window.web_view(), level_);
  // On the window, ahead of the focused web view: the page never sees the keys.
  g_signal_connect(window.gtk_window(), "key-press-event", G_CALLBACK(on_key_press), this);
  g_signal_connect(window.web_view(), "scroll-event", G_CALLBACK(on_scroll), this);
}

gboolean GtkPageZoom::on_key_press(GtkWidget* widget, GdkEventKey* event, gpointer data) {
  if (!control_held(event->state)) return FALSE;
  auto command = key_command(event->keyval);
  if (!command) return FALSE;
  auto* window = GtkShellWindow::from(GTK_WINDOW(widget));
  if (!window || window->destroyed()) return FALSE;
  self(data)->apply(window->web_view(), *command);
  return TRUE;
}

gboolean GtkPageZoom::on_scroll(GtkWidget* widget, GdkEventScroll* event, gpointer data) {
  if (!control_held(event->state)) return FALSE;
  double delta = 0;
  switch (event->direction) {
    case GDK_SCROLL_UP:
      delta = -1;
      break;
    case GDK_SCROLL_DOWN:
      delta = 1;
      break;
    case GDK_SCROLL_SMOOTH:
      delta = event->delta_y;
      break;
    default:
      return FALSE;
  }
  if (auto command = self(data)->scroll_.scrolled(delta)) self(data)->apply(WEBKIT_WEB_VIEW(widget), *command);
  return TRUE;  // a Ctrl+scroll never scrolls the page
}

void GtkPageZoom::apply(WebKitWebView* view, desktop::ZoomCommand command) {
  const double next = desktop::next_zoom(level_, command);
  webkit_web_view_set_zoom_level(view, next);
  if (next == level_) return;
  level_ = next;
  // The level still holds for this run; losing it across runs is worth a
  // line, not a dialog.
  if (!file_.empty()) shell::report_unsaved(desktop::kZoomLogTag, desktop::save_zoom(file_, level_));
}

}  // namespace nilo::gtk
