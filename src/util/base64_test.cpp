#include "util/base64.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "support/result_matchers.h"

namespace nilo::util {
namespace {

using test::IsOk;
using test::FailsWith;

std::string as_text(const std::vector<std::uint8_t>& v) { return std::string(v.begin(), v.end()); }

TEST(Base64Decode, DecodesStandardAlphabetWithPadding) {
  struct Case {
    std::string in;
    std::string out;
  };
  const Case cases[] = {
      // RFC 4648 section 10
      {"", ""},
      {"Zg==", "f"},
      {"Zm8=", "fo"},
      {"Zm9v", "foo"},
      {"Zm9vYg==", "foob"},
      {"Zm9vYmE=", "fooba"},
      {"Zm9vYmFy", "foobar"},
      // both alphabet ends, binary
      {"+/+/", "\xfb\xff\xbf"},
      {"AAAA", std::string(3, '\0')},
      {"/w==", "\xff"},
  };
  for (const auto& c : cases) {
    auto r = base64_decode(c.in);
    ASSERT_THAT(r, IsOk()) << c.in;
    EXPECT_EQ(as_text(*r), c.out) << c.in;
  }
}

TEST(Base64Decode, ReportsErrorsWithTheirExactTexts) {
  struct Case {
    std::string in;
    std::string error;
  };
  const Case cases[] = {
      // symbols outside the alphabet, at their offset, as a decimal byte value
      {"Zm9v!mFy", "Invalid symbol 33, offset 4."},
      {"Zm9-", "Invalid symbol 45, offset 3."},          // URL-safe alphabet is not accepted
      {"Zm9_", "Invalid symbol 95, offset 3."},
      {"Zm 9v", "Invalid symbol 32, offset 2."},
      {std::string("Zm9\xc3\xa9v==", 8), "Invalid symbol 195, offset 3."},
      {"Zm9vYmFy\n", "Invalid symbol 10, offset 8."},     // trailing newline
      {"!m9vYmFy\n", "Invalid symbol 10, offset 8."},     // a stray last byte is reported first
      {"Zm9vYmFy\r\n", "Invalid symbol 13, offset 8."},
      // "=" where no padding may stand
      {"Zg==Zg==", "Invalid symbol 61, offset 2."},      // padding before the final quad
      {"Zm9vYg===", "Invalid symbol 61, offset 6."},     // excess "=": the final quad moves on
      {"Zg=a", "Invalid symbol 61, offset 2."},          // a symbol after padding
      {"Z===", "Invalid symbol 61, offset 1."},          // padding after one symbol
      {"====", "Invalid symbol 61, offset 0."},
      {"=", "Invalid symbol 61, offset 0."},
      // one lone symbol in the final quad
      {"Z", "Invalid input length: 1"},
      {"Zm9vY", "Invalid input length: 5"},
      // missing or excess padding
      {"Zg", "Invalid padding"},
      {"Zg=", "Invalid padding"},
      {"Zm8", "Invalid padding"},
      {"Zm9vYg", "Invalid padding"},
      // unused low bits of the last symbol set
      {"Zh==", "Invalid last symbol 104, offset 1."},
      {"Zm9=", "Invalid last symbol 57, offset 2."},
      {"Zm9vYh==", "Invalid last symbol 104, offset 5."},
  };
  for (const auto& c : cases) {
    auto r = base64_decode(c.in);
    ASSERT_THAT(r, FailsWith(c.error)) << c.in;
  }
}

// Independent encoder for the round trip below.
std::string encode(const std::vector<std::uint8_t>& data) {
  static const char* abc = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (std::size_t i = 0; i < data.size(); i += 3) {
    std::uint32_t n = std::uint32_t{data[i]} << 16;
    if (i + 1 < data.size()) n |= std::uint32_t{data[i + 1]} << 8;
    if (i + 2 < data.size()) n |= data[i + 2];
    out += abc[n >> 18 & 63];
    out += abc[n >> 12 & 63];
    out += i + 1 < data.size() ? abc[n >> 6 & 63] : '=';
    out += i + 2 < data.size() ? abc[n & 63] : '=';
  }
  return out;
}

TEST(Base64Decode, RoundTripsEveryLengthAndByteValue) {
  std::mt19937 rng(42);
  for (std::size_t len = 0; len < 300; ++len) {
    std::vector<std::uint8_t> data(len);
    for (auto& b : data) b = static_cast<std::uint8_t>(rng());
    auto r = base64_decode(encode(data));
    ASSERT_THAT(r, IsOk()) << len;
    EXPECT_EQ(*r, data) << len;
  }
}

}  // namespace
}  // namespace nilo::util
