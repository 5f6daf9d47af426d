#include "gtk/window_state_service.h"

#include <cmath>
#include <vector>

#include "gtk/gtk_app.h"
#include "gtk/gtk_shell.h"
#include "gtk/gtk_title_bar.h"
#include "gtk/gtk_window.h"
#include "shell/atomic_file.h"
#include "desktop/native_window_geometry.h"

namespace nilo::gtk {
namespace {

constexpr std::string_view kNotAShellWindow = "not a window of this shell";
constexpr std::string_view kNotAShellApp = "not an application of this shell";

std::vector<shell::Rect> monitors_of(GtkWidget* widget) {
  std::vector<shell::Rect> out;
  GdkDisplay* display = gtk_widget_get_display(widget);
  for (int i = 0, n = gdk_display_get_n_monitors(display); i < n; ++i) {
    GdkRectangle g;
    gdk_monitor_get_geometry(gdk_display_get_monitor(display, i), &g);
    out.push_back({double(g.x), double(g.y), double(g.width), double(g.height)});
  }
  return out;
}

int whole(double v) { return static_cast<int>(std::lround(v)); }

// A window restored before it is first shown is focused once it is mapped.
gboolean on_first_map(GtkWidget* widget, GdkEvent*, gpointer) {
  g_signal_handlers_disconnect_by_func(widget, reinterpret_cast<gpointer>(on_first_map), nullptr);
  gtk_window_present(GTK_WINDOW(widget));
  return FALSE;
}

}  // namespace

GtkWindowStateService::~GtkWindowStateService() {
  if (gtk_app_) g_signal_handlers_disconnect_by_data(gtk_app_.get(), this);
}

Status GtkWindowStateService::start(shell::App& app) {
  auto* shell = dynamic_cast<GtkShellApp*>(&app);
  if (!shell || !shell->gtk_application()) return fail(std::string(kNotAShellApp));
  path_ = desktop::window_state_path(app.data_dir());
  saved_ = desktop::load_window_states(path_);
  gtk_app_ = GPtr<GtkApplication>::share(shell->gtk_application());
  g_signal_connect(gtk_app_.get(), "window-added", G_CALLBACK(on_window_added), this);
  g_signal_connect(gtk_app_.get(), "window-removed", G_CALLBACK(on_window_removed), this);
  return {};
}

void GtkWindowStateService::on_window_added(GtkApplication*, GtkWindow* window, gpointer data) {
  if (auto* w = GtkShellWindow::from(window)) static_cast<GtkWindowStateService*>(data)->attach(*w);
}

// Emitted while the window is destroyed, after its last state was reported.
void GtkWindowStateService::on_window_removed(GtkApplication*, GtkWindow* window, gpointer data) {
  static_cast<GtkWindowStateService*>(data)->open_.erase(window);
}

void GtkWindowStateService::attach(GtkShellWindow& window) {
  const std::string label = window.label();
  open_[window.gtk_window()] = &window;
  if (auto it = saved_.find(label); it != saved_.end()) apply(window, it->second);
  window.set_state_observer([this, label](const desktop::WindowState& state) { seen_[label] = state; });
}

Status GtkWindowStateService::restore_state(shell::Window& window) {
  auto* w = dynamic_cast<GtkShellWindow*>(&window);
  if (!w) return fail(std::string(kNotAShellWindow));
  if (w->destroyed()) return fail("the window has been closed");
  if (open_.count(w->gtk_window())) return {};  // restored when it was added
  if (auto it = saved_.find(w->label()); it != saved_.end()) apply(*w, it->second);
  return {};
}

void GtkWindowStateService::apply(GtkShellWindow& window, const desktop::WindowState& state) {
  GtkWindow* w = window.gtk_window();
  if (state.background) window.wear_until_loaded(*state.background);
  if (state.decorated) gtk_window_set_decorated(w, *state.decorated);
  if (state.size) {
    int width = whole(state.size->width), height = whole(state.size->height);
    if (gtk_widget_get_realized(GTK_WIDGET(w))) {
      resize_inner(w, width, height);
    } else {
      set_default_inner_size(w, width, height);
    }
  }
  if (state.position) {
    // A window restored off every monitor (one since unplugged) could not be
    // reached; it keeps the place the system gives it instead.
    double width = state.size ? state.size->width : 1, height = state.size ? state.size->height : 1;
    shell::Rect at{state.position->x, state.position->y, width, height};
    if (desktop::visible_on_any(at, monitors_of(GTK_WIDGET(w)))) gtk_window_move(w, whole(at.x), whole(at.y));
  }
  if (state.maximized) {
    if (*state.maximized) gtk_window_maximize(w); else gtk_window_unmaximize(w);
  }
  if (state.fullscreen) {
    if (*state.fullscreen) gtk_window_fullscreen(w); else gtk_window_unfullscreen(w);
  }
  // A window saved hidden is not hidden again: nothing in the application could
  // bring it back.
  if (state.visible && *state.visible) {
    if (gtk_widget_get_realized(GTK_WIDGET(w))) {
      gtk_widget_show(GTK_WIDGET(w));
      gtk_window_present(w);
    } else {
      g_signal_connect(w, "map-event", G_CALLBACK(on_first_map), nullptr);
    }
  }
}

void GtkWindowStateService::on_exit(shell::App&) {
  for (auto& [gtk_window, window] : open_) {
    if (!window->destroyed()) seen_[window->label()] = window->current_state();
  }
  if (seen_.empty() || path_.empty()) return;
  desktop::WindowStates states = saved_;
  for (const auto& [label, state] : seen_) {
    auto it = saved_.find(label);
    states[label] = desktop::state_to_save(state, it == saved_.end() ? nullptr : &it->second);
  }
  // Nothing stops the application from ending: a state that cannot be saved
  // (a full disk) is lost, the earlier file stays as it was, and one line says so.
  shell::report_unsaved(name(), desktop::save_window_states(path_, states));
}

std::unique_ptr<shell::Service> make_window_state_service() { return std::make_unique<GtkWindowStateService>(); }

}  // namespace nilo::gtk
