/*
 * Turns page commands and the application's own notifications into asynchronous calls to the
 * session bus's notification server, and answers each page command through its Reply. Both routes
 * meet in State::show, which learns whether the server reads markup in bodies, escapes the text if
 * needed, sends Notify and records the returned id. A watch on the server's name, started by the
 * first notification command or own notification, clears the kept capability and the ids when the
 * owner changes. Signals from the server lead back through the ids to forget closed notifications
 * and run button actions.
 */
#include "gtk/notification_service.h"

#include <gio/gio.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <vector>

#include <nlohmann/json.hpp>

#include "gtk/bridge_service.h"
#include "gtk/dbus_call.h"
#include "gtk/glib_ptr.h"
#include "desktop/page_scripts.h"

namespace nilo::gtk {

static_assert(kBridgeFunction == desktop::kPageInvokeFunction,
              "the page scripts call the bridge function by this name");

namespace {

using nlohmann::json;

constexpr const char* kNotifications = "org.freedesktop.Notifications";
constexpr const char* kNotificationsPath = "/org/freedesktop/Notifications";
constexpr const char* kDBus = "org.freedesktop.DBus";
constexpr const char* kDBusPath = "/org/freedesktop/DBus";

constexpr std::string_view kErrBatchList = "batch needs a list of notifications";

// The server's bus name and its interface name are the same string, so one constant fills both
// places; bus_method() below does the same for the bus itself.
DBusMethod server_method(const char* name) { return {kNotifications, kNotificationsPath, kNotifications, name}; }
DBusMethod bus_method(const char* name) { return {kDBus, kDBusPath, kDBus, name}; }

// Text for a D-Bus string: always valid UTF-8.
std::string valid_utf8(const std::string& s) {
  // The length is passed, so a NUL byte inside the text fails this check too and goes to the
  // repair below. Later c_str() uses therefore do not cut the text short.
  if (g_utf8_validate(s.data(), static_cast<gssize>(s.size()), nullptr)) return s;
  GPtr<gchar> fixed(g_utf8_make_valid(s.data(), static_cast<gssize>(s.size())));
  return fixed.get();
}

// Reads one option leniently: a missing or null value gives an empty string, and a value that is
// not a string gives its JSON text, so 5 becomes "5" and true becomes "true".
std::string text_of(const json& options, const char* name) {
  auto it = options.find(name);
  if (it == options.end() || it->is_null()) return {};
  if (it->is_string()) return it->get<std::string>();
  return it->dump();
}

// Whether a notification server is there: one owns the name, or the bus
// would start one on the first call.
void server_available(std::function<void(bool)> done) {
  // A failed call leaves `owned` FALSE and so moves on to the second question, just as a plain
  // "no" does. `done` runs once, from whichever answer settles the matter.
  call_session_bus(bus_method("NameHasOwner"), g_variant_new("(s)", kNotifications), G_VARIANT_TYPE("(b)"),
                   [done](GPtr<GVariant> result, const std::string&) {
                     gboolean owned = FALSE;
                     if (result) g_variant_get(result.get(), "(b)", &owned);
                     if (owned) {
                       done(true);
                       return;
                     }
                     call_session_bus(bus_method("ListActivatableNames"), nullptr, G_VARIANT_TYPE("(as)"),
                                      [done](GPtr<GVariant> result, const std::string&) {
                                        bool activatable = false;
                                        if (result) {
                                          GPtr<GVariant> names(g_variant_get_child_value(result.get(), 0));
                                          gsize n = 0;
                                          // The array is a shallow one whose strings belong to
                                          // `names`, so `names` has to stay alive through the
                                          // loop.
                                          GPtr<const gchar*> list(g_variant_get_strv(names.get(), &n));
                                          for (gsize i = 0; i < n && !activatable; ++i) {
                                            activatable = g_strcmp0(list.get()[i], kNotifications) == 0;
                                          }
                                        }
                                        done(activatable);
                                      });
                   });
}

// Ids from "cancel"/"remove_active" args; null when no list was given.
std::optional<std::vector<guint32>> ids_of(const json& args) {
  // No list and an empty list mean different things to the caller: for "remove_active", null
  // closes everything remembered, while [] closes nothing. "ids" is looked at only when
  // "notifications" is absent.
  const json* list = nullptr;
  if (args.is_array()) {
    list = &args;
  } else if (args.is_object()) {
    auto it = args.find("notifications");
    if (it == args.end()) it = args.find("ids");
    if (it != args.end() && it->is_array()) list = &*it;
  }
  if (list == nullptr) return std::nullopt;
  std::vector<guint32> ids;
  // Entries that do not yield a usable id are skipped without failing the command: [7, {"id": 9},
  // "x", -1, 2.5] gives 7 and 9.
  for (const json& item : *list) {
    const json* id = &item;
    if (item.is_object()) {
      auto it = item.find("id");
      if (it == item.end()) continue;
      id = &*it;
    }
    if (!id->is_number_integer()) continue;
    // The range is checked in the type the number is stored in. Reading a huge unsigned value as
    // signed first could turn it negative, and casting unchecked would wrap 4294967296 to 0, which
    // is a different id.
    if (id->is_number_unsigned() ? id->get<std::uint64_t>() <= G_MAXUINT32
                                 : id->get<std::int64_t>() >= 0 && id->get<std::int64_t>() <= G_MAXUINT32) {
      ids.push_back(static_cast<guint32>(id->get<std::int64_t>()));
    }
  }
  return ids;
}

}  // namespace

// "document-open" passes; an empty name, "a/b", "file:x", "a\b" and ".hidden" do not. A refused
// name is no error: State::notify clears it, and show() then falls back to the application's
// identifier.
bool is_icon_name(std::string_view icon) {
  return !icon.empty() && icon.find('/') == std::string_view::npos &&
         icon.find(':') == std::string_view::npos && icon.find('\\') == std::string_view::npos &&
         icon.front() != '.';
}

using Action = NotificationService::Action;

// Shared between the service and its pending bus calls. The Notify and GetCapabilities answers
// hold it strongly, so it can outlive the service until they arrive. The watch and the signal
// subscriptions hold it weakly, because they end only in the destructor and a strong reference
// from them would keep it from ever running.
struct NotificationService::State {
  // All touched only on the main context, where invoke and bus answers run.
  std::vector<guint32> ids;         // notifications this process created and still open, oldest first
  std::optional<bool> body_markup;  // the current server's "body-markup" capability, once known
  unsigned generation = 0;          // counts changes of the server's name owner
  std::optional<std::string> owner; // the server's unique name ("" none), once the watch has told
  guint watch = 0;                  // g_bus_watch_name id
  GPtr<GDBusConnection> bus;       // the connection the watch runs on, once known
  guint closed_signal = 0;          // NotificationClosed subscription on `bus`
  guint invoked_signal = 0;         // ActionInvoked subscription on `bus`
  // The buttons of the application's own notifications, by notification id.
  std::map<guint32, std::vector<Action>> buttons;

  // Zero means that a registration was never made. Ending a registration also lets GLib free its
  // weak pointer through drop_weak; `bus` is still valid here because members are destroyed after
  // this body.
  ~State() {
    if (watch != 0) g_bus_unwatch_name(watch);
    if (bus) {
      if (closed_signal != 0) g_dbus_connection_signal_unsubscribe(bus.get(), closed_signal);
      if (invoked_signal != 0) g_dbus_connection_signal_unsubscribe(bus.get(), invoked_signal);
    }
  }

  // Keeps the list free of duplicates and in order of arrival. A known id keeps its place; with
  // 256 ids stored, a new one pushes out the first, which "cancel" and "remove_active" can then no
  // longer close.
  void remember(guint32 id) {
    if (std::find(ids.begin(), ids.end(), id) != ids.end()) return;
    if (ids.size() >= kMaxTrackedNotifications) ids.erase(ids.begin());
    ids.push_back(id);
  }

  // The result tells close() whether the id was one of this process's own.
  bool forget(guint32 id) {
    auto it = std::find(ids.begin(), ids.end(), id);
    if (it == ids.end()) return false;
    ids.erase(it);
    return true;
  }

  // Callbacks hold the state weakly: the service may go while the bus still
  // has something queued for it.
  using Weak = std::weak_ptr<State>;
  // Each registration needs its own heap copy, since GLib calls drop_weak once per registration
  // and a shared copy would be deleted twice.
  static gpointer weak(const std::shared_ptr<State>& self) { return new Weak(self); }
  static void drop_weak(gpointer data) { delete static_cast<Weak*>(data); }

  // Follows who owns the server's name, so that a server started later (or
  // one replacing another) gets its own capabilities asked and only its own
  // notifications closed; and hears the server report closed notifications.
  static void watch_server(const std::shared_ptr<State>& self) {
    // Called before each notification command, so it must do nothing once the watch exists; a
    // second watch would report each owner change twice.
    if (self->watch != 0) return;
    self->watch = g_bus_watch_name(G_BUS_TYPE_SESSION, kNotifications, G_BUS_NAME_WATCHER_FLAGS_NONE,
                                   &State::on_name_appeared, &State::on_name_vanished, weak(self),
                                   &State::drop_weak);
  }

  static void on_name_appeared(GDBusConnection* connection, const gchar*, const gchar* owner, gpointer data) {
    if (auto self = static_cast<Weak*>(data)->lock()) self->owner_is(self, connection, owner);
  }

  static void on_name_vanished(GDBusConnection* connection, const gchar*, gpointer data) {
    // The connection is null when the bus itself could not be reached, which is why owner_is()
    // checks it. The empty string stands for "no owner", as distinct from an unset `owner`, which
    // means nothing has been reported yet.
    if (auto self = static_cast<Weak*>(data)->lock()) self->owner_is(self, connection, "");
  }

  static void on_notification_closed(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                                     GVariant* params, gpointer data) {
    // g_variant_get needs a value that matches its format string, so a signal with other arguments
    // is dropped before it is unpacked.
    if (!g_variant_is_of_type(params, G_VARIANT_TYPE("(uu)"))) return;
    guint32 id = 0, reason = 0;
    g_variant_get(params, "(uu)", &id, &reason);
    if (auto self = static_cast<Weak*>(data)->lock()) {
      // After close() the id is already gone from the list and forget() finds nothing, which is
      // fine. The buttons are still there until this point, since close() leaves them alone.
      self->forget(id);
      self->buttons.erase(id);
    }
  }

  // The person picked a button of one of the application's own notifications.
  static void on_action_invoked(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                                GVariant* params, gpointer data) {
    if (!g_variant_is_of_type(params, G_VARIANT_TYPE("(us)"))) return;
    auto self = static_cast<Weak*>(data)->lock();
    if (!self) return;
    guint32 id = 0;
    const gchar* key = nullptr;
    // The "&s" format borrows the key from `params` instead of copying it, so it must not be kept
    // beyond this call.
    g_variant_get(params, "(u&s)", &id, &key);
    auto it = self->buttons.find(id);
    // Signals reach this process for other programs' notifications as well; an id without stored
    // buttons is not one of ours to act on.
    if (it == self->buttons.end()) return;
    for (const auto& action : it->second) {
      if (action.key == key && action.run) {
        auto run = action.run;  // the button may close its notification
        run();
        return;
      }
    }
  }

  void owner_is(const std::shared_ptr<State>& self, GDBusConnection* connection, const std::string& now) {
    // Done once, on the first report that brings a connection. The subscriptions use the
    // well-known name, so they stay valid when one server replaces another.
    if (connection != nullptr && !bus) {
      bus = GPtr<GDBusConnection>::share(connection);
      // GDBus delivers a signal subscribed by well-known sender name only
      // from the name's current owner.
      closed_signal = g_dbus_connection_signal_subscribe(
          bus.get(), kNotifications, kNotifications, "NotificationClosed", kNotificationsPath, nullptr,
          G_DBUS_SIGNAL_FLAGS_NONE, &State::on_notification_closed, weak(self), &State::drop_weak);
      invoked_signal = g_dbus_connection_signal_subscribe(
          bus.get(), kNotifications, kNotifications, "ActionInvoked", kNotificationsPath, nullptr,
          G_DBUS_SIGNAL_FLAGS_NONE, &State::on_action_invoked, weak(self), &State::drop_weak);
    }
    // On the first report `owner` is unset, so even "" counts as a change. If that report names
    // ":1.42", the ids collected so far stay, the kept capability is dropped and the generation
    // goes from 0 to 1. A later change to ":1.50" clears the ids too and makes it 2.
    if (owner == now) return;
    // The first report may already name a different process than the one
    // whose capabilities were kept: ask again either way.
    if (owner) ids.clear();  // the old server's ids mean nothing to a new one
    owner = now;
    body_markup.reset();
    ++generation;
  }

  using Shown = std::function<void(std::optional<guint32> id, const std::string& error)>;

  static void notify(const std::shared_ptr<State>& self, const shell::AppInfo& app, const json& args,
                     Shown done) {
    // Options are taken from `args` itself when it has a "title", otherwise from its "options"
    // object. {"title": "A", "options": {"body": "B"}} therefore shows "A" with an empty body. A
    // value that is not an object still sends a notification, with an empty title and body.
    const json* options = &args;
    if (args.is_object() && !args.contains("title")) {
      auto it = args.find("options");
      if (it != args.end() && it->is_object()) options = &*it;
    }
    if (!options->is_object()) options = nullptr;
    // Static, so that the reference `o` below has something lasting to refer to when there are no
    // options.
    static const json kEmpty = json::object();
    const json& o = options ? *options : kEmpty;
    std::string title = valid_utf8(text_of(o, "title"));
    std::string body = valid_utf8(text_of(o, "body"));
    std::string icon = text_of(o, "icon");
    if (!is_icon_name(icon)) icon.clear();
    show(self, app, title, body, valid_utf8(icon), {}, std::move(done));
  }

  // Sends one notification; `buttons` are (key, label) pairs.
  // Without an icon of its own a notification shows the application's: the
  // installed one, named by the identifier (also the desktop entry's name,
  // which servers use to group and badge notifications).
  static void show(const std::shared_ptr<State>& self, const shell::AppInfo& app, std::string title,
                   std::string body, std::string icon, std::vector<std::pair<std::string, std::string>> buttons,
                   Shown done) {
    // Both are copied out of `app` here because the sending step may run later, from a bus answer.
    // D-Bus strings must be valid UTF-8, hence the repair.
    const std::string app_name = valid_utf8(app.name);
    const std::string identifier = valid_utf8(app.identifier);
    if (icon.empty()) icon = identifier;
    // Sends the notification once the markup question is settled, either at once or from the
    // capability answer. It captures copies, as this call's arguments are gone by then.
    auto send = [self, app_name, identifier, title, body, icon, buttons, done](std::optional<bool> markup) {
      std::string shown_body = body;
      // Unknown capabilities (no server yet): escape, the safe reading.
      if (markup.value_or(true)) {
        GPtr<gchar> escaped(g_markup_escape_text(body.c_str(), -1));
        shown_body = escaped.get();
      }
      GVariantBuilder actions, hints;
      g_variant_builder_init(&actions, G_VARIANT_TYPE("as"));
      // The protocol wants one flat list of alternating keys and labels: the pair ("default",
      // "Open") becomes "default", "Open". The order within a pair matters.
      for (const auto& [key, label] : buttons) {
        g_variant_builder_add(&actions, "s", key.c_str());
        g_variant_builder_add(&actions, "s", label.c_str());
      }
      g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
      if (!identifier.empty()) g_variant_builder_add(&hints, "{sv}", "desktop-entry", g_variant_new_string(identifier.c_str()));
      // The 0 asks for a new notification instead of replacing one, and -1 leaves the display time
      // to the server. g_variant_new finishes both builders and takes over their contents, so
      // neither may be used or cleared afterwards.
      GVariant* params = g_variant_new("(susssasa{sv}i)", app_name.c_str(), 0u, icon.c_str(),
                                       title.c_str(), shown_body.c_str(), &actions, &hints, -1);
      call_session_bus(server_method("Notify"), params, G_VARIANT_TYPE("(u)"),
                       [self, done](GPtr<GVariant> result, const std::string& error) {
                         if (!result) {
                           done(std::nullopt, error);
                           return;
                         }
                         guint32 id = 0;
                         g_variant_get(result.get(), "(u)", &id);
                         // Recorded before the caller hears of the id, so that a "cancel" sent in
                         // response finds it in the list.
                         self->remember(id);
                         done(id, {});
                       });
    };
    if (self->body_markup) {
      send(self->body_markup);
      return;
    }
    // Marks which owner the question belongs to. If it is asked in generation 0 and the watch then
    // reports an owner, the count is 1 when the answer comes: this notification still uses the
    // answer, but it is not kept and the next one asks again.
    const unsigned asked_in = self->generation;
    call_session_bus(server_method("GetCapabilities"), nullptr, G_VARIANT_TYPE("(as)"),
                     [self, send, asked_in](GPtr<GVariant> result, const std::string&) {
                       // Stays unset when the call fails. The notification is then still sent,
                       // with an escaped body, and nothing is kept, so the next one repeats the
                       // question.
                       std::optional<bool> markup;
                       if (result) {
                         GPtr<GVariant> caps(g_variant_get_child_value(result.get(), 0));
                         gsize n = 0;
                         GPtr<const gchar*> list(g_variant_get_strv(caps.get(), &n));
                         bool has = false;
                         for (gsize i = 0; i < n; ++i) has = has || g_strcmp0(list.get()[i], "body-markup") == 0;
                         markup = has;
                         // Kept only if the name has not changed hands since the question.
                         if (self->generation == asked_in) self->body_markup = markup;
                       }
                       send(markup);
                     });
  }

  void close(const std::vector<guint32>& which) {
    for (guint32 id : which) {
      // Forgetting first is what limits closing to this process's own ids. It also makes a
      // repeated id harmless: for {7, 7} the second lookup fails and one call is sent.
      if (!forget(id)) continue;
      // Already gone is fine too.
      call_session_bus(server_method("CloseNotification"), g_variant_new("(u)", id), nullptr, nullptr);
    }
  }
};

NotificationService::NotificationService() : state_(std::make_shared<State>()) {}
NotificationService::~NotificationService() = default;

void NotificationService::notify(shell::App& app, std::string title, std::string body, std::vector<Action> actions) {
  State::watch_server(state_);
  std::vector<std::pair<std::string, std::string>> pairs;
  // Only keys and labels travel to the server; the `run` functions stay in this process and are
  // found again by id and key.
  for (const auto& a : actions) pairs.emplace_back(valid_utf8(a.key), valid_utf8(a.label));
  State::show(state_, app.info(), valid_utf8(title), valid_utf8(body), {}, std::move(pairs),
              [state = std::weak_ptr<State>(state_), actions = std::move(actions)](std::optional<guint32> id,
                                                                                  const std::string&) {
                auto self = state.lock();
                // The buttons can be stored only now, because the server's id is their key. A
                // failed notification or one without actions stores nothing.
                if (self && id && !actions.empty()) self->buttons[*id] = actions;
              });
}

std::string NotificationService::page_script() const { return std::string(desktop::notification_page_script()); }

void NotificationService::invoke(shell::App& app, const std::string& command, const json& args,
                                 std::shared_ptr<shell::Reply> reply) {
  const auto which = shell::notification_command(command);
  // Commands outside the notification set go to the base class before the watch starts, so they
  // cause no bus traffic here.
  if (!which) {
    shell::Service::invoke(app, command, args, std::move(reply));
    return;
  }
  State::watch_server(state_);
  const shell::AppInfo& info = app.info();
  using C = shell::NotificationCommand;
  switch (*which) {
  case C::Notify:
  case C::Show:
    State::notify(state_, info, args, [reply](std::optional<guint32> id, const std::string& error) {
      if (id) {
        reply->resolve(*id);
      } else {
        reply->reject(error);
      }
    });
    return;
  case C::Batch: {
    const json* list = args.is_array() ? &args : nullptr;
    if (list == nullptr && args.is_object()) {
      auto it = args.find("notifications");
      if (it != args.end() && it->is_array()) list = &*it;
    }
    if (list == nullptr) {
      reply->reject(std::string(kErrBatchList));
      return;
    }
    // Answered here because the reply is otherwise given by the last notification's callback, and
    // an empty list would have none, leaving the page waiting.
    if (list->empty()) {
      reply->resolve(json::array());
      return;
    }
    // Collects the answers of one batch, shared by all its callbacks. Each writes to its own slot,
    // so the ids come back in the order of the request even if the server answers out of order;
    // `left` reaches zero with the last answer.
    struct Batch {
      std::vector<std::optional<guint32>> ids;
      size_t left;
      std::string first_error;
    };
    auto batch = std::make_shared<Batch>(Batch{std::vector<std::optional<guint32>>(list->size()), list->size(), {}});
    for (size_t i = 0; i < list->size(); ++i) {
      State::notify(state_, info, (*list)[i],
                    [batch, reply, i](std::optional<guint32> id, const std::string& error) {
                      batch->ids[i] = id;
                      // "First" means first to arrive, not lowest in the list. With three items
                      // where one fails, the other two are still shown, but the reply is a
                      // rejection and carries no ids.
                      if (!id && batch->first_error.empty()) batch->first_error = error;
                      // The reply waits for every answer, failed ones included, so it is given
                      // exactly once.
                      if (--batch->left > 0) return;
                      if (!batch->first_error.empty()) {
                        reply->reject(batch->first_error);
                        return;
                      }
                      json out = json::array();
                      for (auto& v : batch->ids) out.push_back(*v);
                      reply->resolve(out);
                    });
    }
    return;
  }
  case C::Cancel:
  case C::RemoveActive: {
    auto ids = ids_of(args);
    // A copy, which close() depends on: it erases from the state's list while walking the one it
    // was given. "cancel" without a list leaves `ids` unset and closes nothing.
    if (!ids && *which == C::RemoveActive) ids = state_->ids;
    if (ids) state_->close(*ids);
    // Answered as soon as the close calls are issued; the page does not learn whether the server
    // carried them out.
    reply->resolve(nullptr);
    return;
  }
  case C::RequestPermission:
  case C::PermissionState:
  case C::IsPermissionGranted:
  case C::CheckPermissions:
    // The command is captured by value because the answer arrives after this function, and `which`
    // with it, is gone.
    server_available([reply, which = *which](bool available) {
      const char* state = available ? "granted" : "denied";
      if (which == C::IsPermissionGranted) {
        reply->resolve(available);
      } else if (which == C::CheckPermissions) {
        reply->resolve(json{{"display", state}});
      } else {
        reply->resolve(state);
      }
    });
    return;
  case C::GetActive:
  case C::GetPending:
  case C::ListChannels:
    reply->resolve(json::array());
    return;
  case C::CreateChannel:
  case C::DeleteChannel:
  case C::RegisterActionTypes:
  case C::RegisterListener:
  case C::RemoveListener:
    reply->resolve(nullptr);
    return;
  }
}

}  // namespace nilo::gtk
