/*
 * Chooses where the window goes after its web process has ended, and carries that out. The
 * decision takes the time and the last recovery as arguments and touches no window; the hook below
 * it reads the clock, logs, navigates and stores the time for the next decision.
 */
#include "window/crash_recovery.h"

#include "product/identity.h"
#include "util/log_line.h"
#include "window/navigation.h"
#include "window/site_load.h"

namespace nilo::window {
namespace {

std::string_view cause_text(shell::WebProcessEnd cause) {
  switch (cause) {
    case shell::WebProcessEnd::ExceededMemoryLimit:
      return "was ended for using too much memory";
    case shell::WebProcessEnd::Crashed:
      break;
  }
  return "crashed";
}

}  // namespace

CrashRecovery decide_crash_recovery(shell::WebProcessEnd cause, std::string_view page_url, const util::Url& site,
                                    std::string_view asset_origin,
                                    std::optional<std::chrono::steady_clock::time_point> last_recovery,
                                    std::chrono::steady_clock::time_point now) {
  const std::string what = "the page's web process " + std::string(cause_text(cause));
  // The comparison is strict: an end 9.999 s after the last recovery counts as a loop, one exactly
  // 10 s after it does not.
  if (last_recovery && now - *last_recovery < kCrashLoopWindow) {
    return {offline_page_address(asset_origin, site.href()),
            util::log_text(kLoadTag, what + " again within " + std::to_string(kCrashLoopWindow.count()) +
                                         "s; showing the offline page")};
  }
  // Only a page of the site is loaded again; anything else the window showed
  // (the offline page, nothing yet) gives way to the site.
  auto page = util::Url::parse(page_url);
  // The parse result is checked first because it is dereferenced next; an address that does not
  // parse falls back to the site.
  const bool on_site = page.ok() && is_https_on_site_host(*page, site);
  const std::string url = on_site ? page->href() : site.href();
  return {url, util::log_text(kLoadTag, what + "; loading " + url + " again")};
}

void recover_from_web_process_end(shell::App& app, shell::Window& window, shell::WebProcessEnd cause,
                                  std::optional<std::chrono::steady_clock::time_point>& last_recovery) {
  const auto now = std::chrono::steady_clock::now();
  const CrashRecovery r =
      decide_crash_recovery(cause, window.url(), product::site_url(), app.asset_origin(), last_recovery, now);
  // Stored after the decision has used the old value, and also when the offline page was chosen.
  // Ends at 0 s, 8 s and 16 s therefore show the offline page twice, as each is measured from the
  // one before.
  last_recovery = now;
  util::write_stderr(r.log_line);
  window.navigate(r.url).ignore();
}

}  // namespace nilo::window
