#include "window/site_load.h"

#include <gtest/gtest.h>

#include <memory>

#include "product/identity.h"
#include "support/fake_shell.h"
#include "support/result_matchers.h"
#include "support/wait.h"

namespace nilo::window {
namespace {

using test::IsOk;

using namespace std::chrono_literals;
using shell::testing::FakeApp;

util::Url parse(std::string_view s) { return *util::Url::parse(s); }

TEST(SiteLoad, HostDecidesAlone) {
  struct Case {
    std::string site, page;
    bool match;
  } cases[] = {
      {"https://vozoza.com/", "https://vozoza.com/", true},
      {"https://vozoza.com/", "https://vozoza.com:8443/deep/path?q#f", true},
      {"https://vozoza.com/", "http://vozoza.com/", true},  // scheme plays no part
      {"https://vozoza.com/app/", "https://vozoza.com/", true},
      {"https://vozoza.com/", "https://www.vozoza.com/", false},
      {"https://vozoza.com/", "nilo://localhost/offline.html?site=x", false},
      {"https://vozoza.com/", "about:blank", false},  // no host
      {"https://vozoza.com/", "", false},
      {"https://localhost:47443/", "https://localhost:1/", true},
  };
  for (const auto& c : cases) EXPECT_EQ(is_on_site_host(c.page, parse(c.site)), c.match) << c.page;
}

TEST(SiteLoad, CommitsCountAndSetTheFlag) {
  const std::string site = product::site_url().href();
  const auto before = site_load_count();
  record_committed_load(site);
  EXPECT_TRUE(on_site());
  record_committed_load("nilo://localhost/offline.html");
  EXPECT_FALSE(on_site());
  record_committed_load(site + "x?y");
  EXPECT_TRUE(on_site());
  EXPECT_EQ(site_load_count(), before + 2);
}

TEST(OfflinePage, AddressCarriesTheFormEncodedSiteUrl) {
  EXPECT_EQ(offline_page_address("nilo://localhost", "https://vozoza.com/"),
            "nilo://localhost/offline.html?site=https%3A%2F%2Fvozoza.com%2F");
  EXPECT_EQ(offline_page_address("nilo://localhost", "https://localhost:8443/app/?a=b c&d"),
            "nilo://localhost/offline.html?site=https%3A%2F%2Flocalhost%3A8443%2Fapp%2F%3Fa%3Db+c%26d");
  EXPECT_EQ(offline_log_line("https://vozoza.com/", 20s),
            "[load] https://vozoza.com/ didn't respond within 20s; showing the offline page\n");
}

// Each watchdog thread holds the app's main-thread handle until it ends, and
// so does work it posted until that work runs: once the app's own reference is
// the only one left, every armed watchdog has done all it will ever do. Waits
// for that, running what they posted to the "main thread"; returns how many
// posted tasks ran.
int settle(FakeApp& app) {
  const std::weak_ptr<shell::MainThreadHandle> handle = app.main_thread();
  int ran = 0;
  EXPECT_TRUE(test::wait_until([&] {
    ran += app.run_posted();
    return handle.use_count() == 1;
  })) << "a watchdog thread never ended";
  return ran;
}

TEST(OfflineWatchdog, ShowsTheOfflinePageWhenNoSitePageCommitted) {
  FakeApp app;
  ASSERT_THAT(app.create_window({.label = "main", .url = product::site_url().href()}), IsOk());
  testing::internal::CaptureStderr();
  arm_offline_watchdog(app, 50ms);
  EXPECT_EQ(settle(app), 1);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(err, "[load] " + product::site_url().href() + " didn't respond within 0s; showing the offline page\n");
  EXPECT_EQ(app.fake_window("main")->navigations,
            std::vector<std::string>{offline_page_address("nilo://localhost", product::site_url().href())});
}

TEST(OfflineWatchdog, OneSiteCommitSatisfiesEveryPendingArming) {
  FakeApp app;
  ASSERT_THAT(app.create_window({.label = "main"}), IsOk());
  arm_offline_watchdog(app, 80ms);
  arm_offline_watchdog(app, 80ms);
  record_committed_load(product::site_url().href());
  EXPECT_EQ(settle(app), 0);
  EXPECT_TRUE(app.fake_window("main")->navigations.empty());
}

TEST(OfflineWatchdog, WindowGoneStillLogsAndDoesNothingElse) {
  FakeApp app;
  testing::internal::CaptureStderr();
  arm_offline_watchdog(app, 30ms);
  EXPECT_EQ(settle(app), 1);  // the posted lookup finds no window
  EXPECT_NE(testing::internal::GetCapturedStderr().find("[load] "), std::string::npos);
}

// The thread is never joined: an application that ends first must leave it
// nothing to touch (the sanitizer build shows a use after free otherwise).
TEST(OfflineWatchdog, WakingAfterTheApplicationEndedTouchesNothing) {
  auto app = std::make_unique<FakeApp>();
  ASSERT_THAT(app->create_window({.label = "main"}), IsOk());
  testing::internal::CaptureStderr();
  arm_offline_watchdog(*app, 30ms);
  const std::weak_ptr<shell::MainThreadHandle> handle = app->main_thread();
  app.reset();
  EXPECT_TRUE(test::wait_until([&] { return handle.expired(); })) << "the watchdog thread never ended";
  EXPECT_NE(testing::internal::GetCapturedStderr().find("[load] "), std::string::npos);
}

}  // namespace
}  // namespace nilo::window
