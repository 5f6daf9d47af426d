// What the main window may show, and where everything else goes.
//
// The policies are pure functions of the target URL, the window's own copy of
// the site URL and the embedded asset origin; the glue in main_window.cpp
// calls them from the web view's hooks on the main thread.
#pragma once

#include <string>
#include <string_view>

#include "shell/shell.h"
#include "util/url.h"

namespace nilo::window {

struct NavigationDecision {
  bool allow = false;
  bool open_externally = false;  // hand the URL to the external opener
  friend bool operator==(const NavigationDecision&, const NavigationDecision&) = default;
};

// A page of the site the window may show: https on the site's host (any
// port, path, query, fragment).
bool is_https_on_site_host(const util::Url& target, const util::Url& site);

// First matching rule decides: the offline page "/offline.html" on the asset
// origin (any query or fragment); https on the site's host (any port, path,
// query, fragment); any "about:" URL; everything else is denied and opened
// externally.
NavigationDecision decide_navigation(const util::Url& target, const util::Url& site,
                                     std::string_view asset_origin);

// Only ordinary web, mail and telephone links leave the application.
bool opens_externally(const util::Url& url);

// Hands `url` to the system's default handler through the URL-opener service
// when its scheme is http, https, mailto or tel; drops anything else silently.
void open_externally(shell::App& app, const util::Url& url);

// Hooks for the web view: the navigation hook (true allows) and the new-window
// hook (never creates a window). Text the URL parser rejects is let through by
// the navigation hook and dropped by the new-window hook.
bool on_navigation(shell::App& app, const util::Url& site, const std::string& target);
void on_new_window(shell::App& app, const std::string& target);

}  // namespace nilo::window
