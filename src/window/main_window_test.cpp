/*
 * Drives create_main_window against a fake application and checks what the fake window recorded:
 * its description, event hook, requests and navigations. The tests call the hooks directly, as the
 * shell would, and work posted to the main thread runs only when a test calls run_posted. Wherever
 * create_main_window succeeds, the app is one that is never freed, since the watchdog armed there
 * waits on a thread of its own; the tests with an app on the stack arm none.
 */
#include "window/main_window.h"

#include <gtest/gtest.h>

#include "product/identity.h"
#include "support/fake_native_window.h"
#include "support/fake_shell.h"
#include "support/result_matchers.h"

namespace nilo::window {
namespace {

using test::IsOk;
using test::FailsWith;

using shell::testing::FakeApp;

TEST(MainWindow, UserAgentCarriesTheWholeVersion) {
  const std::string base =
      "Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/605.1.15 (KHTML, like Gecko) "
      "Version/18.6 Safari/605.1.15";
  // Pins the length of this copy of the text, so a character lost or added where the two pieces
  // join fails here.
  EXPECT_EQ(base.size(), 117u);
  EXPECT_EQ(user_agent("0.2.0"), base + " VozoZADesktop/0.2.0 (macOS)");
  // The pre-release and build parts must come through whole; a version cut down to 2.0.0 would
  // fail.
  EXPECT_EQ(user_agent("2.0.0-beta.3+7"), base + " VozoZADesktop/2.0.0-beta.3+7 (macOS)");
}

TEST(MainWindow, MarkerScriptQuotesTheOrigin) {
  EXPECT_EQ(desktop_marker_script("https://vozoza.com", "1.4.2"),
            "if (location.origin === \"https://vozoza.com\") { Object.defineProperty(window, "
            "'__NILO_DESKTOP__', { value: Object.freeze({ platform: 'macos', version: '1.4.2' }), "
            "enumerable: false }); }");
  // The port belongs to location.origin, so it must stay inside the quotes. The closing
  // parenthesis in the searched text shows that nothing follows the origin.
  EXPECT_NE(desktop_marker_script("https://localhost:8443", "0.2.0").find("=== \"https://localhost:8443\")"),
            std::string::npos);
}

// The watchdog thread outlives a test; the app it holds must too.
FakeApp& leaked_app() { return *new FakeApp; }

// Notes the label of each window it is asked to restore and reports failure every time, so a
// creation that succeeds with it proves the restore result is not passed on.
struct RecordingRestorer : shell::Service, shell::WindowStateRestorer {
  std::string_view name() const override { return "window-state"; }
  Status restore_state(shell::Window& w) override {
    restored.push_back(w.label());
    return fail("no saved state");  // a failure is ignored
  }
  std::vector<std::string> restored;
};

TEST(MainWindow, CreatedOnTheSiteWithEverySetting) {
  FakeApp& app = leaked_app();
  // The app takes the service over; the raw pointer is kept only to read what was recorded.
  auto* restorer = app.add_service(std::make_unique<RecordingRestorer>());
  int finished = 0;
  ASSERT_THAT(create_main_window(app, [&finished](shell::App&) { ++finished; }), IsOk());

  auto* w = app.fake_window("main");
  ASSERT_NE(w, nullptr);
  const auto& d = w->description;
  EXPECT_EQ(d.url, product::site_url().href());
  // The expected title and sizes are written out instead of taken from the header's constants, so
  // an unintended change to a constant shows up here.
  EXPECT_EQ(d.title, "Nilo AI");
  EXPECT_EQ(d.inner_size.width, 1280);
  EXPECT_EQ(d.inner_size.height, 820);
  ASSERT_TRUE(d.min_inner_size);
  EXPECT_EQ(d.min_inner_size->width, 880);
  EXPECT_EQ(d.min_inner_size->height, 600);
  EXPECT_EQ(d.user_agent, user_agent("0.2.0"));
  // Comparing the whole list also fails on a second, unexpected script.
  EXPECT_EQ(d.document_start_scripts,
            std::vector<std::string>{desktop_marker_script(product::site_origin(), "0.2.0")});
  EXPECT_EQ(restorer->restored, std::vector<std::string>{"main"});
  ASSERT_TRUE(w->event_hook);

  // Hooks: navigation is judged against the site, finished loads reach the handler.
  EXPECT_TRUE(d.on_navigation(product::site_url().href() + "c/1"));
  EXPECT_FALSE(d.on_navigation("data:text/html,x"));
  d.on_page_load(shell::PageLoadEvent::Finished, product::site_url().href());
  // Only the Finished event may raise the count: a Committed one that reached the handler would
  // make it 2.
  d.on_page_load(shell::PageLoadEvent::Committed, product::site_url().href());
  EXPECT_EQ(finished, 1);
}

TEST(MainWindow, TitleBarPassIsPostedAtCreationFinishedLoadsAndTheseWindowEvents) {
  FakeApp& app = leaked_app();
  // A null handler becomes an empty std::function. The Finished load at the end would throw if the
  // hook called it unchecked.
  ASSERT_THAT(create_main_window(app, nullptr), IsOk());
  auto* w = app.fake_window("main");
  // Without a content view: a pass over it does nothing.
  static shell::testing::FakeNativeWindow native;
  native.content = false;
  // request_title_bar_pass posts nothing while there is no native window, so without this every
  // count below would be 0. The object is static because the leaked window keeps the pointer after
  // the test returns.
  w->native = &native;
  // Drains whatever is already queued, so the counts below belong to the events alone.
  app.run_posted();

  struct Case {
    shell::WindowEvent event;
    int passes;
  };
  // Changes of size, scale or page colour can alter what a pass computes and post one each;
  // moving, focus, closing and the theme switch post none.
  const Case cases[] = {
      {shell::WindowEvent::Resized, 1},          {shell::WindowEvent::ScaleFactorChanged, 1},
      {shell::WindowEvent::ThemeColorLoaded, 1}, {shell::WindowEvent::Moved, 0},
      {shell::WindowEvent::CloseRequested, 0},   {shell::WindowEvent::Focused, 0},
      {shell::WindowEvent::Unfocused, 0},        {shell::WindowEvent::ThemeChanged, 0},
  };
  for (const auto& c : cases) {
    w->event_hook(c.event);
    EXPECT_EQ(app.run_posted(), c.passes) << "window event " << static_cast<int>(c.event);
  }
  w->description.on_page_load(shell::PageLoadEvent::Committed, product::site_url().href());
  EXPECT_EQ(app.run_posted(), 0);
  w->description.on_page_load(shell::PageLoadEvent::Finished, product::site_url().href());
  EXPECT_EQ(app.run_posted(), 1);
}

TEST(MainWindow, CreationFailureIsReturnedAndNothingElseRuns) {
  FakeApp app;  // no watchdog is armed, so nothing outlives the test
  auto* restorer = app.add_service(std::make_unique<RecordingRestorer>());
  app.fail_create = true;
  auto status = create_main_window(app);
  ASSERT_THAT(status, FailsWith("window creation failed"));
  // The restorer notes a label before it fails, so an empty list proves that the restore step was
  // never reached.
  EXPECT_TRUE(restorer->restored.empty());
}

TEST(MainWindow, BringForwardAsksAllThreeDespiteFailures) {
  FakeApp app;
  // Creating the window directly arms no watchdog, which is why this app can live on the stack.
  ASSERT_THAT(app.create_window({.label = "main"}), IsOk());
  auto* w = app.fake_window("main");
  w->fail_requests = true;
  bring_forward(*w);
  EXPECT_EQ(w->requests, (std::vector<std::string>{"unminimize", "show", "set_focus"}));
}

// The shell may call a copy of the hook each time: the second end within
// 10 s must still be seen as the second.
TEST(MainWindow, WebProcessEndHookRemembersAcrossCopies) {
  FakeApp& app = leaked_app();
  ASSERT_THAT(create_main_window(app), IsOk());
  auto* w = app.fake_window("main");
  ASSERT_NE(w, nullptr);
  w->current_url = product::site_url().href();
  // Both copies are taken before either runs. If the hook kept the time of the last crash by
  // value, each copy would see its own first crash and the second navigation would not go to the
  // offline page.
  auto first = w->description.on_web_process_end;
  auto second = w->description.on_web_process_end;
  ASSERT_TRUE(first);
  first(shell::WebProcessEnd::Crashed);
  second(shell::WebProcessEnd::Crashed);
  ASSERT_EQ(w->navigations.size(), 2u);
  EXPECT_EQ(w->navigations[0], product::site_url().href());
  // rfind from position 0 is a prefix test; the encoded site URL after it is not compared here.
  EXPECT_EQ(w->navigations[1].rfind("nilo://localhost/offline.html?site=", 0), 0u);
}

}  // namespace
}  // namespace nilo::window
