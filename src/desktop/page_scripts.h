// The services' page scripts: run at document start of every top-level page,
// before the page's own scripts, in the page's world. Each one forwards to its
// service's commands through the page bridge function
//   window.__NILO_INVOKE__(key, args) -> Promise
// (key "plugin:<service>|<command>"; defined by the shell's bridge script,
// which runs first). When that function is missing the scripts still install
// without throwing: calls then reject (confirm, requestPermission) or do
// nothing (alert, new Notification, link clicks are left to the page).
//
// Commands and the arguments each script sends:
//   notification page script (service "notification"):
//     "notify"                 the notification's options with `title` added:
//                              {"title": t, "body": ..., "icon": ..., ...}
//     "request_permission"     {}; answers a permission text
//     "is_permission_granted"  {}; answers true, false or null
//   dialog page script (service "dialog"):
//     "message"                {"message": text}   (window.alert)
//     "confirm"                {"message": text}; answers true or false (window.confirm)
//   link-click page script (service "opener"):
//     "open_url"               {"url": the link's address, as the URL parser serialises it}
//
// The texts are constants: safe from any thread.
#pragma once

#include <string_view>

namespace nilo::desktop {

inline constexpr std::string_view kPageInvokeFunction = "__NILO_INVOKE__";

// Replaces window.Notification. `new Notification(title, options)` sends
// "notify"; Notification.permission is "default" until "is_permission_granted"
// answers (true → "granted", false → "denied", no value → "default"), is
// enumerable and throws Error("Readonly property") when set;
// Notification.requestPermission() calls "request_permission", resolves with
// its answer and takes it as the permission ("prompt" and
// "prompt-with-rationale" become "default").
std::string_view notification_page_script();

// window.alert(message) calls "message" with String(message) and returns at
// once; window.confirm(message) is an async function calling "confirm" with
// String(message) and resolving with its answer (rejecting when the call is
// refused).
std::string_view dialog_page_script();

// A click listener on window: a primary-button click not already cancelled by
// the page and without the Command (meta) or Option (alt) key, whose nearest
// link (<a> or <area>) on the event path has an address and either target
// "_blank" or Control or Shift held, and whose address parses with protocol
// http:, https:, mailto: or tel:, is cancelled and sent to "open_url".
std::string_view link_click_page_script();

}  // namespace nilo::desktop
