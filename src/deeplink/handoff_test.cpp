/*
 * Drives the handoff against a fake shell that records the scripts a window was given and the
 * requests made to it. URLs enter as a batch, directly through handle_url, or as launch URLs of a
 * fake deep-link service; the tests then compare the recorded scripts with handoff_script, whose
 * exact text one test fixes. Page loads are played by calling take_and_deliver_pending, and the
 * main thread by run_posted.
 */
#include "deeplink/handoff.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "deeplink/pending_auth.h"
#include "support/fake_shell.h"

namespace nilo::deeplink {
namespace {

using shell::testing::FakeApp;
using shell::testing::FakeDeepLinks;

// Built by the JSON library so that a URL holding a quote still makes a well-formed batch of one.
std::string nlohmann_json_array(const std::string& url) {
  return nlohmann::json::array({url}).dump();
}

// An application with PendingAuth in its state but no window: each test picks the moment open_main
// is called, since delivery depends on whether the window exists when a URL arrives.
struct Fixture {
  FakeApp app;
  std::shared_ptr<PendingAuth> pending = std::make_shared<PendingAuth>();
  Fixture() { app.state().manage(pending); }
  shell::testing::FakeWindow* open_main() {
    (void)app.create_window({.label = "main"});
    return app.fake_window("main");
  }
};

TEST(Handoff, ScriptQuotesTheUrlTwice) {
  // In the raw strings the URL holds one backslash and the script two, in both places where the
  // URL appears.
  EXPECT_EQ(handoff_script(R"(vozoza://auth-callback?a=\b)"),
            R"(window.__niloDesktopAuthUrl = "vozoza://auth-callback?a=\\b"; window.dispatchEvent(new CustomEvent('nilo-desktop-auth', { detail: { url: "vozoza://auth-callback?a=\\b" } }));)");
}

TEST(Handoff, OnlySignInUrlsByTheirSerializationAreTaken) {
  struct Case {
    std::string url;
    std::string delivered;  // "" = ignored
  } cases[] = {
      {"vozoza://auth-callback?code=1", "vozoza://auth-callback?code=1"},
      {"vozoza://auth-callbackx", "vozoza://auth-callbackx"},
      {"VOZOZA://auth-callback?c", "vozoza://auth-callback?c"},  // scheme lower-cased by the parser
      {"vozoza://AUTH-CALLBACK?c", ""},                          // opaque host keeps its case
      {"vozoza://auth-call", ""},
      {"vozoza://other?c", ""},
      {"https://auth-callback", ""},
      {"vozoza://auth-callback?q=\"", "vozoza://auth-callback?q=%22"},
  };
  // A new fixture for each row, so scripts and requests of one URL cannot be counted for the next.
  for (const auto& c : cases) {
    Fixture f;
    auto* w = f.open_main();
    handle_batch(f.app, nlohmann_json_array(c.url));
    if (c.delivered.empty()) {
      EXPECT_TRUE(w->scripts.empty()) << c.url;
    } else {
      ASSERT_EQ(w->scripts.size(), 1u) << c.url;
      EXPECT_EQ(w->scripts[0], handoff_script(c.delivered));
      // The requests bring_forward makes, in order: a delivered link also raises the window.
      EXPECT_EQ(w->requests, (std::vector<std::string>{"unminimize", "show", "set_focus"}));
    }
  }
}

TEST(Handoff, MalformedBatchesAreIgnoredWhole) {
  // The last two batches start with a valid sign-in URL, so handling items while still parsing
  // would leave a script behind and fail.
  for (std::string batch : {R"(not json)", R"({"a":1})", R"(["vozoza://auth-callback?1", 2])",
                            R"(["vozoza://auth-callback?1", "no scheme"])"}) {
    Fixture f;
    auto* w = f.open_main();
    handle_batch(f.app, batch);
    EXPECT_TRUE(w->scripts.empty()) << batch;
  }
}

// ?1 is stored and then replaced by ?2, so it never reaches the window. ?2 and ?3 are each
// delivered on arrival, the first load delivers the stored ?3 again, and the second load finds
// nothing: three scripts in all.
TEST(Handoff, PendingUrlIsDeliveredAgainOnceAfterTheNextLoad) {
  Fixture f;
  handle_url(f.app, "vozoza://auth-callback?1");  // no window yet: stays pending
  auto* w = f.open_main();
  handle_url(f.app, "vozoza://auth-callback?2");
  handle_url(f.app, "vozoza://auth-callback?3");
  take_and_deliver_pending(f.app);
  take_and_deliver_pending(f.app);
  EXPECT_EQ(w->scripts, (std::vector<std::string>{handoff_script("vozoza://auth-callback?2"),
                                                  handoff_script("vozoza://auth-callback?3"),
                                                  handoff_script("vozoza://auth-callback?3")}));
}

TEST(DeepLinks, LaunchUrlsWaitForTheFirstLoadAndLaterBatchesGoStraightIn) {
  Fixture f;
  auto* links = f.app.add_service(std::make_unique<FakeDeepLinks>(std::vector<std::string>{
      "vozoza://auth-callback?first", "vozoza://elsewhere", "vozoza://auth-callback?second"}));
  listen_for_deep_links(f.app);
  ASSERT_TRUE(links->listener) << "registered before the launch URLs are asked for";
  auto* w = f.open_main();
  take_and_deliver_pending(f.app);
  EXPECT_EQ(w->scripts, std::vector<std::string>{handoff_script("vozoza://auth-callback?second")})
      << "the latest launch URL is the one pending";
  EXPECT_TRUE(w->requests.empty()) << "a load brings nothing forward";

  links->listener(nlohmann_json_array("vozoza://auth-callback?later"));
  ASSERT_EQ(w->scripts.size(), 2u);
  EXPECT_EQ(w->scripts[1], handoff_script("vozoza://auth-callback?later"));
  EXPECT_EQ(w->requests, (std::vector<std::string>{"unminimize", "show", "set_focus"}));
}

// The first fixture has no deep-link service, the second has one whose launch URLs are an error;
// both calls must return quietly and leave nothing pending for the load.
TEST(DeepLinks, NoServiceOrAnErrorIsNothingToDo) {
  Fixture without;
  listen_for_deep_links(without.app);
  Fixture failing;
  failing.app.add_service(std::make_unique<FakeDeepLinks>(fail("no launch URLs")));
  listen_for_deep_links(failing.app);
  auto* w = failing.open_main();
  take_and_deliver_pending(failing.app);
  EXPECT_TRUE(w->scripts.empty());
}

TEST(SecondLaunch, BringsTheWindowForwardOnTheMainThread) {
  Fixture f;
  auto* w = f.open_main();
  on_second_launch(f.app, {"nilo-ai", "vozoza://auth-callback?x"}, "/");
  // Still empty because the work was only posted; run_posted then carries it out.
  EXPECT_TRUE(w->requests.empty());
  f.app.run_posted();
  EXPECT_EQ(w->requests, (std::vector<std::string>{"unminimize", "show", "set_focus"}));
  EXPECT_TRUE(w->scripts.empty()) << "no URL is taken from the arguments";
}

}  // namespace
}  // namespace nilo::deeplink
