// What the window does when its web process ends under it (a crash, or the
// system killing it for its memory): the page would stay blank until the
// application restarts, so the window loads the page it showed again (the
// site when that page was not one of the site's), and says so in one "[load]"
// line. A page that brings its web process down at once would do so forever:
// a second end within kCrashLoopWindow of the last recovery shows the offline
// page instead, whose own checks bring the site back.
//
// Threads: main thread (the window's hook); the decision itself is pure.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "shell/shell.h"
#include "util/url.h"

namespace nilo::window {

inline constexpr std::chrono::seconds kCrashLoopWindow{10};

struct CrashRecovery {
  std::string url;       // where the window goes now
  std::string log_line;  // the "[load]" line, with its line feed
  friend bool operator==(const CrashRecovery&, const CrashRecovery&) = default;
};

// `page_url` is the page the window showed; `last_recovery` when the window
// last recovered from such an end, if ever.
CrashRecovery decide_crash_recovery(shell::WebProcessEnd cause, std::string_view page_url, const util::Url& site,
                                    std::string_view asset_origin,
                                    std::optional<std::chrono::steady_clock::time_point> last_recovery,
                                    std::chrono::steady_clock::time_point now);

// The window's hook: decides, writes the line, navigates `window`, and
// remembers the time in `last_recovery`.
void recover_from_web_process_end(shell::App& app, shell::Window& window, shell::WebProcessEnd cause,
                                  std::optional<std::chrono::steady_clock::time_point>& last_recovery);

}  // namespace nilo::window
