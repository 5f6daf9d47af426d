/*
 * Gives a GTK window a header bar and a CSS provider of its own, and converts between GTK's window
 * size, which leaves that bar out, and the inner size, which counts it in. install_title_bar has
 * to come first: it attaches the state that the colour functions look up on the window, and
 * without it they do nothing or answer nothing. The size functions do not use that state; they ask
 * GTK at the time of the call whether the bar shows.
 */
#include "gtk/gtk_title_bar.h"

#include <atomic>
#include <string>

#include "desktop/native_window_geometry.h"
#include "gtk/glib_ptr.h"

namespace nilo::gtk {
namespace {

constexpr const char* kStateKey = "nilo-title-bar";

// The window's CSS provider. It is registered for the screen, because a
// provider on the window's own style context would not reach the header bar,
// its title and buttons or a menu bar; its rules name only this window, by a
// style class of its own.
struct TitleBarState {
  GdkScreen* screen = nullptr;
  GPtr<GtkCssProvider> provider;
  std::string scope;
  std::string css;
  std::optional<shell::Rgba> color;
  // The screen holds a reference to the provider too, so merely dropping ours would leave the
  // rules registered after the window is gone.
  ~TitleBarState() {
    if (screen && provider) gtk_style_context_remove_provider_for_screen(screen, GTK_STYLE_PROVIDER(provider.get()));
  }
  void load(std::string text) {
    if (text == css) return;  // a restyle repaints the whole window
    css = std::move(text);
    gtk_css_provider_load_from_data(provider.get(), css.c_str(), -1, nullptr);
  }
};

TitleBarState* state_of(GtkWindow* window) {
  return static_cast<TitleBarState*>(g_object_get_data(G_OBJECT(window), kStateKey));
}

void delete_state(gpointer state) { delete static_cast<TitleBarState*>(state); }

bool full_screen(GtkWindow* window) {
  // A window that is not realized yet has no GdkWindow and counts as not full screen, so its bar
  // is already included in sizes set before the first show.
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window));
  return gdk && (gdk_window_get_state(gdk) & GDK_WINDOW_STATE_FULLSCREEN) != 0;
}

// GTK wants sizes above zero, and taking the bar off can go below that: a height of 30 under a 40
// high bar gives -10, which becomes 1.
int whole(int v) { return v < 1 ? 1 : v; }

// GTK lays the title bar out at its minimum height.
int bar_height(GtkWidget* bar) {
  int minimum = 0, natural = 0;
  gtk_widget_get_preferred_height(bar, &minimum, &natural);
  return minimum;
}

}  // namespace

void install_title_bar(GtkWindow* window) {
  static std::atomic<unsigned> serial{0};
  GtkWidget* bar = gtk_header_bar_new();
  gtk_header_bar_set_title(GTK_HEADER_BAR(bar), gtk_window_get_title(window));
  gtk_header_bar_set_show_close_button(GTK_HEADER_BAR(bar), TRUE);
  gtk_widget_show(bar);
  gtk_window_set_titlebar(window, bar);

  auto* state = new TitleBarState;
  state->screen = gtk_widget_get_screen(GTK_WIDGET(window));
  state->provider = GPtr<GtkCssProvider>(gtk_css_provider_new());
  // The counter runs for the whole process, so no two windows share a class: the first gets
  // "nilo-window-1", the next "nilo-window-2".
  state->scope = "nilo-window-" + std::to_string(++serial);
  gtk_style_context_add_class(gtk_widget_get_style_context(GTK_WIDGET(window)), state->scope.c_str());
  gtk_style_context_add_provider_for_screen(state->screen, GTK_STYLE_PROVIDER(state->provider.get()),
                                            GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  state->load(desktop::title_bar_css(state->scope, std::nullopt));
  // The window owns the state from here: GObject calls delete_state when the window is finalized
  // or the key is set again.
  g_object_set_data_full(G_OBJECT(window), kStateKey, state, delete_state);
}

GtkWidget* shown_title_bar(GtkWindow* window) {
  GtkWidget* bar = gtk_window_get_titlebar(window);
  if (!bar || !gtk_widget_get_visible(bar) || !gtk_window_get_decorated(window) || full_screen(window)) {
    return nullptr;
  }
  return bar;
}

int title_bar_height(GtkWindow* window) {
  GtkWidget* bar = shown_title_bar(window);
  return bar ? bar_height(bar) : 0;
}

std::optional<double> measured_title_bar_height(GtkWindow* window) {
  GtkWidget* bar = gtk_window_get_titlebar(window);
  if (!bar) return std::nullopt;
  return double(bar_height(bar));
}

InnerSize inner_size(GtkWindow* window) {
  InnerSize s;
  gtk_window_get_size(window, &s.width, &s.height);
  // GTK's 560 under a shown 40 high bar becomes 600; in full screen 0 is added.
  s.height += title_bar_height(window);
  return s;
}

void set_default_inner_size(GtkWindow* window, int width, int height) {
  // The reverse of inner_size(): 600 asked for under a 40 high bar is 560 for GTK.
  gtk_window_set_default_size(window, whole(width), whole(height - title_bar_height(window)));
}

void resize_inner(GtkWindow* window, int width, int height) {
  gtk_window_resize(window, whole(width), whole(height - title_bar_height(window)));
}

void set_title_bar_color(GtkWindow* window, const shell::Rgba& color) {
  if (auto* state = state_of(window)) {
    state->color = color;
    state->load(desktop::title_bar_css(state->scope, color));
  }
}

std::optional<shell::Rgba> title_bar_color(GtkWindow* window) {
  auto* state = state_of(window);
  return state ? state->color : std::nullopt;
}

}  // namespace nilo::gtk
