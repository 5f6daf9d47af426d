// Site-load tracking and the offline watchdog.
//
// The web view reports no load failures, so an unreachable site is detected
// from the other side: committed page loads of the site are counted, and a
// one-shot watchdog looks at the count 20 seconds after it was armed. If no
// page of the site committed meanwhile, the window is sent to the offline page.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "shell/shell.h"
#include "util/url.h"

namespace nilo::window {

inline constexpr std::chrono::seconds kOfflineWatchdogWait{20};
// The tag of the lines about loading the site (this watchdog, crash recovery).
inline constexpr std::string_view kLoadTag = "load";

// A committed page counts as a page of the site when its host equals the
// site's host as text, or neither has one; scheme and port play no part
// (unlike is_https_on_site_host, which decides where the window may go).
bool is_on_site_host(std::string_view page_url, const util::Url& site);

// Main thread, from the page-load hook: counts a committed site page and sets
// the on-site flag to whether `page_url` is one.
void record_committed_load(std::string_view page_url);

// Process-wide values; readable from any thread.
std::uint64_t site_load_count();
bool on_site();

// "nilo://localhost/offline.html?site=<site URL, form-encoded>".
std::string offline_page_address(std::string_view asset_origin, std::string_view site_url_text);

// The line written when the watchdog gives up (with its line feed).
std::string offline_log_line(std::string_view site_url_text, std::chrono::seconds wait);

// Returns at once. A detached thread waits `wait` (20 s in the product), then,
// if no site page committed since arming, writes the "[load]" line and asks
// the main thread to show the offline page in the window `main`, if any.
// `app` must outlive the process's event loop (it does: the App handle lives
// until the process ends).
void arm_offline_watchdog(shell::App& app, std::chrono::milliseconds wait = kOfflineWatchdogWait);

}  // namespace nilo::window
