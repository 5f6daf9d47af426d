/*
 * Tests page permissions from three sides: the product's table against a long list of calls,
 * remote_url_pattern() against its adjusted parts, and decide() against small hand-built tables.
 * The last group reaches rules the product's table does not use, such as denied entries, web-view
 * globs and patterns that run out of budget. Tests of the product's table mostly share the one
 * from table(), made for fixed origins, so their results do not hang on the build's settings. A
 * hand-built entry lists key, context, window globs, web-view globs and scope, in that order.
 */
#include "product/permissions.h"

#include <gtest/gtest.h>

#include <array>
#include <set>
#include <string>

#include "support/result_matchers.h"

namespace nilo::product {
namespace {

using test::IsOk;
using test::FailsWith;
using ::testing::HasSubstr;

constexpr std::string_view kDefault = "https://vozoza.com";
constexpr std::string_view kPreview = "https://preview.vozoza.com";
constexpr std::string_view kAsset = "nilo://localhost";
constexpr const char* kNotify = "plugin:notification|notify";

// Built on first use and then shared. Callers get it as const, so no test can change what another
// one sees.
const PermissionTable& table() {
  static const PermissionTable t = [] {
    auto r = product_permissions(kDefault, kPreview);
    EXPECT_THAT(r, IsOk());
    return std::move(r).value();
  }();
  return t;
}

struct CallCase {
  const char* what;
  const char* key;
  const char* window;
  const char* url;
  bool permitted;
};

class ProductDecision : public ::testing::TestWithParam<CallCase> {};

TEST_P(ProductDecision, DecidesLikeThePageSees) {
  const CallCase& c = GetParam();
  // The label goes in twice, as the window's and as the web view's. The product's entries have no
  // web-view globs, so only the first one counts here.
  shell::CommandCall call{c.key, c.window, c.window, c.url};
  EXPECT_EQ(decide(table(), call, kAsset), c.permitted) << c.what << ": " << c.key << " from " << c.url;
}

INSTANTIATE_TEST_SUITE_P(
    Table, ProductDecision,
    ::testing::Values(
        CallCase{"production page notifies", kNotify, "main", "https://vozoza.com/", true},
        CallCase{"any path, query and fragment", kNotify, "main", "https://vozoza.com/c/42?tab=a&b=%20#reply", true},
        CallCase{"page script's start-up check", "plugin:notification|is_permission_granted", "main",
                 "https://vozoza.com/chat", true},
        CallCase{"Notification.requestPermission", "plugin:notification|request_permission", "main",
                 "https://vozoza.com/", true},
        CallCase{"preview site", kNotify, "main", "https://preview.vozoza.com/x", true},
        CallCase{"explicit :443 is the default port", kNotify, "main", "https://vozoza.com:443/x", true},
        CallCase{"host is case-insensitive in URLs", kNotify, "main", "https://VOZOZA.com/", true},
        CallCase{"credentials in the URL do not change the origin", kNotify, "main",
                 "https://user:pw@vozoza.com/", true},
        CallCase{"offline page (local)", kNotify, "main",
                 "nilo://localhost/offline.html?site=https%3A%2F%2Fvozoza.com%2F", true},
        CallCase{"connecting page (local)", "plugin:notification|show", "main", "nilo://localhost/", true},
        // Other services' commands, the dialog and link-click scripts' included.
        CallCase{"window.alert", "plugin:dialog|message", "main", "https://vozoza.com/", false},
        CallCase{"window.confirm", "plugin:dialog|confirm", "main", "https://vozoza.com/", false},
        CallCase{"target=_blank link", "plugin:opener|open_url", "main", "https://vozoza.com/", false},
        CallCase{"dialog from a local page", "plugin:dialog|message", "main", "nilo://localhost/offline.html",
                 false},
        CallCase{"unknown notification command", "plugin:notification|notify_all", "main", "https://vozoza.com/",
                 false},
        CallCase{"key differs in case", "plugin:notification|Notify", "main", "https://vozoza.com/", false},
        // The site origin, exactly.
        CallCase{"production host over http", kNotify, "main", "http://vozoza.com/", false},
        CallCase{"sub-domain", kNotify, "main", "https://www.vozoza.com/", false},
        CallCase{"sub-domain of preview", kNotify, "main", "https://a.preview.vozoza.com/", false},
        CallCase{"explicit non-default port", kNotify, "main", "https://vozoza.com:8443/", false},
        CallCase{"look-alike suffix", kNotify, "main", "https://vozoza.com.evil.example/", false},
        CallCase{"look-alike prefix", kNotify, "main", "https://evilvozoza.com/", false},
        CallCase{"a third origin", kNotify, "main", "https://staging.example.net/", false},
        CallCase{"wss on the host", kNotify, "main", "wss://vozoza.com/", false},
        // Local means the asset origin's scheme, host and port, nothing else.
        CallCase{"https localhost is remote", kNotify, "main", "https://localhost/offline.html", false},
        CallCase{"other host under the asset scheme", kNotify, "main", "nilo://localhost.evil/offline.html", false},
        CallCase{"asset scheme with a port", kNotify, "main", "nilo://localhost:8080/offline.html", false},
        CallCase{"data URL", kNotify, "main", "data:text/html,hi", false},
        CallCase{"about:blank", kNotify, "main", "about:blank", false},
        CallCase{"no page yet", kNotify, "main", "", false},
        CallCase{"page URL that does not parse", kNotify, "main", "https://[bad/", false},
        // The window `main` only.
        CallCase{"second window", kNotify, "settings", "https://vozoza.com/", false},
        CallCase{"label with main as prefix", kNotify, "main2", "https://vozoza.com/", false},
        CallCase{"label case differs", kNotify, "Main", "https://vozoza.com/", false},
        CallCase{"second window, local page", kNotify, "about", "nilo://localhost/offline.html", false}));

// The notification service's commands as pages name them.
constexpr std::array<std::string_view, 17> kNotificationCommandKeys = {
    "plugin:notification|batch",
    "plugin:notification|cancel",
    "plugin:notification|check_permissions",
    "plugin:notification|create_channel",
    "plugin:notification|delete_channel",
    "plugin:notification|get_active",
    "plugin:notification|get_pending",
    "plugin:notification|is_permission_granted",
    "plugin:notification|list_channels",
    "plugin:notification|notify",
    "plugin:notification|permission_state",
    "plugin:notification|register_action_types",
    "plugin:notification|register_listener",
    "plugin:notification|remove_active",
    "plugin:notification|remove_listener",
    "plugin:notification|request_permission",
    "plugin:notification|show",
};

// The expected keys are written out in this file and not read from shell::kNotificationCommands,
// so a command added to or dropped from that table fails the comparison until the list here
// follows. Comparing sets finds both a missing and an extra key.
TEST(ProductPermissions, EveryNotificationCommandIsGrantedAndNothingElse) {
  const std::set<std::string> want(kNotificationCommandKeys.begin(), kNotificationCommandKeys.end());
  ASSERT_EQ(want.size(), 17u) << "a key is listed twice";
  auto keys = table().permitted_keys();
  EXPECT_EQ(std::set<std::string>(keys.begin(), keys.end()), want);
  for (std::string_view key : kNotificationCommandKeys) {
    // One page for each of the three contexts: default site, preview site and embedded pages.
    for (const char* url : {"https://vozoza.com/a", "https://preview.vozoza.com/b", "nilo://localhost/offline.html"}) {
      EXPECT_TRUE(decide(table(), {std::string(key), "main", "main", url}, kAsset)) << key << " " << url;
    }
    EXPECT_TRUE(table().denied(key).empty());
  }
}

// The order comes from product_permissions(), which adds the local context first and then walks
// the two origins, repeating the three for each command.
TEST(ProductPermissions, EachKeyHasLocalThenDefaultThenPreviewForMainOnly) {
  for (std::string_view key : kNotificationCommandKeys) {
    const auto& entries = table().permitted(key);
    // Has to stop the test on a wrong count, since the lines below index entries 0 to 2.
    ASSERT_EQ(entries.size(), 3u) << key;
    EXPECT_EQ(entries[0].context.kind, PageContext::Kind::Local);
    EXPECT_EQ(entries[1].context.kind, PageContext::Kind::Remote);
    EXPECT_EQ(entries[1].context.pattern_text, "https://vozoza.com/*");
    EXPECT_EQ(entries[2].context.kind, PageContext::Kind::Remote);
    EXPECT_EQ(entries[2].context.pattern_text, "https://preview.vozoza.com/*");
    for (const auto& e : entries) {
      EXPECT_EQ(e.key, key);
      EXPECT_EQ(e.windows, std::vector<std::string>{"main"});
      EXPECT_TRUE(e.webviews.empty());
      EXPECT_FALSE(e.scope.has_value());
    }
  }
}

TEST(ProductPermissions, RemotePatternsAreThisSchemeHostAndDefaultPortWithAnyPathQueryAndFragment) {
  // Index 1 is the default origin's entry, after the local one at 0. The reference points into the
  // shared table, which outlives the test.
  const auto& p = *table().permitted(kNotify)[1].context.pattern;
  EXPECT_EQ(p.protocol(), "https");
  EXPECT_EQ(p.hostname(), "vozoza.com");
  // An empty port stands for the scheme's default, so with https this pattern accepts 443 and no
  // other.
  EXPECT_EQ(p.port(), "");
  EXPECT_EQ(p.pathname(), "/*");
  EXPECT_EQ(p.search(), "*");
  EXPECT_EQ(p.hash(), "*");
}

TEST(ProductPermissions, BuildsFromTheConfiguredOrigins) {
  auto r = product_permissions();
  ASSERT_THAT(r, IsOk());
  EXPECT_EQ(r->permitted(kNotify).size(), 3u);
}

TEST(ProductPermissions, AnOriginThatIsNoPatternFailsTheBuildOfTheTable) {
  auto r = product_permissions("vozoza.com", kPreview);
  ASSERT_THAT(r, FailsWith(HasSubstr("vozoza.com/*")));
}

struct AdjustCase {
  const char* text;
  const char* pathname;
  const char* search;
  const char* hash;
};

class RemotePattern : public ::testing::TestWithParam<AdjustCase> {};

// Reads the finished pattern's components back, so it checks the adjustments and what creating the
// pattern made of them.
TEST_P(RemotePattern, MissingOrEmptyPartsReadAsWildcards) {
  const AdjustCase& c = GetParam();
  auto p = remote_url_pattern(c.text);
  ASSERT_THAT(p, IsOk()) << c.text;
  EXPECT_EQ(p->pathname(), c.pathname) << c.text;
  EXPECT_EQ(p->search(), c.search) << c.text;
  EXPECT_EQ(p->hash(), c.hash) << c.text;
  // The port is not among the adjusted parts: it stays empty in each row and is not widened to
  // "*", which would let other ports in.
  EXPECT_EQ(p->port(), "") << c.text;
}

// "/?" and "/#" carry an empty query or fragment, which is widened just like a missing one. Each
// part is judged by itself: "/a?q=1" keeps path and query and gets "*" for the fragment only,
// while "#top" straight after the host keeps the fragment and has path and query widened.
INSTANTIATE_TEST_SUITE_P(Table, RemotePattern,
                         ::testing::Values(AdjustCase{"https://vozoza.com", "*", "*", "*"},
                                           AdjustCase{"https://vozoza.com/", "*", "*", "*"},
                                           AdjustCase{"https://vozoza.com/?", "*", "*", "*"},
                                           AdjustCase{"https://vozoza.com/#", "*", "*", "*"},
                                           AdjustCase{"https://vozoza.com/*", "/*", "*", "*"},
                                           AdjustCase{"https://vozoza.com/app/*", "/app/*", "*", "*"},
                                           AdjustCase{"https://vozoza.com/a?q=1", "/a", "q=1", "*"},
                                           AdjustCase{"https://vozoza.com/a?q=1#top", "/a", "q=1", "top"},
                                           AdjustCase{"https://vozoza.com#top", "*", "*", "top"}));

TEST(RemotePatternAdjustment, ABarePathOrOriginStillMatchesEveryPage) {
  // Without the adjustment "https://vozoza.com/" would match the root page
  // only, and the constructor string's empty query would match no query.
  auto p = remote_url_pattern("https://vozoza.com/");
  ASSERT_THAT(p, IsOk());
  // This URL needs all three wildcards: for the path "/deep/page", the query "x=1" and the
  // fragment "y".
  EXPECT_EQ(p->test("https://vozoza.com/deep/page?x=1#y"), util::UrlPatternMatch::Matched);
  // The wildcards do not reach the port, so 444 fails although the rest fits.
  EXPECT_EQ(p->test("https://vozoza.com:444/"), util::UrlPatternMatch::NoMatch);
}

// The text holds a path only, so the missing protocol is caught by the check in
// remote_url_pattern() before a pattern is created.
TEST(RemotePatternAdjustment, APatternWithoutSchemeIsAnError) {
  auto p = remote_url_pattern("/only/a/path");
  ASSERT_THAT(p, FailsWith(HasSubstr("no scheme")));
}

// Makes a remote context the way product_permissions() does, with the same adjustments, so the
// hand-built tables below are judged under the product's rules.
PageContext remote(const char* text) {
  auto p = remote_url_pattern(text);
  EXPECT_THAT(p, IsOk());
  return PageContext{PageContext::Kind::Remote, p.value(), text};
}

// Both patterns match "/private/x", and the denied entry's "*" glob takes in the window "main", so
// the denial decides. "/public" fits the permitted pattern only.
TEST(Decide, DeniedEntriesWinOverPermittedOnes) {
  PermissionEntry allow{kNotify, remote("https://vozoza.com/*"), {"main"}, {}, std::nullopt};
  PermissionEntry deny{kNotify, remote("https://vozoza.com/private/*"), {"*"}, {}, std::nullopt};
  PermissionTable t({allow}, {deny});
  EXPECT_TRUE(decide(t, {kNotify, "main", "main", "https://vozoza.com/public"}, kAsset));
  EXPECT_FALSE(decide(t, {kNotify, "main", "main", "https://vozoza.com/private/x"}, kAsset));
}

// The denied window stands last and has a default, so a row names it only when the denied entry is
// meant for some other window.
struct BudgetCase {
  const char* what;
  std::vector<const char*> permitted;  // remote patterns, window "main"
  std::vector<const char*> denied;     // remote patterns, for denied_window
  std::string url;
  bool allowed;
  const char* denied_window = "*";
};

TEST(Decide, AnEntryWhosePatternRunsOutOfBudgetRefusesTheCall) {
  // Nested quantifiers: on forty "a"s the match runs out of its budget
  // instead of backtracking for hours; on short paths it answers.
  const char* kRunaway = "https://vozoza.com/:x((?:a+)+)c";
  // The path has no final "c", so no grouping of the letters by the two nested "+" can succeed,
  // and forty letters can be grouped in 2^39 ways.
  const std::string kLong = "https://vozoza.com/" + std::string(40, 'a');
  // The two rows with an allowing and an unjudgeable permitted entry differ only in their order
  // and must agree: Yes then Unknown, and Unknown then Yes, both refuse. With "/public" the costly
  // pattern fails at the first letter and answers No, so the permitted entry decides. In the last
  // row the glob "settings" does not fit "main", so the costly pattern is never run and the call
  // passes.
  const BudgetCase cases[] = {
      {"denied entry cannot be judged", {"https://vozoza.com/*"}, {kRunaway}, kLong, false},
      {"denied entry says no", {"https://vozoza.com/*"}, {kRunaway}, "https://vozoza.com/public", true},
      {"denied entry says yes", {"https://vozoza.com/*"}, {kRunaway}, "https://vozoza.com/aaac", false},
      {"permitted entry cannot be judged, after one that allows", {"https://vozoza.com/*", kRunaway}, {}, kLong,
       false},
      {"permitted entry cannot be judged, before one that allows", {kRunaway, "https://vozoza.com/*"}, {}, kLong,
       false},
      {"permitted entry cannot be judged, alone", {kRunaway}, {}, kLong, false},
      {"permitted entry answers on a short path", {kRunaway}, {}, "https://vozoza.com/aac", true},
      {"denied entry for another window is not judged", {"https://vozoza.com/*"}, {kRunaway}, kLong, true,
       "settings"},
  };
  for (const auto& c : cases) {
    std::vector<PermissionEntry> permitted;
    // Permitted entries are for "main", the window of the call below, so their patterns do get
    // run.
    for (const char* p : c.permitted) permitted.push_back({kNotify, remote(p), {"main"}, {}, std::nullopt});
    std::vector<PermissionEntry> denied;
    for (const char* p : c.denied) denied.push_back({kNotify, remote(p), {c.denied_window}, {}, std::nullopt});
    PermissionTable t(std::move(permitted), std::move(denied));
    EXPECT_EQ(decide(t, {kNotify, "main", "main", c.url}, kAsset), c.allowed) << c.what;
  }
}

TEST(Decide, AWebViewPatternIsAnAlternativeToTheWindowPattern) {
  // A default PageContext is local and has no pattern, so for a local page the labels alone
  // decide.
  PermissionEntry e{kNotify, PageContext{}, {"main"}, {"side-*"}, std::nullopt};
  PermissionTable t({e}, {});
  const std::string local = "nilo://localhost/offline.html";
  EXPECT_TRUE(decide(t, {kNotify, "main", "main", local}, kAsset));
  // The window "other" fails its glob, but "side-panel" fits "side-*", and one of the two is
  // enough. In the next call "panel" fits neither.
  EXPECT_TRUE(decide(t, {kNotify, "other", "side-panel", local}, kAsset));
  EXPECT_FALSE(decide(t, {kNotify, "other", "panel", local}, kAsset));
}

TEST(Decide, LocalAndRemoteEntriesDoNotStandInForEachOther) {
  PermissionEntry local_only{kNotify, PageContext{}, {"main"}, {}, std::nullopt};
  PermissionTable local_table({local_only}, {});
  // The window fits, so the refusal comes from the context alone: an https page is not of the
  // asset origin.
  EXPECT_FALSE(decide(local_table, {kNotify, "main", "main", "https://vozoza.com/"}, kAsset));

  // A remote pattern that happens to match the asset origin's URLs does not
  // make them remote pages.
  PermissionEntry remote_any{kNotify, remote("nilo://localhost/*"), {"main"}, {}, std::nullopt};
  PermissionTable remote_table({remote_any}, {});
  EXPECT_FALSE(decide(remote_table, {kNotify, "main", "main", "nilo://localhost/offline.html"}, kAsset));
}

TEST(Decide, TheAssetOriginIsAParameter) {
  shell::CommandCall call{kNotify, "main", "main", "app://bundle/offline.html"};
  EXPECT_FALSE(decide(table(), call, kAsset));
  EXPECT_TRUE(decide(table(), call, "app://bundle"));
}

TEST(Refusal, NamesTheCommand) {
  // refusal() only passes the key on and the sentence itself comes from the shell, so a change of
  // wording there shows up here.
  EXPECT_EQ(refusal("plugin:dialog|message"), "Command plugin:dialog|message not allowed by ACL");
}

TEST(PermissionCheck, BindsTheTableAndTheAssetOrigin) {
  auto t = product_permissions(kDefault, kPreview);
  ASSERT_THAT(t, IsOk());
  // The table is moved into the check, which keeps it and the asset origin for itself; t is not
  // read after this.
  shell::PermissionCheck check = permission_check(std::move(t).value(), std::string(kAsset));
  EXPECT_TRUE(check({kNotify, "main", "main", "nilo://localhost/offline.html"}));
  EXPECT_TRUE(check({kNotify, "main", "main", "https://vozoza.com/"}));
  // The page is the one just allowed, so the key alone causes this refusal.
  EXPECT_FALSE(check({"plugin:opener|open_url", "main", "main", "https://vozoza.com/"}));
}

}  // namespace
}  // namespace nilo::product
