// The client-side title bar of a shell window: a GtkHeaderBar with the title
// and the window buttons, set as the window's title bar, and one CSS provider
// of the window that paints the strip above the web view (the title bar, and
// a menu bar the window shows there) in the window's background colour.
//
// Sizes: a shell window's inner size is its whole client area, title bar
// included, as on a system where the content extends under the title bar.
// GTK's own window size leaves a client-side title bar out, so every size the
// shell sets or reads goes through the functions below. Without a compositor
// GTK would also frame the window in a few pixels of resize border; the
// window drops that frame so that its X window is exactly its client area.
//
// Threads: main thread only. The title bar's state lives as long as the
// GtkWindow (it is attached to it).
#pragma once

#include <gtk/gtk.h>

#include <optional>

#include "shell/native_window.h"

namespace nilo::gtk {

// Gives `window` its header bar (showing the window's title as set now, and the window
// buttons) and its CSS provider. Call once, before the window is shown.
void install_title_bar(GtkWindow* window);

// The title bar when it takes part of the client area now: not when the
// window has none, is undecorated or is full screen (GTK hides it then).
GtkWidget* shown_title_bar(GtkWindow* window);

// The height the title bar takes from the client area now (0 when none shows).
int title_bar_height(GtkWindow* window);

// The header bar's own height, measured whether or not it shows; nothing when
// the window has none.
std::optional<double> measured_title_bar_height(GtkWindow* window);

struct InnerSize {
  int width = 0, height = 0;
};
// The client area's size, title bar included.
InnerSize inner_size(GtkWindow* window);
void set_default_inner_size(GtkWindow* window, int width, int height);
void resize_inner(GtkWindow* window, int width, int height);

// Paints the window's background, its title bar and a menu bar in `color`,
// with the title text and the window buttons light or dark by the colour's
// luminance. The CSS is rewritten only when the colour changed.
void set_title_bar_color(GtkWindow* window, const shell::Rgba& color);
// The colour last given to set_title_bar_color; none while the window wears
// the desktop's own colours.
std::optional<shell::Rgba> title_bar_color(GtkWindow* window);

}  // namespace nilo::gtk
