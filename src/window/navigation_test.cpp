/*
 * Checks the navigation policy and the external opener as tables of URLs, then the two hooks
 * together with a fake opener that records what it is handed. The policy table calls
 * decide_navigation directly, so a denied row shows only the request to open outside; whether such
 * a URL really leaves depends on its scheme and has its own table.
 */
#include "window/navigation.h"

#include <gtest/gtest.h>

#include "support/fake_shell.h"
#include "support/result_matchers.h"

namespace nilo::window {
namespace {

using test::IsOk;

using shell::testing::FakeApp;
using shell::testing::FakeOpener;

constexpr std::string_view kAsset = "nilo://localhost";

// Expects text that parses; a rejected one is reported as a failure together with the text.
util::Url parse(std::string_view s) {
  auto u = util::Url::parse(s);
  EXPECT_THAT(u, IsOk()) << s;
  return *u;
}

TEST(NavigationPolicy, EveryRule) {
  // These are the only two results decide_navigation gives: it never sets both flags, nor leaves
  // both unset.
  const NavigationDecision allow{true, false}, deny_open{false, true};
  struct Case {
    std::string site, target;
    NavigationDecision expected;
  } cases[] = {
      // rule 1: the offline page, any query or fragment; nothing else on the asset origin
      {"https://vozoza.com/", "nilo://localhost/offline.html", allow},
      {"https://vozoza.com/", "nilo://localhost/offline.html?site=https%3A%2F%2Fvozoza.com%2F#x", allow},
      {"https://vozoza.com/", "nilo://localhost/", deny_open},
      {"https://vozoza.com/", "nilo://localhost/index.html", deny_open},
      {"https://vozoza.com/", "nilo://localhost/offline.html/", deny_open},
      {"https://vozoza.com/", "nilo://localhost/Offline.html", deny_open},
      {"https://vozoza.com/", "nilo://otherhost/offline.html", deny_open},
      {"https://vozoza.com/", "nilo://localhost:1/offline.html", deny_open},
      {"https://vozoza.com/", "http://localhost/offline.html", deny_open},
      // rule 2: https on the site's host; port, path, query and fragment play no part
      {"https://vozoza.com/", "https://vozoza.com/", allow},
      {"https://vozoza.com/", "https://vozoza.com/c/123?q=1#top", allow},
      {"https://vozoza.com/", "https://vozoza.com:8443/", allow},
      {"https://vozoza.com/", "https://VOZOZA.com/x", allow},
      {"https://vozoza.com/app/", "https://vozoza.com/other", allow},
      {"https://localhost:47443/", "https://localhost/", allow},
      {"https://vozoza.com/", "http://vozoza.com/", deny_open},
      {"https://vozoza.com/", "https://sub.vozoza.com/", deny_open},
      {"https://vozoza.com/", "https://vozoza.com.evil.example/", deny_open},
      {"https://vozoza.com/", "https://example.com/", deny_open},
      {"https://vozoza.com/", "wss://vozoza.com/", deny_open},
      // rule 3: about: pages
      {"https://vozoza.com/", "about:blank", allow},
      {"https://vozoza.com/", "about:srcdoc", allow},
      // rule 4: everything else is denied (whether it opens is the opener's call)
      {"https://vozoza.com/", "mailto:a@b.c", deny_open},
      {"https://vozoza.com/", "tel:+123", deny_open},
      {"https://vozoza.com/", "data:text/html,hi", deny_open},
      {"https://vozoza.com/", "blob:https://vozoza.com/uuid", deny_open},
      {"https://vozoza.com/", "file:///etc/passwd", deny_open},
      {"https://vozoza.com/", "vozoza://auth-callback?x", deny_open},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(decide_navigation(parse(c.target), parse(c.site), kAsset), c.expected)
        << c.target << " on site " << c.site;
  }
}

// The scheme alone decides, and the list is closed: ftp: stays in as well as file: and
// javascript:. The nilo: and vozoza: rows must not reach the system opener either.
TEST(ExternalOpener, OnlyWebMailAndTelephoneSchemesLeave) {
  struct Case {
    std::string url;
    bool opens;
  } cases[] = {
      {"http://vozoza.com/", true},   {"https://example.com/a?b#c", true}, {"mailto:a@b.c", true},
      {"tel:+123", true},             {"data:text/html,x", false},         {"blob:https://a.b/c", false},
      {"file:///etc/passwd", false},  {"nilo://localhost/", false},        {"vozoza://auth-callback", false},
      {"javascript:alert(1)", false}, {"about:blank", false},              {"ftp://a.b/", false},
  };
  for (const auto& c : cases) {
    // A new app and opener for each row keep the count at 0 or 1 for that URL alone.
    FakeApp app;
    auto* opener = app.add_service(std::make_unique<FakeOpener>());
    open_externally(app, parse(c.url));
    EXPECT_EQ(opener->opened_urls().size(), c.opens ? 1u : 0u) << c.url;
  }
}

TEST(NavigationHooks, DenyHandsOverAndNewWindowNeverOpensInside) {
  FakeApp app;
  auto* opener = app.add_service(std::make_unique<FakeOpener>());
  const auto site = parse("https://vozoza.com/");

  EXPECT_TRUE(on_navigation(app, site, "https://vozoza.com/c/1"));
  // The host matches but the scheme is http, so the window refuses it; http is on the opener's
  // list, so it goes outside.
  EXPECT_FALSE(on_navigation(app, site, "http://vozoza.com/c/1"));
  // Refused as well, but its scheme is not on the opener's list, so nothing is handed over.
  EXPECT_FALSE(on_navigation(app, site, "data:text/html,x"));
  // Text the parser rejects is not the policy's to judge.
  EXPECT_TRUE(on_navigation(app, site, "https://exa mple.com/"));

  on_new_window(app, "https://vozoza.com/c/2");  // the site itself opens outside too
  on_new_window(app, "about:blank");
  on_new_window(app, "data:text/html,x");
  on_new_window(app, "");
  // Two of the eight calls above reach the opener, in call order. Comparing the full list also
  // proves that the allowed page and the unparsable texts were not handed over.
  EXPECT_EQ(opener->opened_urls(),
            (std::vector<std::string>{"http://vozoza.com/c/1", "https://vozoza.com/c/2"}));
}

// The service lookup gives null here and open_externally must skip the call; the test passes by
// not crashing.
TEST(ExternalOpener, NoOpenerServiceIsNotAnError) {
  FakeApp app;
  open_externally(app, parse("https://example.com/"));
}

}  // namespace
}  // namespace nilo::window
