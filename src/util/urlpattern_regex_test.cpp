#include "util/urlpattern_regex.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace nilo::util::urlpattern_detail {
namespace {

using Groups = std::vector<std::optional<std::string>>;

struct MatchCase {
  const char* source;
  bool ignore_case;
  const char* input;
  std::optional<Groups> want;  // nullopt: no match
};

class RegexMatch : public ::testing::TestWithParam<MatchCase> {};

TEST_P(RegexMatch, FindsTheGroupsEcmaScriptWould) {
  const MatchCase& c = GetParam();
  auto re = Regex::compile(c.source, c.ignore_case);
  ASSERT_TRUE(re.ok()) << c.source << ": " << re.error().message;
  EXPECT_EQ(re->exec(c.input), c.want) << "/" << c.source << "/ on \"" << c.input << "\"";
}

INSTANTIATE_TEST_SUITE_P(
    Table, RegexMatch,
    ::testing::Values(
        // Lazy segment against greedy wildcard: the split ECMAScript picks.
        MatchCase{"^([^\\/]+?)(.*)$", false, "ab/c", Groups{"ab/c", "a", "b/c"}},
        MatchCase{"^(.*)([^\\/]+?)$", false, "abc", Groups{"abc", "ab", "c"}},
        // A skipped optional group is undefined, not empty.
        MatchCase{"^(?:sub\\.(x))?example$", false, "example", Groups{"example", std::nullopt}},
        // Captures inside a repetition keep the last iteration's value.
        MatchCase{"^(?:(a)|b)+$", false, "ab", Groups{"ab", std::nullopt}},
        MatchCase{"^(?:(a)|(b))+$", false, "ba", Groups{"ba", "a", std::nullopt}},
        // An empty iteration of a starred group is rejected, so this ends.
        MatchCase{"^(?:a*)*$", false, "aaa", Groups{"aaa"}},
        MatchCase{"^((?:[^\\/]+?)(?:\\/(?:[^\\/]+?))*)$", false, "a/b/c", Groups{"a/b/c", "a/b/c"}},
        MatchCase{"^x{2,3}$", false, "xxxx", std::nullopt},
        MatchCase{"^x{2,}?(x*)$", false, "xxxx", Groups{"xxxx", "xx"}},
        // Backreferences, by number and by name; a forward one matches empty.
        MatchCase{"^(a+)-\\1$", false, "aa-aa", Groups{"aa-aa", "aa"}},
        MatchCase{"^(?<w>[a-z]+)=\\k<w>$", false, "ab=ab", Groups{"ab=ab", "ab"}},
        MatchCase{"^\\1(a)$", false, "a", Groups{"a", "a"}},
        // Lookaround, including a lookbehind that reads backwards.
        MatchCase{"^(?=ab)(a)", false, "abc", Groups{"a", "a"}},
        MatchCase{"^a(?!b)", false, "ab", std::nullopt},
        MatchCase{"(?<=(\\d+))x", false, "12x", Groups{"x", "12"}},
        MatchCase{"(?<!\\d)x", false, "1x", std::nullopt},
        MatchCase{"\\bfoo\\b", false, "a foo.", Groups{"foo"}},
        // Unicode sets: nested classes, difference and intersection.
        MatchCase{"^[[a-z]--[aeiou]]+$", false, "xyz", Groups{"xyz"}},
        MatchCase{"^[[a-z]--[aeiou]]+$", false, "xaz", std::nullopt},
        MatchCase{"^[\\d&&[0-4]]$", false, "3", Groups{"3"}},
        MatchCase{"^[\\d&&[0-4]]$", false, "7", std::nullopt},
        MatchCase{"^[^\\p{L}]$", false, "\xc3\xa9", std::nullopt},
        // Code points, not bytes: one "." takes a whole non-ASCII character.
        MatchCase{"^(.)(.)$", false, "\xc3\xa9x", Groups{"\xc3\xa9x", "\xc3\xa9", "x"}},
        MatchCase{"^\\u{1F6B2}$", false, "\xf0\x9f\x9a\xb2", Groups{"\xf0\x9f\x9a\xb2"}},
        MatchCase{"^.$", false, "\n", std::nullopt},
        // Case folding with the i flag, in literals, classes and backreferences.
        MatchCase{"^Foo$", true, "fOO", Groups{"fOO"}},
        MatchCase{"^[a-c]+$", true, "AbC", Groups{"AbC"}},
        MatchCase{"^[^a]$", true, "A", std::nullopt},
        MatchCase{"^(a)\\1$", true, "aA", Groups{"aA", "a"}},
        MatchCase{"^Foo$", false, "foo", std::nullopt}));

class RegexSyntax : public ::testing::TestWithParam<const char*> {};

TEST_P(RegexSyntax, RejectsWhatTheVFlagRejects) {
  auto re = Regex::compile(GetParam(), false);
  EXPECT_FALSE(re.ok()) << GetParam();
}

INSTANTIATE_TEST_SUITE_P(
    Table, RegexSyntax,
    ::testing::Values("(?R)",         // no such group syntax
                      "\\H",          // identity escapes of letters are gone in Unicode mode
                      "\\-",          // ... and of '-' outside a class
                      "a{",           // lone quantifier bracket
                      "]",            // lone bracket
                      "}",            //
                      "*a",           // nothing to repeat
                      "(?=a)*",       // lookarounds take no quantifier
                      "a{3,2}",       // numbers out of order
                      "(a",           // missing )
                      "a)",           // unmatched )
                      "\\2(a)",       // backreference to a missing group
                      "\\k<x>",       // ... to a missing name
                      "(?<x>a)(?<x>b)",  // duplicate name
                      "[(]",          // unescaped syntax character in a v-mode class
                      "[a-]",         // dangling '-'
                      "[a&&&b]",      // reserved double punctuator
                      "[a--b c]",     // set operators do not mix with a union
                      "[z-a]",        // range out of order
                      "\\p{NoSuchProperty}", "\\u12", "\\c1", "\\01",
                      "[\\q{abc}]"));  // class strings are not supported

TEST(Regex, EscapesThatTheVFlagKeepsAreAccepted) {
  for (const char* ok : {"[\\-]", "[\\&]", "\\/", "\\.", "[\\b]", "\\cJ", "\\x41", "\\u0041", "\\0", "[\\]]"}) {
    EXPECT_TRUE(Regex::compile(ok, false).ok()) << ok;
  }
}

TEST(Regex, LongInputIsMatchedWithoutDeepRecursion) {
  // One "(.*)" over a few megabytes: the quantifier loops instead of
  // recursing once per character.
  auto re = Regex::compile("^(.*)$", false);
  ASSERT_TRUE(re.ok());
  std::string input(4'000'000, 'x');
  auto m = re->exec(input);
  ASSERT_TRUE(m.has_value());
  EXPECT_EQ((*m)[1]->size(), input.size());
}

TEST(Regex, RunawayBacktrackingEndsAsNoMatch) {
  // Exponential backtracking: without the work budget this would run for
  // hours. It must give up and answer "no match".
  auto re = Regex::compile("^((?:a+)+)c$", false);
  ASSERT_TRUE(re.ok());
  EXPECT_FALSE(re->exec(std::string(40, 'a')).has_value());
}

TEST(Regex, DeeplyRepeatedGroupEndsAsNoMatchInsteadOfOverflowingTheStack) {
  auto re = Regex::compile("^((?:[^\\/]+?)(?:\\/(?:[^\\/]+?))*)$", false);
  ASSERT_TRUE(re.ok());
  std::string shallow = "a";
  for (int i = 0; i < 100; ++i) shallow += "/a";
  EXPECT_TRUE(re->exec(shallow).has_value());
  std::string deep = "a";
  for (int i = 0; i < 200'000; ++i) deep += "/a";
  EXPECT_FALSE(re->exec(deep).has_value());
}

}  // namespace
}  // namespace nilo::util::urlpattern_detail
