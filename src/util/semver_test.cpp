/*
 * Runs tables of version strings through parsing, canonical writing, ordering and prefix
 * stripping. The parsing tests check the fields of accepted text and the message for refused text.
 * The ordering tests first turn strings into Version values through must_parse, so a parse failure
 * is reported as such, then hand the values to compare. compare_decimal and without_v_prefix take
 * the bare strings. The tests share no state and can run in any order.
 */
#include "util/semver.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "support/result_matchers.h"

namespace nilo::util {
namespace {

using test::IsOk;
using test::FailsWith;

// Uses EXPECT because ASSERT macros return no value and only fit void functions. When parsing
// fails, the test is marked failed but goes on with 0.0.0, and the failed result is not
// dereferenced.
Version must_parse(std::string_view text) {
  auto v = Version::parse(text);
  EXPECT_THAT(v, IsOk()) << text;
  return v.ok() ? *v : Version{};
}

TEST(SemverParse, AcceptsValidVersionsAndWritesThemBackCanonically) {
  struct Case {
    const char* text;
    std::uint64_t major, minor, patch;
    std::vector<std::string> pre, build;
  };
  // Rows must already be in canonical form, since to_string is compared with the input text.
  // 18446744073709551615 is the largest value a 64-bit part can hold; pre-release identifiers stay
  // text, so the long run of nines has no such limit.
  const Case cases[] = {
      {"0.0.0", 0, 0, 0, {}, {}},
      {"1.2.3", 1, 2, 3, {}, {}},
      {"10.20.30", 10, 20, 30, {}, {}},
      {"1.0.0-alpha", 1, 0, 0, {"alpha"}, {}},
      {"1.0.0-alpha.1", 1, 0, 0, {"alpha", "1"}, {}},
      {"1.0.0-0.3.7", 1, 0, 0, {"0", "3", "7"}, {}},
      {"1.0.0-x.7.z.92", 1, 0, 0, {"x", "7", "z", "92"}, {}},
      {"1.0.0-x-y-z.--", 1, 0, 0, {"x-y-z", "--"}, {}},
      {"1.0.0-0a.00a", 1, 0, 0, {"0a", "00a"}, {}},  // alphanumeric: zeros allowed
      {"1.0.0+20130313144700", 1, 0, 0, {}, {"20130313144700"}},
      {"1.0.0-beta+exp.sha.5114f85", 1, 0, 0, {"beta"}, {"exp", "sha", "5114f85"}},
      {"1.0.0+001.0", 1, 0, 0, {}, {"001", "0"}},  // build metadata keeps leading zeros
      {"18446744073709551615.0.0", UINT64_MAX, 0, 0, {}, {}},
      {"1.0.0-99999999999999999999999999", 1, 0, 0, {"99999999999999999999999999"}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    Version v = must_parse(c.text);
    EXPECT_EQ(v.major, c.major);
    EXPECT_EQ(v.minor, c.minor);
    EXPECT_EQ(v.patch, c.patch);
    EXPECT_EQ(v.pre, c.pre);
    EXPECT_EQ(v.build, c.build);
    EXPECT_EQ(v.to_string(), c.text);
  }
}

TEST(SemverParse, RejectsInvalidVersionsWithAReason) {
  struct Case {
    const char* text;
    const char* error;
  };
  // For the numeric parts the wording depends on how far parsing got: "v1.2.3" fails before any
  // digit ("while parsing"), "1x.2.3" fails once the 1 is read ("after"). 18446744073709551616 is
  // one above the 64-bit maximum. Of a two-byte UTF-8 letter only the first byte is named, in hex.
  const Case cases[] = {
      {"", "empty string, expected a semver version"},
      {"1", "unexpected end of input while parsing major version number"},
      {"1.2", "unexpected end of input while parsing minor version number"},
      {"1.2.", "unexpected end of input while parsing patch version number"},
      {"v1.2.3", "unexpected character 'v' while parsing major version number"},
      {" 1.2.3", "unexpected character ' ' while parsing major version number"},
      {"1.2.3 ", "unexpected character ' ' after patch version number"},
      {"1x.2.3", "unexpected character 'x' after major version number"},
      {"1.2x.3", "unexpected character 'x' after minor version number"},
      {"1.2.3.4", "unexpected character '.' after patch version number"},
      {"01.2.3", "invalid leading zero in major version number"},
      {"1.02.3", "invalid leading zero in minor version number"},
      {"1.2.03", "invalid leading zero in patch version number"},
      {"18446744073709551616.0.0", "value of major version number exceeds 18446744073709551615"},
      {"1.2.3-", "empty identifier segment in pre-release identifier"},
      {"1.2.3-a..b", "empty identifier segment in pre-release identifier"},
      {"1.2.3-a.", "empty identifier segment in pre-release identifier"},
      {"1.2.3-01", "invalid leading zero in pre-release identifier"},
      {"1.2.3-a.00", "invalid leading zero in pre-release identifier"},
      {"1.2.3-a_b", "unexpected character '_' while parsing pre-release identifier"},
      {"1.2.3-\xc3\xa9", "unexpected character '\\xC3' while parsing pre-release identifier"},
      {"1.2.3+", "empty identifier segment in build metadata"},
      {"1.2.3+a..b", "empty identifier segment in build metadata"},
      {"1.2.3+a+b", "unexpected character '+' while parsing build metadata"},
      {"1.2.3-a+", "empty identifier segment in build metadata"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto v = Version::parse(c.text);
    ASSERT_THAT(v, FailsWith(c.error));
  }
  // The explicit length 6 covers five characters and the NUL. As a plain C string, like the table
  // rows, the text would end at the NUL and parse as the valid 1.2.3.
  auto nul = Version::parse(std::string_view("1.2.3\0", 6));
  ASSERT_THAT(nul, FailsWith("unexpected character '\\x00' after patch version number"));
}

// Each row is strictly ascending: every element is less than every later one.
TEST(SemverOrder, FollowsPrecedenceRulesWithBuildMetadataAsLastTieBreak) {
  const std::vector<std::vector<const char*>> chains = {
      // major, minor, patch numerically
      {"0.9.9", "1.0.0", "1.0.1", "1.1.0", "1.10.0", "2.0.0", "10.0.0"},
      // the ordering example of SemVer 2.0.0
      {"1.0.0-alpha", "1.0.0-alpha.1", "1.0.0-alpha.beta", "1.0.0-beta", "1.0.0-beta.2", "1.0.0-beta.11",
       "1.0.0-rc.1", "1.0.0"},
      // numeric identifiers by value, of any size; numeric before text; ASCII order
      {"1.0.0-2", "1.0.0-10", "1.0.0-99999999999999999999998", "1.0.0-99999999999999999999999", "1.0.0-A",
       "1.0.0-a", "1.0.0-a-"},
      // build metadata breaks ties, after everything else
      {"1.0.0-rc.1+zzz", "1.0.0", "1.0.0+0", "1.0.0+1", "1.0.0+01", "1.0.0+001", "1.0.0+2", "1.0.0+10",
       "1.0.0+99999999999999999999999", "1.0.0+A", "1.0.0+a", "1.0.0+a.0", "1.0.0+a.b", "1.0.1"},
  };
  for (const auto& chain : chains) {
    // Compares each element with itself and with all later ones in both directions, so a chain of
    // 8 gives 28 pairs. Checking neighbours alone would miss an order that is not transitive.
    for (std::size_t i = 0; i < chain.size(); ++i) {
      Version a = must_parse(chain[i]);
      EXPECT_EQ(compare(a, a), std::strong_ordering::equal) << chain[i];
      for (std::size_t j = i + 1; j < chain.size(); ++j) {
        Version b = must_parse(chain[j]);
        EXPECT_EQ(compare(a, b), std::strong_ordering::less) << chain[i] << " < " << chain[j];
        EXPECT_EQ(compare(b, a), std::strong_ordering::greater) << chain[j] << " > " << chain[i];
      }
    }
  }
}

TEST(SemverOrder, UpdateDecisionsOfTheReleaseChannel) {
  struct Case {
    const char* remote;
    const char* current;
    bool newer;
  };
  // Only a strictly greater remote counts as newer, so equal versions give false. Build metadata
  // alone can decide: 0.2.0+build.2 is newer than 0.2.0, but not the reverse.
  const Case cases[] = {
      {"0.3.0", "0.2.0", true},       {"0.2.0", "0.2.0", false},       {"0.1.9", "0.2.0", false},
      {"0.3.0-beta.1", "0.2.0", true}, {"0.2.0-rc.1", "0.2.0", false},  {"0.2.0+build.2", "0.2.0", true},
      {"0.2.0", "0.2.0+build.2", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(compare(must_parse(c.remote), must_parse(c.current)) > 0, c.newer) << c.remote << " vs " << c.current;
  }
}

TEST(SemverOrder, DecimalComparisonIgnoresLeadingZerosAndNeverOverflows) {
  struct Case {
    const char* a;
    const char* b;
    int sign;
  };
  // As text "00010" sorts before "9", by value it is greater. The 30-digit numbers differ only in
  // the last digit and do not fit in 64 bits, so converting them to integers could not tell them
  // apart reliably.
  const Case cases[] = {
      {"0", "0", 0},   {"0", "000", 0},  {"007", "7", 0},   {"9", "10", -1},
      {"10", "9", 1},  {"00010", "9", 1}, {"123456789012345678901234567890", "123456789012345678901234567891", -1},
  };
  for (const auto& c : cases) {
    auto r = compare_decimal(c.a, c.b);
    // A std::strong_ordering compares with a literal 0 but does not convert to int, hence this
    // mapping to -1, 0 or 1.
    int sign = r < 0 ? -1 : r > 0 ? 1 : 0;
    EXPECT_EQ(sign, c.sign) << c.a << " vs " << c.b;
  }
}

// Sorting must agree with the pairwise order for a shuffled mix (a total order).
TEST(SemverPrefix, OnlyLeadingVsGo) {
  struct Case {
    std::string_view text, expected;
  } cases[] = {
      {"v1.2.3", "1.2.3"}, {"vv1.2.3", "1.2.3"}, {"1.2.3", "1.2.3"}, {"", ""},
      {"v", ""},           {"V1.2.3", "V1.2.3"}, {" v1.2.3", " v1.2.3"}, {"1.2.3-v1", "1.2.3-v1"},
  };
  for (const auto& c : cases) EXPECT_EQ(without_v_prefix(c.text), c.expected) << "text: \"" << c.text << '"';
}

TEST(SemverOrder, SortingIsConsistent) {
  // No two entries compare equal, so there is exactly one sorted order, and neither the shuffle
  // nor the instability of std::sort can change the expected list.
  std::vector<const char*> texts = {"1.0.0+01", "1.0.0-alpha", "1.0.0", "1.0.0+1", "0.0.1", "1.0.0-1",
                                    "1.0.0-alpha.1", "1.0.0+a", "2.0.0-0", "1.0.0-rc.1+b"};
  std::vector<Version> vs;
  for (auto t : texts) vs.push_back(must_parse(t));
  std::mt19937 rng(7);
  std::shuffle(vs.begin(), vs.end(), rng);
  // std::sort needs a strict order: with <= 0 an element would count as less than itself, which is
  // undefined behaviour.
  std::sort(vs.begin(), vs.end(), [](const Version& a, const Version& b) { return compare(a, b) < 0; });
  std::vector<std::string> got;
  for (const auto& v : vs) got.push_back(v.to_string());
  EXPECT_EQ(got, (std::vector<std::string>{"0.0.1", "1.0.0-1", "1.0.0-alpha", "1.0.0-alpha.1", "1.0.0-rc.1+b",
                                           "1.0.0", "1.0.0+1", "1.0.0+01", "1.0.0+a", "2.0.0-0"}));
}

}  // namespace
}  // namespace nilo::util
