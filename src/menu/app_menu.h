// The application menu: its layout, the About panel's data and the Open at
// Login item whose check mark follows the login-item registration.
//
// Threads: main thread (inside the start-up hook).
#pragma once

#include <string_view>

#include "shell/shell.h"

namespace nilo::menu {

// Identifiers of the application's own items.
inline constexpr std::string_view kNewChat = "new-chat";
inline constexpr std::string_view kSearch = "search";
inline constexpr std::string_view kSettings = "settings";
inline constexpr std::string_view kReload = "reload";
inline constexpr std::string_view kSupport = "support";
inline constexpr std::string_view kPrivacy = "privacy";
inline constexpr std::string_view kOpenAtLogin = "open-at-login";
inline constexpr std::string_view kCheckUpdates = "check-updates";

inline constexpr std::string_view kTagline = "The only assistant you'll ever need.";
inline constexpr std::string_view kNoMenuService = "the application has no menu service";

// Application state: the Open at Login check item inside the installed menu.
struct OpenAtLoginItem {
  shell::MenuItemId item;
};

// Name, version, comments, rights notice, website and its label, credits.
shell::AboutMetadata about_metadata();

// Builds the menu bar entry by entry, installs it for the whole application,
// registers OpenAtLoginItem and the menu-event handler (menu_events.h). The
// building order decides which error is reported when the menu service fails:
// the first failing step's error is returned unchanged, and then nothing is
// installed and nothing registered. The Open at Login mark starts on only
// when the login-item service answers that the application is registered.
Status install_app_menu(shell::App& app);

}  // namespace nilo::menu
