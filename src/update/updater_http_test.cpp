/*
 * Checks three helpers of the HTTP client by calling them directly, without a request. Parsing a
 * length and wording a status run through tables of input and expected result; since the checks
 * are EXPECT, a failed row is reported and the later rows still run.
 */
#include "update/updater_http.h"

#include <gtest/gtest.h>

namespace nilo::update {
namespace {

TEST(ContentLength, OnlyPlainDecimalsThatFitIn64Bits) {
  struct Case {
    const char* value;
    std::optional<std::uint64_t> length;
  };
  // 18446744073709551615 is UINT64_MAX, the largest value accepted; one more must give nothing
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
  // rfind from position 0 can match at the start alone, so this is a prefix test.
  EXPECT_EQ(ua.rfind("nilo-desktop-updater/", 0), 0u) << ua;
  EXPECT_GT(ua.size(), std::string("nilo-desktop-updater/").size());
}

}  // namespace
}  // namespace nilo::update
