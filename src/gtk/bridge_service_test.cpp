/*
 * Checks the native half of the bridge as text in and text out: requests are parsed, reply
 * envelopes are parsed back and compared as JSON, and the generated scripts are searched for what
 * must and must not be in them. The scripts are not run, so their event exchange is not covered
 * here.
 */
#include "gtk/bridge_service.h"

#include <gtest/gtest.h>

#include <set>

#include "support/result_matchers.h"

namespace nilo::gtk {
namespace {

using test::IsOk;
using test::FailsWith;

TEST(BridgeRequest, ParsesRelayMessages) {
  auto r = parse_bridge_request(R"({"cmd":"plugin:dialog|confirm","args":{"message":"hi"},"url":"https://a.example/x"})");
  ASSERT_THAT(r, IsOk());
  EXPECT_EQ(r->key, "plugin:dialog|confirm");
  // The extra parentheses keep the preprocessor from splitting the braced list at its comma into
  // further macro arguments.
  EXPECT_EQ(r->args, (nlohmann::json{{"message", "hi"}}));
  EXPECT_EQ(r->sender_url, "https://a.example/x");

  // A missing args member and an explicit null must both arrive as an empty object, so commands
  // need not tell them apart.
  for (auto text : {R"({"cmd":"plugin:a|b","url":"nilo://localhost/"})",
                    R"({"cmd":"plugin:a|b","args":null,"url":"nilo://localhost/"})"}) {
    auto missing = parse_bridge_request(text);
    ASSERT_THAT(missing, IsOk()) << text;
    EXPECT_EQ(missing->args, nlohmann::json::object()) << text;
  }
  // Arguments need not be an object: an array passes through unchanged, and the url is not checked
  // for being a real URL.
  auto scalar = parse_bridge_request(R"({"cmd":"plugin:a|b","args":[1,"x"],"url":"u"})");
  ASSERT_THAT(scalar, IsOk());
  EXPECT_EQ(scalar->args, nlohmann::json::parse(R"([1,"x"])"));
}

TEST(BridgeRequest, RefusesMalformedMessages) {
  // In order: text that is no JSON, JSON that is no object, then cmd or url missing or of the
  // wrong type. The last one lacks its closing brace, so a message cut short is refused even
  // though both members could be read.
  for (auto text : {"", "not json", "[]", "\"text\"", R"({"url":"u"})", R"({"cmd":7,"url":"u"})",
                    R"({"cmd":"plugin:a|b"})", R"({"cmd":"plugin:a|b","url":null})", R"({"cmd":"plugin:a|b","url":"u")"}) {
    auto r = parse_bridge_request(text);
    ASSERT_THAT(r, FailsWith(kInvalidBridgeMessage)) << text;
  }
}

TEST(BridgeReply, EnvelopesCarryValueOrMessage) {
  EXPECT_EQ(nlohmann::json::parse(bridge_resolution(nlohmann::json{{"a", 1}})),
            (nlohmann::json{{"ok", true}, {"value", {{"a", 1}}}}));
  // A command without a result still carries the value member, as null.
  EXPECT_EQ(nlohmann::json::parse(bridge_resolution(nullptr)), (nlohmann::json{{"ok", true}, {"value", nullptr}}));
  auto refused = nlohmann::json::parse(bridge_rejection("Command plugin:dialog|confirm not allowed by ACL"));
  EXPECT_EQ(refused, (nlohmann::json{{"ok", false}, {"error", "Command plugin:dialog|confirm not allowed by ACL"}}));
  // Bytes that are not UTF-8 (a service's message could carry any) must not
  // make the reply impossible to send.
  auto broken = nlohmann::json::parse(bridge_rejection(std::string("bad \xff byte")));
  // Parsing above already proves that the reply is valid UTF-8, since the parser throws on a raw
  // 0xff byte.
  EXPECT_FALSE(broken["ok"].get<bool>());
}

TEST(BridgeKey, IsFreshHexPerCall) {
  std::set<std::string> seen;
  for (int i = 0; i < 50; ++i) {
    auto key = new_bridge_key();
    ASSERT_EQ(key.size(), 32u);
    EXPECT_EQ(key.find_first_not_of("0123456789abcdef"), std::string::npos) << key;
    seen.insert(key);
  }
  // A set drops duplicates, so 50 entries mean that no key came twice. With 128 random bits a
  // chance repeat is practically impossible.
  EXPECT_EQ(seen.size(), 50u);
}

TEST(BridgeScripts, CarryTheKeyAndNoPlaceholder) {
  const std::string key = "0123456789abcdef0123456789abcdef";
  for (const auto& script : {bridge_page_script(key), bridge_relay_script(key)}) {
    EXPECT_NE(script.find("'" + key + "'"), std::string::npos);
    // Finds any placeholder left over, whichever it is. This works only while the scripts use '@'
    // for nothing else, so a new '@' in a template, even in a comment, fails here.
    EXPECT_EQ(script.find('@'), std::string::npos);
  }
  EXPECT_NE(bridge_page_script(key).find("'__NILO_INVOKE__'"), std::string::npos);
  // The semicolon shows that the whole placeholder was replaced and nothing trails the handler's
  // name.
  EXPECT_NE(bridge_relay_script(key).find("handlers.nilo;"), std::string::npos);
}

}  // namespace
}  // namespace nilo::gtk
