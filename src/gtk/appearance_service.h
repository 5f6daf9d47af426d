// The desktop's light or dark preference on GTK: GTK's dark variant follows
// it at start and whenever it changes, and with it every web view's
// `prefers-color-scheme` (WebKitGTK takes a page's appearance from the
// widget's gtk-application-prefer-dark-theme setting and follows that
// setting's changes in open pages).
//
// The preference is read from the settings portal on the session bus
// (org.freedesktop.portal.Settings, the freedesktop appearance namespace),
// whose SettingChanged signal brings each change; where no portal answers,
// from GNOME's interface settings through GSettings, when that schema is
// installed. GTK 3 follows neither by itself. See desktop/appearance.h for
// what each value means.
//
// One per application, owned by GtkShellApp. Threads: main thread only,
// after gtk_init; the signals arrive on the main thread's loop.
#pragma once

#include <gio/gio.h>
#include <gtk/gtk.h>

#include "desktop/appearance.h"
#include "gtk/glib_ptr.h"

namespace nilo::gtk {

// How long the first read may wait for a portal the bus has to start.
inline constexpr int kPortalReadTimeoutMs = 2000;

class GtkAppearance {
 public:
  GtkAppearance() = default;
  GtkAppearance(const GtkAppearance&) = delete;
  GtkAppearance& operator=(const GtkAppearance&) = delete;
  ~GtkAppearance();

  // Applies the current preference and follows its changes. Waits at most
  // kPortalReadTimeoutMs for the portal; without a session bus, a portal or
  // GNOME's schema, the toolkit's own choice stays.
  void start();

 private:
  static void on_portal_signal(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                               GVariant* params, gpointer self);
  static void on_gnome_changed(GSettings* settings, const gchar* key, gpointer self);
  bool read_portal();
  void follow_gnome();
  void apply(desktop::ColorScheme scheme);

  GtkSettings* settings_ = nullptr;  // GTK's own, for the default screen
  bool toolkit_default_ = false;
  GPtr<GDBusConnection> bus_;
  guint subscription_ = 0;
  GPtr<GSettings> gnome_;
  gulong gnome_handler_ = 0;
};

}  // namespace nilo::gtk
