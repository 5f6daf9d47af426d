/*
 * Checks which arguments count as deep links, how a batch is bounded, what a restart keeps and how
 * the batch is written as JSON. The bounds are built from the header's constants, so the tests
 * follow a change of either limit.
 */
#include "desktop/deep_link.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace nilo::desktop {
namespace {

constexpr std::string_view kSchemes[] = {"vozoza"};

// Expected URLs are serializations, not the input text: the scheme is lowered and "a/../b"
// collapses to "b", but the host keeps its capitals because the scheme is not one of the URL
// Standard's special ones. The unclosed bracket makes an invalid host, so that argument is no link
// at all.
TEST(DeepLinks, OnlyUrlsOfTheProductsSchemesInOrderAsSerialized) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::vector<std::string> urls;
  } cases[] = {
      {"none", {}, {}},
      {"plain arguments", {"--verbose", "file.txt", "/home/a/b", "vozoza"}, {}},
      {"other schemes", {"https://vozoza.com/", "mailto:a@b", "vozozax://auth-callback", "c:\\vozoza"}, {}},
      {"sign-in link", {"vozoza://auth-callback?code=1"}, {"vozoza://auth-callback?code=1"}},
      {"scheme in capitals", {"VOZOZA://auth-callback"}, {"vozoza://auth-callback"}},
      {"normalized", {"vozoza://Auth-Callback/a/../b?q=\"x\""}, {"vozoza://Auth-Callback/b?q=%22x%22"}},
      {"mixed, order kept",
       {"-x", "vozoza://two", "https://a/", "vozoza://one"},
       {"vozoza://two", "vozoza://one"}},
      {"invalid URL of the scheme", {"vozoza://[bad"}, {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(deep_links(c.args, kSchemes), c.urls) << c.name;
  }
}

TEST(DeepLinks, BatchIsBoundedInCountAndSizeKeepingTheFirstThatFit) {
  std::vector<std::string> many;
  // With a limit of 16 this makes 21 links, numbered 0 to 20, of which 0 to 15 are kept.
  for (std::size_t i = 0; i < kMaxDeepLinks + 5; ++i) many.push_back("vozoza://x/" + std::to_string(i));
  auto urls = deep_links(many, kSchemes);
  ASSERT_EQ(urls.size(), kMaxDeepLinks);
  EXPECT_EQ(urls.front(), "vozoza://x/0");
  EXPECT_EQ(urls.back(), "vozoza://x/" + std::to_string(kMaxDeepLinks - 1));

  const std::string half = "vozoza://x/?" + std::string(kMaxDeepLinkBytes / 2, 'a');
  auto big = deep_links(std::vector<std::string>{"vozoza://first", half, half, "vozoza://after"}, kSchemes);
  ASSERT_EQ(big.size(), 2u) << "the second half-size URL goes over the total";
  EXPECT_EQ(big[0], "vozoza://first");
  EXPECT_EQ(big[1], half);

  // Over the limit by itself, so the batch ends before it has taken anything.
  const std::string huge = "vozoza://x/?" + std::string(kMaxDeepLinkBytes, 'a');
  EXPECT_TRUE(deep_links(std::vector<std::string>{huge, "vozoza://small"}, kSchemes).empty());
}

TEST(DeepLinks, ARestartKeepsEveryArgumentButTheDeepLinks) {
  std::vector<std::string> many_links;
  for (std::size_t i = 0; i < kMaxDeepLinks + 5; ++i) {
    many_links.push_back("vozoza://auth-callback?code=" + std::to_string(i));
  }
  // Puts a plain argument after each link, so that a filter which stopped at the batch's count
  // limit would leave later links behind.
  std::vector<std::string> interleaved = {"first"}, interleaved_kept = {"first"};
  for (const auto& link : many_links) {
    interleaved.insert(interleaved.end(), {link, "kept"});
    interleaved_kept.push_back("kept");
  }
  // Too large for a batch, yet still a deep link, so a restart must drop it.
  const std::string huge = "vozoza://auth-callback?code=" + std::string(kMaxDeepLinkBytes, 'a');
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::vector<std::string> kept;
  } cases[] = {
      {"none", {}, {}},
      {"plain arguments", {"--verbose", "file.txt", "", "vozoza", "file.txt"},
       {"--verbose", "file.txt", "", "vozoza", "file.txt"}},
      {"other schemes",
       {"https://vozoza.com/", "vozozax://auth-callback"},
       {"https://vozoza.com/", "vozozax://auth-callback"}},
      {"sign-in link", {"vozoza://auth-callback?code=1"}, {}},
      {"scheme in capitals", {"-a", "VOZOZA://auth-callback?code=1", "-b"}, {"-a", "-b"}},
      {"not a URL, so no deep link", {"vozoza://[bad"}, {"vozoza://[bad"}},
      {"more than one launch hands over", interleaved, interleaved_kept},
      {"larger than one launch hands over", {huge, "kept"}, {"kept"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(without_deep_links(c.args, kSchemes), c.kept) << c.name;
  }
}

// The first URL holds one backslash, which JSON has to escape; parsing the text back proves that
// it survives. An empty list must still give an array, not null.
TEST(DeepLinks, BatchIsAJsonArrayOfTheUrls) {
  const std::vector<std::string> urls = {"vozoza://auth-callback?a=\\b", "vozoza://x"};
  auto parsed = nlohmann::json::parse(deep_link_batch(urls));
  EXPECT_EQ(parsed, nlohmann::json(urls));
  EXPECT_EQ(deep_link_batch({}), "[]");
}

}  // namespace
}  // namespace nilo::desktop
