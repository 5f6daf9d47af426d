/*
 * Makes a session bus call in two asynchronous steps: get the connection, then send the call. A
 * heap-allocated Pending carries the call's data through both, and each callback takes ownership
 * of it first, so it is freed on every path. With a `done`, the caller gets either a result or an
 * error text.
 */
#include "gtk/dbus_call.h"

#include <memory>

namespace nilo::gtk {
namespace {

struct Pending {
  std::string destination, path, interface, name;
  GPtr<GVariant> params;
  // Borrowed, not copied: the type must stay valid until the bus is reached and the call is sent.
  const GVariantType* reply_type;
  DBusCallDone done;
};

std::string error_text(const GPtr<GError>& error) {
  return error ? error->message : std::string(kErrNoBus);
}

void on_reply(GObject* source, GAsyncResult* res, gpointer data) {
  // Only calls with a `done` register this callback, so it is invoked below without a check.
  std::unique_ptr<Pending> p(static_cast<Pending*>(data));
  GPtr<GError> error;
  GPtr<GVariant> result(g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), res, error.out()));
  if (!result) {
    p->done(GPtr<GVariant>(), error_text(error));
    return;
  }
  p->done(std::move(result), {});
}

void on_bus(GObject*, GAsyncResult* res, gpointer data) {
  std::unique_ptr<Pending> p(static_cast<Pending*>(data));
  GPtr<GError> error;
  GPtr<GDBusConnection> bus(g_bus_get_finish(res, error.out()));
  if (!bus) {
    if (p->done) p->done(GPtr<GVariant>(), error_text(error));
    return;
  }
  if (!p->done) {
    // GLib marks a call without a callback as expecting no reply. The message is built before this
    // returns, so Pending may be freed right after.
    g_dbus_connection_call(bus.get(), p->destination.c_str(), p->path.c_str(), p->interface.c_str(),
                           p->name.c_str(), p->params.get(), p->reply_type, G_DBUS_CALL_FLAGS_NONE,
                           kDBusCallTimeoutMs, nullptr, nullptr, nullptr);
    return;
  }
  // Ownership passes to on_reply, which needs `done` after this function has returned.
  Pending* raw = p.release();
  g_dbus_connection_call(bus.get(), raw->destination.c_str(), raw->path.c_str(), raw->interface.c_str(),
                         raw->name.c_str(), raw->params.get(), raw->reply_type, G_DBUS_CALL_FLAGS_NONE,
                         kDBusCallTimeoutMs, nullptr, on_reply, raw);
}

}  // namespace

void call_session_bus(const DBusMethod& method, GVariant* params, const GVariantType* reply_type,
                      DBusCallDone done) {
  auto* p = new Pending{method.destination, method.path, method.interface, method.name, GPtr<GVariant>(params),
                        reply_type, std::move(done)};
  g_bus_get(G_BUS_TYPE_SESSION, nullptr, on_bus, p);
}

}  // namespace nilo::gtk
