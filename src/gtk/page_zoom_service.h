// Page zoom on GTK: Ctrl+plus, Ctrl+minus and Ctrl+0 in a shell window and
// Ctrl+scroll over its web view change the web view's zoom level (see
// desktop/page_zoom.h for the levels), and every change is kept in the zoom
// file, so a new window and the next run start at the same level. A change
// that cannot be kept (a full disk) still holds for the run, and writes one
// line, "[zoom] not saved: <why>".
//
// One per application, owned by GtkShellApp and outliving its windows.
// Threads: main thread only.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <filesystem>

#include "desktop/page_zoom.h"

namespace nilo::gtk {

class GtkShellWindow;

class GtkPageZoom {
 public:
  // Reads the level kept at `file` (100 % when there is none).
  void load(std::filesystem::path file);
  // Gives the window's web view the current level and follows its keys and
  // scrolling. The handlers go with the window's widgets.
  void attach(GtkShellWindow& window);
  double level() const { return level_; }

 private:
  static gboolean on_key_press(GtkWidget*, GdkEventKey*, gpointer);
  static gboolean on_scroll(GtkWidget*, GdkEventScroll*, gpointer);
  void apply(WebKitWebView* view, desktop::ZoomCommand command);

  std::filesystem::path file_;
  double level_ = desktop::kDefaultZoom;
  desktop::ScrollZoom scroll_;
};

}  // namespace nilo::gtk
