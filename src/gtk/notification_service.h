// The notification service on Linux ("notification"): desktop notifications
// through the freedesktop Notifications interface (org.freedesktop.Notifications
// at /org/freedesktop/Notifications) on the session bus. Its page script
// replaces window.Notification (desktop/page_scripts.h).
//
// Page commands and their answers (args as the page bridge passes them):
//   "notify", "show"   one notification. Args: its options object, {"title",
//                      "body", "icon", ...}, or {"options": {...}}. Sends
//                      Notify(app name, 0, icon, title, body, [],
//                      {"desktop-entry": identifier}, -1) and answers the
//                      server's notification id. `icon` is passed only when it
//                      is an icon-theme name (no "/" or ":"), else the installed
//                      application icon (named by the identifier) is: a
//                      page does not get to name files or URLs that the
//                      notification server would open. The body is escaped
//                      when the server reads markup in bodies, so page text
//                      always shows as text; the answer to GetCapabilities is
//                      kept until another process takes the server's name
//                      (or it goes away), then asked again. Rejects with the bus error when
//                      no server answers.
//   "batch"            several notifications: an array of options objects, or
//                      {"notifications": [...]}; answers the array of ids,
//                      rejects with the first error.
//   "cancel"           closes notifications by id: an array of ids (numbers or
//                      {"id": n}), or {"notifications": [...]}; answers null.
//   "remove_active"    the same; without a list, closes every notification of
//                      this run. Only ids this process created are closed:
//                      a page cannot close other applications' notifications.
//                      The service remembers an id until the server reports
//                      it closed (NotificationClosed), the server goes away,
//                      or it is among the oldest beyond
//                      kMaxTrackedNotifications still open.
//   "request_permission", "permission_state"
//                      "granted" when a notification server is on the bus
//                      (owns the name, or the bus can start one), else
//                      "denied". Nothing asks the user: the desktop has no
//                      per-application permission.
//   "is_permission_granted"  true / false by the same test.
//   "check_permissions"      {"display": "granted" | "denied"}.
//   "get_active", "get_pending", "list_channels"
//                      [] (the interface cannot list notifications; there
//                      are no scheduled notifications or channels).
//   "create_channel", "delete_channel", "register_action_types",
//   "register_listener", "remove_listener"
//                      accepted and answered null; nothing to set up.
// Anything else is rejected as an unknown command.
//
// Threads: invoke on the main thread; every bus call is asynchronous and its
// answer arrives on the main thread's event loop (the GLib main context that
// is the default when invoke is called), so the main thread never waits for
// the bus. The session bus is the one DBUS_SESSION_BUS_ADDRESS names.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "shell/notification_commands.h"
#include "shell/shell.h"

namespace nilo::gtk {

class NotificationService final : public shell::Service {
 public:
  NotificationService();
  ~NotificationService() override;

  std::string_view name() const override { return shell::kNotificationServiceName; }
  std::string page_script() const override;
  void invoke(shell::App& app, const std::string& command, const nlohmann::json& args,
              std::shared_ptr<shell::Reply> reply) override;

  // A button on one of the application's own notifications.
  struct Action {
    std::string key;    // "default": a click on the notification itself
    std::string label;  // what the button says
    std::function<void()> run;
  };
  // A notification of the application's own (not a page's), sent like a
  // page's "notify" with `actions` as its buttons. When the person picks one,
  // the server's ActionInvoked signal runs its `run` on the main thread; the
  // buttons are forgotten when the server reports the notification closed.
  // Main thread; a failure to show it is dropped.
  void notify(shell::App& app, std::string title, std::string body, std::vector<Action> actions);

 private:
  struct State;
  std::shared_ptr<State> state_;  // shared with bus calls still in flight
};

// How many open notifications the service remembers for "remove_active" and
// "cancel"; a server that never reports closing cannot make the list grow
// without end.
inline constexpr size_t kMaxTrackedNotifications = 256;

// Whether a page-given icon may be handed to the notification server: an
// icon-theme name, not a path or URL.
bool is_icon_name(std::string_view icon);

}  // namespace nilo::gtk
