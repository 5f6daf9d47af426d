/*
 * Drives the handler with fake windows, login items and update checks, and compares the recorded
 * scripts, requests and navigations. Most tests call handle_menu_event directly; the Open at Login
 * tests install the real menu and choose the item, so they also cover the handler's registration
 * and the stored item id.
 */
#include "menu/menu_events.h"

#include <gtest/gtest.h>

#include "menu/app_menu.h"
#include "product/identity.h"
#include "support/fake_shell.h"
#include "support/result_matchers.h"
#include "window/site_load.h"

namespace nilo::menu {
namespace {

using test::IsOk;

using shell::testing::FakeApp;
using shell::testing::FakeLoginItems;
using shell::testing::FakeWindow;

// Compared as a whole list, so the order and number of the window requests matter, not just their
// presence.
const std::vector<std::string> kBroughtForward = {"unminimize", "show", "set_focus"};

// The label has to match product::kMainWindowLabel, by which the handler finds the window. The
// cast relies on the fake app making FakeWindow objects.
FakeWindow* main_window(FakeApp& app) {
  auto made = app.create_window({.label = "main", .url = "https://vozoza.com/"});
  return static_cast<FakeWindow*>(made.value());
}

TEST(MenuEvents, PageCommandsAndInPageNavigationThenBringForward) {
  struct Case {
    std::string id, script;
  } cases[] = {
      {"new-chat", "window.dispatchEvent(new CustomEvent('nilo-desktop-command', { detail: { cmd: 'new-chat' } }));"},
      {"search", "window.dispatchEvent(new CustomEvent('nilo-desktop-command', { detail: { cmd: 'search' } }));"},
      {"settings", "window.dispatchEvent(new CustomEvent('nilo-desktop-command', { detail: { cmd: 'settings' } }));"},
      {"support", "location.href = '/support'"},
      {"privacy", "location.href = '/privacy'"},
  };
  for (const auto& c : cases) {
    // The expected requests are the same in both rounds: a failing request must not stop the ones
    // after it.
    for (bool requests_fail : {false, true}) {
      FakeApp app;
      auto* w = main_window(app);
      w->fail_requests = requests_fail;
      handle_menu_event(app, c.id);
      EXPECT_EQ(w->scripts, std::vector<std::string>{c.script}) << c.id;
      EXPECT_EQ(w->requests, kBroughtForward) << c.id << (requests_fail ? ", each request failing" : "");
      EXPECT_TRUE(w->navigations.empty()) << c.id;
    }
    FakeApp without_window;
    handle_menu_event(without_window, c.id);  // nothing to do, nothing fails
  }
}

TEST(MenuEvents, UnknownIdentifiersDoNothing) {
  // Near misses by case, trailing space, line feed and underscore show that the comparison is
  // exact. "about" and "quit" resemble standard entries, which the handler does not deal with.
  for (std::string id : {"", "New-Chat", "new-chat ", "reload\n", "about", "quit", "open_at_login"}) {
    FakeApp app;
    auto* w = main_window(app);
    auto* login = app.add_service(std::make_unique<FakeLoginItems>());
    bool checked = false;
    app.state().manage(std::make_shared<ManualUpdateCheck>(ManualUpdateCheck{[&](shell::App&) { checked = true; }}));
    handle_menu_event(app, id);
    EXPECT_TRUE(w->scripts.empty() && w->requests.empty() && w->navigations.empty()) << id;
    // Switching the login item starts with a query, so a count of 0 shows that this path was not
    // entered.
    EXPECT_EQ(login->queries, 0) << id;
    EXPECT_FALSE(checked) << id;
  }
}

TEST(MenuEvents, ReloadOnASitePageReloadsItInPlace) {
  FakeApp app;
  auto* w = main_window(app);
  // The recorded load is not tied to an app object, so it can carry over from one test to the
  // next. Each reload test therefore sets it first and asserts on_site() before acting.
  window::record_committed_load("https://vozoza.com/c/deep/path?x=1");
  ASSERT_TRUE(window::on_site());
  handle_menu_event(app, "reload");
  EXPECT_EQ(w->scripts, std::vector<std::string>{"location.reload()"});
  EXPECT_TRUE(w->navigations.empty());
  EXPECT_TRUE(w->requests.empty()) << "reload does not bring the window forward";
}

TEST(MenuEvents, ReloadOffTheSiteLoadsTheSiteAgain) {
  // The armed watchdog's thread outlives the test; so must the app it holds.
  FakeApp& app = *new FakeApp;
  auto* w = main_window(app);
  // The query string contains the encoded site address, yet the page has to count as off the site.
  window::record_committed_load("nilo://localhost/offline.html?site=https%3A%2F%2Fvozoza.com%2F");
  ASSERT_FALSE(window::on_site());
  handle_menu_event(app, "reload");
  EXPECT_EQ(w->navigations, std::vector<std::string>{product::site_url().href()});
  EXPECT_TRUE(w->scripts.empty());
  EXPECT_TRUE(w->requests.empty());
}

TEST(MenuEvents, OpenAtLoginSwitchesAndTheMarkFollowsTheServicesAnswer) {
  // When the query fails, both queries fail: the first leads to registering, the second leaves the
  // mark off although register was called. When unregistering fails, the item stays registered and
  // the mark stays on.
  struct Case {
    const char* name;
    bool registered, fail_query, fail_register, fail_unregister;
    std::vector<std::string> calls;
    bool mark;
  } cases[] = {
      {"off to on", false, false, false, false, {"register"}, true},
      {"on to off", true, false, false, false, {"unregister"}, false},
      {"query fails: registers, mark off", false, true, false, false, {"register"}, false},
      {"register fails", false, false, true, false, {"register"}, false},
      {"unregister fails", true, false, false, true, {"unregister"}, true},
  };
  for (const auto& c : cases) {
    FakeApp app;
    auto* login = app.add_service(std::make_unique<FakeLoginItems>());
    login->registered = c.registered;
    login->fail_query = c.fail_query;
    login->fail_register = c.fail_register;
    login->fail_unregister = c.fail_unregister;
    ASSERT_THAT(install_app_menu(app), IsOk());
    auto item = app.state().get<OpenAtLoginItem>()->item;
    // Goes through the handler that install_app_menu registered instead of calling it directly.
    app.menu_service.choose(app, "open-at-login");
    EXPECT_EQ(login->calls, c.calls) << c.name;
    EXPECT_EQ(app.menu_service.model().find(item)->checked, c.mark) << c.name;
  }
}

TEST(MenuEvents, OpenAtLoginTwiceReturnsToWhereItWas) {
  FakeApp app;
  auto* login = app.add_service(std::make_unique<FakeLoginItems>());
  ASSERT_THAT(install_app_menu(app), IsOk());
  auto item = app.state().get<OpenAtLoginItem>()->item;
  app.menu_service.choose(app, "open-at-login");
  EXPECT_TRUE(login->registered);
  EXPECT_TRUE(app.menu_service.model().find(item)->checked);
  // The second choice unregisters because the service now answers yes; the direction comes from
  // that answer, not from the mark.
  app.menu_service.choose(app, "open-at-login");
  EXPECT_FALSE(login->registered);
  EXPECT_FALSE(app.menu_service.model().find(item)->checked);
}

TEST(MenuEvents, CheckForUpdatesStartsTheManualCheckOnTheAsyncRuntime) {
  FakeApp app;
  auto* w = main_window(app);
  handle_menu_event(app, "check-updates");  // nothing provides the check yet: nothing happens
  int runs = 0;
  app.state().manage(std::make_shared<ManualUpdateCheck>(ManualUpdateCheck{[&](shell::App& a) {
    EXPECT_EQ(&a, &app);
    ++runs;
  }}));
  handle_menu_event(app, "check-updates");
  handle_menu_event(app, "check-updates");
  // Read right after the calls, so this relies on the fake app having finished the spawned work by
  // then.
  EXPECT_EQ(runs, 2) << "a second choice starts another check";
  EXPECT_TRUE(w->scripts.empty() && w->requests.empty()) << "the window is not touched";
}

}  // namespace
}  // namespace nilo::menu
