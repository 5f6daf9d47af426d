/*
 * Pins down the text formats and string rules of the bridge between a web page and the native
 * side. A request arrives as JSON and is parsed into a key, arguments and sender address; the key
 * splits into service and command, and the answer goes back as a JSON envelope. Other tests cover
 * the origin comparison and the scripts that carry a fresh key. The functions are called directly
 * on literal text, so no window or web view is created.
 */
#include "shell/gtk/bridge.h"

#include <gtest/gtest.h>

#include <set>

namespace nilo::shell::gtk {
namespace {

TEST(BridgeRequest, ParsesRelayMessages) {
  auto r = parse_bridge_request(R"({"cmd":"plugin:dialog|confirm","args":{"message":"hi"},"url":"https://a.example/x"})");
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->key, "plugin:dialog|confirm");
  EXPECT_EQ(r->args, (nlohmann::json{{"message", "hi"}}));
  EXPECT_EQ(r->sender_url, "https://a.example/x");

  // Absent and null arguments both become an empty object, so code behind the parser sees one form
  // for "no arguments".
  for (auto text : {R"({"cmd":"plugin:a|b","url":"nilo://localhost/"})",
                    R"({"cmd":"plugin:a|b","args":null,"url":"nilo://localhost/"})"}) {
    auto missing = parse_bridge_request(text);
    ASSERT_TRUE(missing.ok()) << text;
    EXPECT_EQ(missing->args, nlohmann::json::object()) << text;
  }
  // Arguments need not be an object: an array passes through unchanged.
  auto scalar = parse_bridge_request(R"({"cmd":"plugin:a|b","args":[1,"x"],"url":"u"})");
  ASSERT_TRUE(scalar.ok());
  EXPECT_EQ(scalar->args, nlohmann::json::parse(R"([1,"x"])"));
}

TEST(BridgeRequest, RefusesMalformedMessages) {
  // In order: empty text, text that is not JSON, JSON that is not an object, a missing or numeric
  // cmd, a missing or null url, and an object that is never closed. They all give the same fixed
  // message.
  for (auto text : {"", "not json", "[]", "\"text\"", R"({"url":"u"})", R"({"cmd":7,"url":"u"})",
                    R"({"cmd":"plugin:a|b"})", R"({"cmd":"plugin:a|b","url":null})", R"({"cmd":"plugin:a|b","url":"u")"}) {
    auto r = parse_bridge_request(text);
    ASSERT_FALSE(r.ok()) << text;
    EXPECT_EQ(r.error().message, kInvalidBridgeMessage) << text;
  }
}

TEST(BridgeReply, EnvelopesCarryValueOrMessage) {
  EXPECT_EQ(nlohmann::json::parse(bridge_resolution(nlohmann::json{{"a", 1}})),
            (nlohmann::json{{"ok", true}, {"value", {{"a", 1}}}}));
  // A null result still carries the "value" member, so a success has the same shape whatever was
  // returned.
  EXPECT_EQ(nlohmann::json::parse(bridge_resolution(nullptr)), (nlohmann::json{{"ok", true}, {"value", nullptr}}));
  auto refused = nlohmann::json::parse(bridge_rejection("Command plugin:dialog|confirm not allowed by ACL"));
  EXPECT_EQ(refused, (nlohmann::json{{"ok", false}, {"error", "Command plugin:dialog|confirm not allowed by ACL"}}));
  // Bytes that are not UTF-8 (a service's message could carry any) must not
  // make the reply impossible to send.
  auto broken = nlohmann::json::parse(bridge_rejection(std::string("bad \xff byte")));
  // The parser throws on invalid UTF-8, so getting this far already shows that the bad byte was
  // replaced.
  EXPECT_FALSE(broken["ok"].get<bool>());
}

TEST(CommandKey, SplitsServiceAndCommand) {
  struct Case {
    std::string_view key;
    std::optional<std::pair<std::string, std::string>> want;
  };
  // The split is at the first bar after the prefix, so "save|x" stays whole as a command. Both
  // parts must be non-empty, and the prefix is matched case-sensitively.
  const Case cases[] = {
      {"plugin:notification|notify", std::pair{"notification", "notify"}},
      {"plugin:window-state|save|x", std::pair{"window-state", "save|x"}},
      {"plugin:dialog|", std::nullopt},
      {"plugin:|confirm", std::nullopt},
      {"plugin:dialog", std::nullopt},
      {"dialog|confirm", std::nullopt},
      {"Plugin:dialog|confirm", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    auto got = split_command_key(c.key);
    // Once both sides agree on having a value, a set result means that the expected pair can be
    // dereferenced too.
    ASSERT_EQ(got.has_value(), c.want.has_value()) << c.key;
    if (got) {
      EXPECT_EQ(got->service, c.want->first) << c.key;
      EXPECT_EQ(got->command, c.want->second) << c.key;
    }
  }
}

TEST(SameOrigin, ComparesSchemeHostAndPort) {
  struct Case {
    std::string_view a, b;
    bool same;
  };
  // Path, query, fragment, host case and a spelled-out default port (443 for https) make no
  // difference; a subdomain does. Text that is not a URL matches nothing, not even itself, so two
  // unparsable addresses never pass as one origin.
  const Case cases[] = {
      {"https://vozoza.com/", "https://vozoza.com/chat?x#y", true},
      {"https://vozoza.com:443/a", "https://vozoza.com/b", true},
      {"https://VOZOZA.com/", "https://vozoza.com/", true},
      {"nilo://localhost/offline.html", "nilo://localhost/index.html", true},
      {"about:blank", "about:blank", true},
      {"https://vozoza.com/", "http://vozoza.com/", false},
      {"https://vozoza.com/", "https://vozoza.com:8443/", false},
      {"https://vozoza.com/", "https://evil.example/", false},
      {"https://vozoza.com/", "https://a.vozoza.com/", false},
      {"nilo://localhost/", "https://localhost/", false},
      {"https://vozoza.com/", "", false},
      {"", "", false},
      {"not a url", "not a url", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(same_origin(c.a, c.b), c.same) << c.a << " vs " << c.b;
  }
}

TEST(BridgeKey, IsFreshHexPerCall) {
  std::set<std::string> seen;
  for (int i = 0; i < 50; ++i) {
    auto key = new_bridge_key();
    // 32 hex digits carry 128 bits; the set reaches 50 entries only if no key repeats.
    ASSERT_EQ(key.size(), 32u);
    EXPECT_EQ(key.find_first_not_of("0123456789abcdef"), std::string::npos) << key;
    seen.insert(key);
  }
  EXPECT_EQ(seen.size(), 50u);
}

TEST(BridgeScripts, CarryTheKeyAndNoPlaceholder) {
  const std::string key = "0123456789abcdef0123456789abcdef";
  for (const auto& script : {bridge_page_script(key), bridge_relay_script(key)}) {
    EXPECT_NE(script.find("'" + key + "'"), std::string::npos);
    // No "@" may remain anywhere, so the scripts cannot use that character for other purposes
    // either.
    EXPECT_EQ(script.find('@'), std::string::npos);
  }
  EXPECT_NE(bridge_page_script(key).find("'__NILO_INVOKE__'"), std::string::npos);
  EXPECT_NE(bridge_relay_script(key).find("handlers.nilo;"), std::string::npos);
}

}  // namespace
}  // namespace nilo::shell::gtk
