#include "util/glob.h"

#include <gtest/gtest.h>

#include <string>

namespace nilo::util {
namespace {

struct GlobCase {
  const char* pattern;
  const char* text;
  bool match;
};

class Glob : public ::testing::TestWithParam<GlobCase> {};

TEST_P(Glob, MatchesLabels) {
  const GlobCase& c = GetParam();
  EXPECT_EQ(glob_match(c.pattern, c.text), c.match) << "\"" << c.pattern << "\" vs \"" << c.text << "\"";
}

INSTANTIATE_TEST_SUITE_P(
    Table, Glob,
    ::testing::Values(
        // A plain label is an exact, case-sensitive comparison.
        GlobCase{"main", "main", true}, GlobCase{"main", "main2", false}, GlobCase{"main", "mai", false},
        GlobCase{"main", "Main", false}, GlobCase{"main", "", false}, GlobCase{"", "", true},
        GlobCase{"", "main", false},
        // '*' takes any run, the empty one too, wherever it stands.
        GlobCase{"*", "", true}, GlobCase{"*", "anything at all", true}, GlobCase{"main-*", "main-2", true},
        GlobCase{"main-*", "main-", true}, GlobCase{"main-*", "main", false}, GlobCase{"*-view", "a-b-view", true},
        GlobCase{"a*b*c", "aXXbYYc", true}, GlobCase{"a*b*c", "aXXcYYb", false}, GlobCase{"a**b", "ab", true},
        // Backtracking: the first 'b' after the star is not the right one.
        GlobCase{"*ab", "aab", true}, GlobCase{"a*ab", "abab", true}, GlobCase{"*a*a*a*b", "aaaaaaaaaaaaaaaaaaaa", false},
        // '?' is exactly one character; a multi-byte character is one.
        GlobCase{"m?in", "main", true}, GlobCase{"m?in", "min", false}, GlobCase{"?", "\xc3\xa9", true},
        GlobCase{"??", "\xc3\xa9", false}, GlobCase{"caf?", "caf\xc3\xa9", true},
        // Other punctuation is literal: no classes, no escapes.
        GlobCase{"[ab]", "a", false}, GlobCase{"[ab]", "[ab]", true}, GlobCase{"a\\*", "a\\xyz", true},
        GlobCase{"a.b", "axb", false}));

TEST(GlobLong, ManyStarsOnALongLabelStayFast) {
  // The classic exponential case for naive recursive globbing; it must come
  // back (and say no) at once.
  std::string text(10'000, 'a');
  EXPECT_FALSE(glob_match("*a*a*a*a*a*a*a*a*b", text));
  EXPECT_TRUE(glob_match("*a*a*a*a*a*a*a*a*", text));
}

}  // namespace
}  // namespace nilo::util
