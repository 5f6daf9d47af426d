/*
 * Counts committed pages of the site and, when none arrives in time, sends the window to the
 * offline page. record_committed_load updates two process-wide atomics; each watchdog keeps the
 * count it saw when armed and compares it after sleeping on its own thread. Because the count only
 * grows, several watchdogs can share it without a reset.
 */
#include "window/site_load.h"

#include <atomic>
#include <thread>

#include "product/embedded_pages.h"
#include "product/identity.h"
#include "shell/thread_name.h"
#include "util/log_line.h"

namespace nilo::window {
namespace {

std::atomic<std::uint64_t> g_site_loads{0};
std::atomic<bool> g_on_site{false};

}  // namespace

bool is_on_site_host(std::string_view page_url, const util::Url& site) {
  auto page = util::Url::parse(page_url);
  return page.ok() ? page->same_host(site) : !site.has_host();
}

void record_committed_load(std::string_view page_url) {
  const bool match = is_on_site_host(page_url, product::site_url());
  if (match) g_site_loads.fetch_add(1);
  // Stored for every commit, so reaching the offline page clears the flag while the count stays.
  g_on_site.store(match);
}

std::uint64_t site_load_count() { return g_site_loads.load(); }
bool on_site() { return g_on_site.load(); }

std::string offline_page_address(std::string_view asset_origin, std::string_view site_url_text) {
  return std::string(asset_origin) + std::string(product::kOfflinePagePath) + "?" +
         util::form_urlencode({{"site", std::string(site_url_text)}});
}

std::string offline_log_line(std::string_view site_url_text, std::chrono::seconds wait) {
  return util::log_text(kLoadTag, std::string(site_url_text) + " didn't respond within " +
                                      std::to_string(wait.count()) + "s; showing the offline page");
}

void arm_offline_watchdog(shell::App& app, std::chrono::milliseconds wait) {
  // Read before the thread starts, so a commit right after arming is noticed: armed at 3 and woken
  // at 4, the watchdog ends silently.
  const std::uint64_t armed_at = site_load_count();
  // The thread is never joined and may wake after the application has ended:
  // it holds only values and the main-thread handle, never the App.
  const std::string site = product::site_url().href();
  // The cast to whole seconds truncates for the log line only: a 50 ms wait is logged as 0s.
  std::thread([main_thread = app.main_thread(), address = offline_page_address(app.asset_origin(), site),
               line = offline_log_line(site, std::chrono::duration_cast<std::chrono::seconds>(wait)),
               armed_at, wait] {
    shell::name_this_thread("nilo-watchdog");
    std::this_thread::sleep_for(wait);
    if (site_load_count() != armed_at) return;
    util::write_stderr(line);
    main_thread->post([address](shell::App& app) {
      // Looked up when the task runs, since the window may have closed during the wait.
      if (auto* main = app.window(product::kMainWindowLabel)) main->navigate(address).ignore();
    });
  }).detach();
}

}  // namespace nilo::window
