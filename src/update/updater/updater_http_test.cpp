/*
 * Checks the updater's HTTP layer, first the helpers that need no network, then http_get against a
 * loopback https server. The networked tests share a fixture that starts a new server per test and
 * skips when the test CA is absent. They set the server's routes before sending the request, then
 * compare the outcome with the expected error text, so the wording of those messages is pinned
 * here too.
 */
#include "update/updater/updater_http.h"

#include <gtest/gtest.h>

#include <chrono>

#include <nlohmann/json.hpp>

#include "support/https_server.h"
#include "support/package.h"
#include "support/result_matchers.h"
#include "support/temp_dir.h"

namespace nilo::update {
namespace {

using test::IsOk;
using test::FailsWith;
using ::testing::HasSubstr;

TEST(ContentLength, OnlyPlainDecimalsThatFitIn64Bits) {
  struct Case {
    const char* value;
    std::optional<std::uint64_t> length;
  };
  // 18446744073709551615 is 2^64 - 1, the largest accepted value; one more must give no length
  // instead of wrapping round to 0.
  const Case cases[] = {
      {"0", 0},
      {"1234", 1234},
      {"+1234", 1234},
      {"007", 7},
      {"18446744073709551615", UINT64_MAX},
      {"18446744073709551616", std::nullopt},
      {"99999999999999999999999", std::nullopt},
      {"", std::nullopt},
      {"+", std::nullopt},
      {"-1", std::nullopt},
      {"++1", std::nullopt},
      {"12 34", std::nullopt},
      {"0x10", std::nullopt},
      {"1e3", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_content_length(c.value), c.length) << c.value;
}

TEST(StatusText, ReasonFromTheStatusLineElseTheStandardOne) {
  struct Case {
    long status;
    const char* reason;
    const char* text;
  };
  // A reason from the server wins over the standard one (503), and a code without a standard
  // phrase (599) gives the bare number with no trailing space.
  const Case cases[] = {
      {404, "Not Found", "404 Not Found"},
      {404, "", "404 Not Found"},        // HTTP/2 has no reason phrase
      {503, "Slow Down", "503 Slow Down"},
      {500, "", "500 Internal Server Error"},
      {302, "", "302 Found"},
      {599, "", "599"},
  };
  for (const auto& c : cases) EXPECT_EQ(status_text(c.status, c.reason), c.text);
}

TEST(UserAgent, NamesTheUpdaterAndItsVersion) {
  const std::string ua = updater_user_agent();
  // Searching backwards from position 0 can match only at the start, so this is a prefix test.
  EXPECT_EQ(ua.rfind("nilo-desktop-updater/", 0), 0u) << ua;
  EXPECT_GT(ua.size(), std::string("nilo-desktop-updater/").size());
}

}  // namespace
}  // namespace nilo::update

namespace nilo::update {
namespace {
using namespace nilo::test;
using nlohmann::json;

// Requests against the loopback https server (tests/run-with-test-ca.sh).
class HttpLimitsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto tls = test_tls_dir();
    // A skip in SetUp keeps the test body from running, so server_ is not used while null.
    if (!tls) GTEST_SKIP() << "needs the test CA: run through tests/run-with-test-ca.sh (as root)";
    server_ = std::make_unique<HttpsServer>(*tls, work_.path());
  }
  HttpRequest request(const std::string& path, std::uint64_t max_body, std::string what) {
    // Filled by position, so the order must match HttpRequest; sink and limits keep their
    // defaults.
    HttpRequest r{server_->url(path), "application/json", updater_user_agent(), {}, max_body, std::move(what)};
    return r;
  }
  TempDir work_;
  std::unique_ptr<HttpsServer> server_;
};

TEST_F(HttpLimitsTest, BodiesOverTheCapFail) {
  const std::string big(1024 * 1024 + 1, 'x');
  const std::string fits(1024 * 1024, 'x');
  struct Case {
    const char* name;
    json route;
    bool ok;
  };
  // Without a length the excess shows only while the body arrives; 1048576 bytes pass and 1048577
  // fail.
  const Case cases[] = {
      {"announced too large", {{"body", big}}, false},
      {"chunked, no length", {{"body", big}, {"chunked", true}}, false},
      {"exactly the cap", {{"body", fits}, {"chunked", true}}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    server_->set_routes(json{{"/m", c.route}}.dump());
    auto reply = http_get(request("/m", 1024 * 1024, "manifest"));
    if (c.ok) {
      ASSERT_THAT(reply, IsOk());
    } else {
      ASSERT_THAT(reply, FailsWith("the update manifest is larger than 1048576 bytes"));
    }
  }
  EXPECT_EQ(transfer_limits().manifest_max, 1024u * 1024u);
}

TEST_F(HttpLimitsTest, AThrowingCallbackFailsTheRequestInsteadOfCrossingLibcurl) {
  server_->set_routes(json{{"/p", {{"body", std::string(200000, 'p')}, {"chunked", true}}}}.dump());
  int calls = 0;
  auto reply = http_get(request("/p", 0, "package"), [&](std::size_t, std::optional<std::uint64_t>) {
    // Throwing on the second chunk and ending with calls == 2 shows that no further chunk is
    // delivered after the exception.
    if (++calls == 2) throw std::runtime_error("progress went wrong");
  });
  ASSERT_THAT(reply, FailsWith("progress went wrong"));
  EXPECT_EQ(calls, 2);
}

TEST_F(HttpLimitsTest, AHostThatAcceptsAndNeverAnswersFailsAfterTheLowSpeedTime) {
  server_->set_routes(json{{"/m", {{"stall", 30}}}}.dump());
  HttpRequest r = request("/m", 1024 * 1024, "manifest");
  // Changes this request's own copy of the limits; the wait must then last at least these 2
  // seconds.
  r.limits.low_speed_time_s = 2;
  const auto start = std::chrono::steady_clock::now();
  auto reply = http_get(r);
  const auto waited = std::chrono::steady_clock::now() - start;
  ASSERT_THAT(reply, FailsWith(HasSubstr("Timeout was reached")));
  EXPECT_GE(waited, std::chrono::seconds(2));
  EXPECT_LT(waited, std::chrono::seconds(20));
}

}  // namespace
}  // namespace nilo::update
