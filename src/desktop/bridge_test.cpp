/*
 * Drives dispatch_bridge_call and split_command_key from tables of cases. In the dispatch test
 * RecordingReply keeps the answers as text, EchoService keeps the commands it was asked to run,
 * and a lambda used as the permission check logs its questions. Comparing these records shows not
 * only the answer but how far the call got before it was given.
 */
#include "desktop/bridge.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

#include "support/fake_shell.h"

namespace nilo::desktop {
namespace {

using nlohmann::json;

// Remembers how the call was answered.
class RecordingReply : public shell::Reply {
 public:
  // Values are dumped to text so that one string compare covers both the kind of answer and its
  // content.
  void resolve(const json& value) override { answers.push_back("resolved: " + value.dump()); }
  void reject(const std::string& message) override { answers.push_back("rejected: " + message); }
  // A list rather than the last answer, so that a second answer to the same call shows in its
  // size.
  std::vector<std::string> answers;
};

// "echo" answers its arguments, "throw" reads a member that is not there, any
// other command gets the base class's answer.
class EchoService : public shell::Service {
 public:
  explicit EchoService(std::string name) : name_(std::move(name)) {}
  std::string_view name() const override { return name_; }
  void invoke(shell::App& app, const std::string& command, const json& args, std::shared_ptr<shell::Reply> reply) override {
    // Recorded before anything can throw, so the "throw" case still proves that the service was
    // reached.
    invoked.push_back(command);
    if (command == "echo") return reply->resolve(args);
    // at() throws for an absent key before resolve is called, so the only answer comes from the
    // dispatcher's catch.
    if (command == "throw") return reply->resolve(args.at("missing"));
    // The expected answer here names the bare command, "nosuch", whereas the dispatcher's own
    // message carries the whole key.
    shell::Service::invoke(app, command, args, std::move(reply));
  }
  std::vector<std::string> invoked;

 private:
  std::string name_;
};

// The rows with another site, scheme, port or sub-domain leave the check's answer at yes, so their
// refusal can only come from the origin comparison. The first row's sender differs from the page
// in query and fragment alone, which do not count towards an origin.
TEST(BridgeDispatch, DecidesOnSenderPermissionAndService) {
  constexpr const char* kSite = "https://vozoza.com/chat/1";
  struct Case {
    const char* name;
    const char* key;
    const char* sender;
    const char* page;
    bool has_check;                   // false: no permission check at all
    // Has no effect when has_check is false; the row without a check sets it to true to show that
    // the call is refused all the same.
    bool allowed;                     // the check's answer
    // False where the origin comparison refuses first, and where there is no check to consult.
    bool asked;                       // whether the check was consulted
    const char* invoked;              // the command the service ran, or null
    // Null when only the "rejected: " prefix is compared, because the rest is the JSON library's
    // exception text.
    const char* answer;
  };
  const Case cases[] = {
      {"permitted", "plugin:test|echo", "https://vozoza.com/chat/1?x#y", kSite, true, true, true, "echo",
       R"(resolved: {"n":1})"},
      {"permitted from the embedded origin", "plugin:test|echo", "nilo://localhost/offline.html",
       "nilo://localhost/index.html", true, true, true, "echo", R"(resolved: {"n":1})"},
      {"refused by the check", "plugin:test|echo", kSite, kSite, true, false, true, nullptr,
       "rejected: Command plugin:test|echo not allowed by ACL"},
      {"no check refuses all", "plugin:test|echo", kSite, kSite, false, true, false, nullptr,
       "rejected: Command plugin:test|echo not allowed by ACL"},
      {"sender of another site", "plugin:test|echo", "https://evil.example/", kSite, true, true, false, nullptr,
       "rejected: Command plugin:test|echo not allowed by ACL"},
      {"sender of another scheme", "plugin:test|echo", "http://vozoza.com/chat/1", kSite, true, true, false,
       nullptr, "rejected: Command plugin:test|echo not allowed by ACL"},
      {"sender of another port", "plugin:test|echo", "https://vozoza.com:8443/", kSite, true, true, false,
       nullptr, "rejected: Command plugin:test|echo not allowed by ACL"},
      {"sender of a sub-domain", "plugin:test|echo", "https://a.vozoza.com/", kSite, true, true, false, nullptr,
       "rejected: Command plugin:test|echo not allowed by ACL"},
      {"sender without a host", "plugin:test|echo", "about:blank", "about:blank", true, true, false, nullptr,
       "rejected: Command plugin:test|echo not allowed by ACL"},
      {"no page yet", "plugin:test|echo", kSite, "", true, true, false, nullptr,
       "rejected: Command plugin:test|echo not allowed by ACL"},
      {"unknown service", "plugin:nosuch|echo", kSite, kSite, true, true, true, nullptr,
       "rejected: command plugin:nosuch|echo not found"},
      {"service not started", "plugin:later|echo", kSite, kSite, true, true, true, nullptr,
       "rejected: command plugin:later|echo not found"},
      {"unknown command", "plugin:test|nosuch", kSite, kSite, true, true, true, "nosuch",
       "rejected: command nosuch not found"},
      {"key without a command", "plugin:test", kSite, kSite, true, true, true, nullptr,
       "rejected: command plugin:test not found"},
      {"key without the prefix", "test|echo", kSite, kSite, true, true, true, nullptr,
       "rejected: command test|echo not found"},
      {"service throws", "plugin:test|throw", kSite, kSite, true, true, true, "throw", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    shell::testing::FakeApp app;
    // Built anew for each case, so that no recorded command carries over to the next.
    EchoService test("test"), other("other"), later("later");
    // "test" stands second, so the lookup has to pass over a service of another name before it
    // finds its target.
    shell::Service* started[] = {&other, &test};  // "later" is registered but not started
    std::vector<shell::CommandCall> asked;
    // Stays empty unless has_check is set; an empty function converts to false, which is what the
    // dispatcher tests.
    shell::PermissionCheck check;
    if (c.has_check) {
      check = [&asked, &c](const shell::CommandCall& call) {
        asked.push_back(call);
        return c.allowed;
      };
    }
    auto reply = std::make_shared<RecordingReply>();
    // The inner braces build the object {"n":1}, the text that the echo rows expect back.
    dispatch_bridge_call(app, BridgeCall{c.key, json{{"n", 1}}, c.sender, "main", c.page}, check, started, reply);

    // An ASSERT, because the lines below index answers[0]; it also catches a call answered twice.
    ASSERT_EQ(reply->answers.size(), 1u);
    if (c.answer) {
      EXPECT_EQ(reply->answers[0], c.answer);
    } else {
      // rfind with position 0 can match only at the start, which makes this a prefix test.
      EXPECT_EQ(reply->answers[0].rfind("rejected: ", 0), 0u) << reply->answers[0];
    }
    // A null expectation becomes an empty list, so this also fails when a refused call still
    // reached the service or a permitted one ran twice.
    EXPECT_EQ(test.invoked, c.invoked ? std::vector<std::string>{c.invoked} : std::vector<std::string>{});
    EXPECT_TRUE(other.invoked.empty());
    EXPECT_TRUE(later.invoked.empty());
    // Must hold before asked[0] is read below.
    ASSERT_EQ(asked.size(), c.asked ? 1u : 0u);
    if (c.asked) {
      EXPECT_EQ(asked[0].key, c.key);
      EXPECT_EQ(asked[0].window_label, "main");
      // The call carries a single label, which the dispatcher passes on as both window and web
      // view.
      EXPECT_EQ(asked[0].webview_label, "main");
      EXPECT_EQ(asked[0].page_url, c.page);
    }
  }
}

// Covers each part being empty, a missing bar, a missing prefix and a prefix in the wrong case; a
// second bar belongs to the command.
TEST(CommandKey, SplitsServiceAndCommand) {
  struct Case {
    std::string_view key;
    std::optional<std::pair<std::string, std::string>> want;
  };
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
    // Stops on a mismatch, so that c.want is known to hold a value wherever got does.
    ASSERT_EQ(got.has_value(), c.want.has_value()) << c.key;
    if (got) {
      EXPECT_EQ(got->service, c.want->first) << c.key;
      EXPECT_EQ(got->command, c.want->second) << c.key;
    }
  }
}

}  // namespace
}  // namespace nilo::desktop
