// The application icon, compiled into the program as a GResource
// (resources/icons.gresource.xml, made from icons/), so that the window, the
// About panel and the dialogs show it whether the program runs installed, from
// a bundle or from its build folder. Notifications cannot carry pixels across
// the bus: they name the installed icon by the application identifier instead
// (notification_service.h).
//
// Threads: main thread, after gtk_init. The resource lives for the whole run.
#pragma once

#include <gtk/gtk.h>

#include "gtk/glib_ptr.h"

namespace nilo::gtk {

// Makes the icon every window's default, so each window the application opens
// hands it to the window manager (_NET_WM_ICON) in all its sizes. False when
// the icon could not be read (the windows then keep GTK's default).
bool use_app_icon();

// The icon at the size closest to `size` pixels (scaled when none matches); null
// when it could not be read.
GPtr<GdkPixbuf> app_icon(int size);

}  // namespace nilo::gtk
