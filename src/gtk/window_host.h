// What a shell window asks of the application that made it: the answer to a
// page's bridge call, and word that a page finished loading or that the
// window's GTK window is gone. GtkShellApp implements it and hands itself to
// every GtkShellWindow it creates, so the window never reaches for the app.
//
// Threads: main thread only; each call comes from a GTK or WebKit signal of
// the window. Lifetime: the host outlives every window it was given to (the
// app destroys its windows before it goes).
#pragma once

#include <webkit2/webkit2.h>

namespace nilo::gtk {

class GtkShellWindow;

class WindowHost {
 public:
  // A page's command through the bridge (see bridge_service.h); `reply` is
  // borrowed for the call, the host takes its own reference to answer later.
  virtual void handle_bridge_message(GtkShellWindow& window, JSCValue* message,
                                     WebKitScriptMessageReply* reply) = 0;
  // `window` finished loading a page (a failed load does not count).
  virtual void page_finished() = 0;
  // The GTK window of `window` is being destroyed; `window` itself stays
  // valid until the host lets it go, after this call has returned.
  virtual void window_destroyed(GtkShellWindow& window) = 0;

 protected:
  ~WindowHost() = default;
};

}  // namespace nilo::gtk
