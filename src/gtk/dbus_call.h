// One asynchronous method call on the session bus (the one
// DBUS_SESSION_BUS_ADDRESS names), for the services that talk to desktop
// servers over D-Bus.
//
// Threads: call from a thread whose thread-default main context runs a loop
// (the main thread); the answer arrives there, so that thread never waits for
// the bus. Lifetime: `done` is kept until the answer or the error, at most
// kDBusCallTimeoutMs after the bus is reached.
#pragma once

#include <gio/gio.h>

#include <functional>
#include <string>
#include <string_view>

#include "gtk/glib_ptr.h"

namespace nilo::gtk {

inline constexpr int kDBusCallTimeoutMs = 10000;
// The error when the session bus cannot be reached and GLib gave no reason.
inline constexpr std::string_view kErrNoBus = "no session bus";

struct DBusMethod {
  const char* destination;  // a bus name
  const char* path;
  const char* interface;
  const char* name;
};

// The reply's body tuple, or null and the error's text.
using DBusCallDone = std::function<void(GPtr<GVariant> result, const std::string& error)>;

// Calls `method` with `params` (a tuple, or null for none; a floating one is
// taken over) and checks the reply against `reply_type` (null: any). Without
// `done` the call goes out marked as expecting no reply, so that a burst of
// them never counts against the bus's limit of pending replies.
void call_session_bus(const DBusMethod& method, GVariant* params, const GVariantType* reply_type,
                      DBusCallDone done);

}  // namespace nilo::gtk
