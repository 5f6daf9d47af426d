// The one application window, labelled `main`, whose whole content is the web
// view showing the site.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "product/identity.h"
#include "shell/shell.h"

namespace nilo::window {

inline constexpr std::string_view kMainWindowTitle = product::kProductName;
inline constexpr shell::Size kInitialInnerSize{1280, 820};
inline constexpr shell::Size kMinimumInnerSize{880, 600};
inline constexpr std::string_view kBaseUserAgent =
    "Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/605.1.15 (KHTML, like Gecko) "
    "Version/18.6 Safari/605.1.15";

// The base user agent, then " VozoZADesktop/<version> (macOS)".
std::string user_agent(std::string_view version);

// Defines the read-only `__NILO_DESKTOP__` global when the document's origin is
// `site_origin` (compared with location.origin in the page).
std::string desktop_marker_script(std::string_view site_origin, std::string_view version);

// What the page-load hook hands on when a load finishes, after the title-bar
// pass was requested: the sign-in handoff delivers a pending URL there.
using LoadFinishedHandler = std::function<void(shell::App&)>;

// Creates the window on the site, with its user agent, marker script and
// navigation, new-window and page-load hooks, then restores its saved state,
// arms the offline watchdog, requests the title-bar pass and attaches the
// window-event hook. Main thread; fails only when the shell cannot create the
// window (nothing after creation runs then).
Status create_main_window(shell::App& app, LoadFinishedHandler on_load_finished = {});

// Un-minimizes, shows and focuses the window, each request's failure ignored.
void bring_forward(shell::Window& window);

}  // namespace nilo::window
