// The menu-event handler: what the application's own menu items do.
//
// Every outcome is fire and forget: script evaluation, navigation, window
// requests and the login-item switch report errors that are dropped here.
// Threads: main thread, one menu event at a time.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "shell/shell.h"

namespace nilo::menu {

// Application state provided by the update flow: starts a manual update
// check. Until it is registered, Check for Updates… does nothing.
struct ManualUpdateCheck {
  std::function<void(shell::App&)> run;  // runs on the async runtime
};

// Dispatches "nilo-desktop-command" with detail { cmd: <id> } on the page's
// window; the identifier is inserted as it is.
std::string page_command_script(std::string_view id);
// location.href = '/<id>'
std::string in_page_navigation_script(std::string_view id);

// Compares `id` exactly with the eight identifiers of app_menu.h; any other
// identifier does nothing.
//   new-chat, search, settings: page command to the window `main`, then bring
//     it forward;
//   support, privacy: in-page navigation to /<id>, then bring it forward;
//   reload: on a site page reload it in place; elsewhere load the site URL and
//     arm the offline watchdog (no bring forward);
//   open-at-login: switch the registration and set the mark from the service's
//     answer afterwards (off for no or an error);
//   check-updates: start the manual update check on the async runtime.
// Without the window `main` the window commands do nothing.
void handle_menu_event(shell::App& app, const std::string& id);

}  // namespace nilo::menu
