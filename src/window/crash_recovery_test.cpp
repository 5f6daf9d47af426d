/*
 * Checks the recovery decision and the hook that applies it. The first test runs a table of cases
 * through the pure decision with a fixed time, so the edges of the loop window are exact. The
 * second drives the hook against a fake app and window with the real clock, and looks at the
 * navigations the fake window recorded.
 */
#include "window/crash_recovery.h"

#include <gtest/gtest.h>

#include "product/identity.h"
#include "support/fake_shell.h"
#include "support/result_matchers.h"

namespace nilo::window {
namespace {

using test::IsOk;

using namespace std::chrono_literals;
using shell::WebProcessEnd;
using Clock = std::chrono::steady_clock;

constexpr std::string_view kAsset = "nilo://localhost";
// The offline page's address carries the site's address, percent-encoded, in its `site` parameter.
constexpr std::string_view kOffline = "nilo://localhost/offline.html?site=https%3A%2F%2Fvozoza.com%2F";

TEST(CrashRecovery, ReloadsTheSitePageOrTheSiteAndStopsALoop) {
  const auto site = util::Url::parse("https://vozoza.com/");
  // An assertion rather than an expectation, since the loop below dereferences `site`.
  ASSERT_THAT(site, IsOk());
  const Clock::time_point now{1000s};
  // One end of the web process and the whole result expected for it, log line included. An empty
  // `last` means there was no earlier recovery. The cases at 9999 ms and at 10 s stand on either
  // side of the window's limit, and the one on another port shows that the port does not take a
  // page off the site, while plain http does.
  struct Case {
    const char* name;
    WebProcessEnd cause;
    std::string page;
    std::optional<Clock::time_point> last;
    CrashRecovery expected;
  } cases[] = {
      {"site page", WebProcessEnd::Crashed, "https://vozoza.com/c/42?x=1#m", std::nullopt,
       {"https://vozoza.com/c/42?x=1#m",
        "[load] the page's web process crashed; loading https://vozoza.com/c/42?x=1#m again\n"}},
      {"site host on another port", WebProcessEnd::Crashed, "https://vozoza.com:8443/a", std::nullopt,
       {"https://vozoza.com:8443/a", "[load] the page's web process crashed; loading https://vozoza.com:8443/a again\n"}},
      {"out of memory", WebProcessEnd::ExceededMemoryLimit, "https://vozoza.com/", std::nullopt,
       {"https://vozoza.com/",
        "[load] the page's web process was ended for using too much memory; loading https://vozoza.com/ again\n"}},
      {"offline page: the site instead", WebProcessEnd::Crashed, std::string(kOffline), std::nullopt,
       {"https://vozoza.com/", "[load] the page's web process crashed; loading https://vozoza.com/ again\n"}},
      {"nothing shown yet", WebProcessEnd::Crashed, "", std::nullopt,
       {"https://vozoza.com/", "[load] the page's web process crashed; loading https://vozoza.com/ again\n"}},
      {"about:blank", WebProcessEnd::Crashed, "about:blank", std::nullopt,
       {"https://vozoza.com/", "[load] the page's web process crashed; loading https://vozoza.com/ again\n"}},
      {"plain http on the site's host", WebProcessEnd::Crashed, "http://vozoza.com/", std::nullopt,
       {"https://vozoza.com/", "[load] the page's web process crashed; loading https://vozoza.com/ again\n"}},
      {"another host", WebProcessEnd::Crashed, "https://evil.example/", std::nullopt,
       {"https://vozoza.com/", "[load] the page's web process crashed; loading https://vozoza.com/ again\n"}},
      {"again within 10 s", WebProcessEnd::Crashed, "https://vozoza.com/c/1", now - 9999ms,
       {std::string(kOffline), "[load] the page's web process crashed again within 10s; showing the offline page\n"}},
      {"again within 10 s, memory", WebProcessEnd::ExceededMemoryLimit, "https://vozoza.com/", now - 1s,
       {std::string(kOffline),
        "[load] the page's web process was ended for using too much memory again within 10s; showing the offline "
        "page\n"}},
      {"10 s later is a fresh start", WebProcessEnd::Crashed, "https://vozoza.com/c/1", now - 10s,
       {"https://vozoza.com/c/1", "[load] the page's web process crashed; loading https://vozoza.com/c/1 again\n"}},
  };
  for (const auto& c : cases) {
    // The case's name is printed on failure, as the loop gives every case the same source line.
    EXPECT_EQ(decide_crash_recovery(c.cause, c.page, *site, kAsset, c.last, now), c.expected) << c.name;
  }
}

TEST(CrashRecovery, NavigatesTheWindowAndRemembersWhen) {
  shell::testing::FakeApp app;
  shell::WindowDescription d;
  d.label = "main";
  shell::testing::FakeWindow window(d);
  // Not a page of the site, so the first recovery must go to the site's own address instead of
  // loading this one again.
  window.current_url = "nilo://localhost/offline.html?site=x";
  std::optional<Clock::time_point> last;
  recover_from_web_process_end(app, window, WebProcessEnd::Crashed, last);
  ASSERT_EQ(window.navigations.size(), 1u);
  EXPECT_EQ(window.navigations[0], product::site_url().href());
  ASSERT_TRUE(last.has_value());
  // Called right after the first, so the stored time is well within 10 s and the offline page is
  // expected.
  recover_from_web_process_end(app, window, WebProcessEnd::Crashed, last);
  ASSERT_EQ(window.navigations.size(), 2u);
  // rfind() with position 0 can match only at the start, so this is a prefix test; the value of
  // the `site` parameter is left unchecked.
  EXPECT_EQ(window.navigations[1].rfind(std::string(app.asset_origin()) + "/offline.html?site=", 0), 0u);
}

}  // namespace
}  // namespace nilo::window
