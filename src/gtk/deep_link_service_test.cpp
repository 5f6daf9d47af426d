/*
 * Runs the deep-link service against a fake application whose posted tasks wait until run_posted()
 * is called. Each test can thus look at the state before and after the main thread's turn, without
 * real threads. The fixture starts the service but registers no listener, so a test chooses when
 * listen() happens.
 */
#include "gtk/deep_link_service.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "desktop/deep_link.h"
#include "support/fake_shell.h"
#include "support/result_matchers.h"

namespace nilo::gtk {
namespace {

using shell::testing::FakeApp;
using test::IsOk;
using Batches = std::vector<std::vector<std::string>>;

struct Fixture {
  FakeApp app;
  // One link among a program name, a flag and a URL of another scheme, so only the third argument
  // may come out. The service is declared after the app and so destroyed before it.
  DeepLinkService service{{"vozoza"}, {"nilo-ai", "--flag", "vozoza://auth-callback?a=1", "https://x/"}};
  Batches batches;

  Fixture() { EXPECT_THAT(service.start(app), IsOk()); }
  void listen() {
    service.listen([this](const std::string& batch) {
      // A batch is the JSON text of an array of strings; anything else throws here and fails the
      // test.
      batches.push_back(nlohmann::json::parse(batch).get<std::vector<std::string>>());
    });
  }
};

TEST(DeepLinkService, LaunchUrlsAreThisLaunchsLinksWithoutTheProgramName) {
  Fixture f;
  EXPECT_EQ(f.service.name(), "deep-link");
  EXPECT_EQ(f.service.launch_urls().value(), std::vector<std::string>{"vozoza://auth-callback?a=1"});
  // The first argument is skipped by position, even when it looks like a link.
  DeepLinkService named_like_a_link({"vozoza"}, {"vozoza://not-an-argument"});
  EXPECT_TRUE(named_like_a_link.launch_urls().value().empty());
  DeepLinkService no_args({"vozoza"}, {});
  EXPECT_TRUE(no_args.launch_urls().value().empty());
}

TEST(DeepLinkService, LaterLaunchReachesTheListenerOnTheMainThreadAsOneBatch) {
  Fixture f;
  f.listen();
  f.service.on_later_launch(f.app, {"nilo-ai", "vozoza://a", "other", "VOZOZA://b"});
  EXPECT_TRUE(f.batches.empty()) << "only on the main thread";
  EXPECT_EQ(f.app.run_posted(), 1);
  // Both links come in one batch in argument order, without the plain argument between them. The
  // upper-case scheme is matched too and arrives in lower case.
  EXPECT_EQ(f.batches, (Batches{{"vozoza://a", "vozoza://b"}}));

  f.service.on_later_launch(f.app, {"nilo-ai"});
  f.service.on_later_launch(f.app, {"nilo-ai", "https://vozoza.com/", "--x"});
  // An empty list has not even a program name to skip, so it must return before the first element
  // is dropped.
  f.service.on_later_launch(f.app, {});
  EXPECT_EQ(f.app.run_posted(), 0) << "a launch without links is no batch";
}

TEST(DeepLinkService, BatchesBeforeTheListenerWaitBoundedAndFollowItInOrder) {
  Fixture f;
  // Ten batches, numbered 0 to 9, for eight places: 0 and 1 are dropped, 2 to 9 remain.
  const std::size_t sent = DeepLinkService::kMaxWaitingBatches + 2;
  for (std::size_t i = 0; i < sent; ++i) {
    f.service.on_later_launch(f.app, {"nilo-ai", "vozoza://" + std::to_string(i)});
  }
  // Runs the deliveries while there is no listener, which is what fills the waiting list. Without
  // this step they would find the listener in place and nothing would have waited.
  f.app.run_posted();
  f.listen();
  EXPECT_TRUE(f.batches.empty()) << "not inside listen(): the launch URLs go first";
  f.app.run_posted();
  ASSERT_EQ(f.batches.size(), DeepLinkService::kMaxWaitingBatches);
  EXPECT_EQ(f.batches.front(), std::vector<std::string>{"vozoza://2"}) << "the oldest are dropped";
  EXPECT_EQ(f.batches.back(), std::vector<std::string>{"vozoza://" + std::to_string(sent - 1)});
}

TEST(DeepLinkService, AnOversizedLaunchKeepsWhatFitsAndDisturbsNothingElse) {
  Fixture f;
  f.listen();
  std::vector<std::string> args{"nilo-ai"};
  // Three links more than a batch may hold. The surplus is cut off and must not spill into a
  // second batch, so the two launches still give exactly two.
  for (std::size_t i = 0; i < desktop::kMaxDeepLinks + 3; ++i) args.push_back("vozoza://" + std::to_string(i));
  f.service.on_later_launch(f.app, args);
  f.service.on_later_launch(f.app, {"nilo-ai", "vozoza://next"});
  f.app.run_posted();
  ASSERT_EQ(f.batches.size(), 2u);
  EXPECT_EQ(f.batches[0].size(), desktop::kMaxDeepLinks);
  EXPECT_EQ(f.batches[1], std::vector<std::string>{"vozoza://next"});
}

}  // namespace
}  // namespace nilo::gtk
