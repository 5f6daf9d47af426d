#include "util/regex/regex.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "support/result_matchers.h"

namespace nilo::util::regex {
namespace {

using test::IsOk;
using test::FailsWith;
using ::testing::Not;

using Groups = Captures;

// What exec() answered, as one comparable value: the captures, nullopt for no
// match, or the error text.
std::variant<std::optional<Groups>, std::string> answer(const Regex& re, std::string_view input) {
  auto r = re.exec(input);
  if (!r) return r.error().message;
  return r.value();
}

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
  ASSERT_THAT(re, IsOk()) << c.source;
  EXPECT_EQ(answer(*re, c.input), (std::variant<std::optional<Groups>, std::string>(c.want)))
      << "/" << c.source << "/ on \"" << c.input << "\"";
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
        MatchCase{"^Foo$", false, "foo", std::nullopt},
        // In Unicode mode with i, \w also takes the long s and the Kelvin sign.
        MatchCase{"^\\w$", true, "\xc5\xbf", Groups{"\xc5\xbf"}},
        MatchCase{"^\\w$", false, "\xc5\xbf", std::nullopt},
        // Unanchored: the leftmost match, and the first alternative that fits.
        MatchCase{"b+", false, "abbc", Groups{"bb"}},
        MatchCase{"a|ab", false, "ab", Groups{"a"}},
        MatchCase{"x$", false, "xa", std::nullopt},
        MatchCase{"a\\Bb", false, "ab", Groups{"ab"}},
        // Bounded and lazy counts.
        MatchCase{"^(a{2})(a*)$", false, "aaaaa", Groups{"aaaaa", "aa", "aaa"}},
        MatchCase{"^(a{1,3}?)(a*)$", false, "aaaaa", Groups{"aaaaa", "a", "aaaa"}},
        MatchCase{"^(a?" "?)(a)$", false, "a", Groups{"a", "", "a"}},
        // Class escapes and their negations, inside and outside classes.
        MatchCase{"^\\d\\D\\s\\S\\w\\W$", false, "1a b_!", Groups{"1a b_!"}},
        MatchCase{"^[\\s\\d]+$", false, "1 2\t3", Groups{"1 2\t3"}},
        MatchCase{"^\\p{L}+\\P{L}$", false, "\xc3\xa9t\xc3\xa9!", Groups{"\xc3\xa9t\xc3\xa9!"}},
        MatchCase{"^\\p{Script=Greek}$", false, "\xce\xb1", Groups{"\xce\xb1"}},
        // Character escapes stand for their code points.
        MatchCase{"^\\x41\\u0042\\u{43}\\cJ\\t$", false, "ABC\n\t", Groups{"ABC\n\t"}},
        MatchCase{"^[\\-\\&]+$", false, "-&-", Groups{"-&-"}},
        // A failed lookahead leaves no captures behind; a negative one never sets any.
        MatchCase{"^(?:(?=(a)b)|a)", false, "ac", Groups{"a", std::nullopt}},
        MatchCase{"^(?!(a)b)a", false, "ac", Groups{"a", std::nullopt}},
        // Ill-formed UTF-8 in the input reads as U+FFFD.
        MatchCase{"^\\u{FFFD}x$", false, "\xffx", Groups{"\xef\xbf\xbdx"}}));

class RegexSyntax : public ::testing::TestWithParam<const char*> {};

TEST_P(RegexSyntax, RejectsWhatTheVFlagRejects) {
  auto re = Regex::compile(GetParam(), false);
  EXPECT_THAT(re, Not(IsOk())) << GetParam();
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
    EXPECT_THAT(Regex::compile(ok, false), IsOk()) << ok;
  }
}

TEST(Regex, ErrorsNameTheSourceAndThePosition) {
  auto re = Regex::compile("ab(c", false);
  ASSERT_THAT(re, FailsWith("bad regular expression /ab(c/: missing ) at position 4"));
}

TEST(Regex, CountsCapturingGroupsOnly) {
  auto re = Regex::compile("(a)(?:b)(?<n>c)(?=(d))", false);
  ASSERT_THAT(re, IsOk());
  EXPECT_EQ(re->group_count(), 3u);
}

TEST(Regex, LongInputIsMatchedWithoutDeepRecursion) {
  // One "(.*)" over a few megabytes: the quantifier loops instead of
  // recursing once per character, and the budget grows with the input.
  auto re = Regex::compile("^(.*)$", false);
  ASSERT_THAT(re, IsOk());
  std::string input(4'000'000, 'x');
  auto m = re->exec(input);
  ASSERT_THAT(m, IsOk());
  ASSERT_TRUE(m->has_value());
  EXPECT_EQ((**m)[1]->size(), input.size());
}

struct BudgetCase {
  const char* what;
  const char* source;
  std::string input;
};

// "a/a/a...": `segments` path segments.
std::string path_of(int segments) {
  std::string s = "a";
  for (int i = 1; i < segments; ++i) s += "/a";
  return s;
}

TEST(Regex, RunningOutOfTheBudgetIsAnErrorNotANoMatch) {
  // Without the budget the first two would backtrack for hours and the last
  // would overflow the stack. Neither a match nor a proof of none: exec()
  // must say it gave up.
  const BudgetCase cases[] = {
      {"nested quantifiers", "^((?:a+)+)c$", std::string(40, 'a')},
      {"unanchored, every start position", "(a|aa)+c", std::string(60, 'a')},
      {"a repeated group nested too deep", "^((?:[^\\/]+?)(?:\\/(?:[^\\/]+?))*)$", path_of(200'000)},
  };
  for (const auto& c : cases) {
    auto re = Regex::compile(c.source, false);
    ASSERT_THAT(re, IsOk()) << c.what;
    auto m = re->exec(c.input);
    ASSERT_THAT(m, Not(IsOk())) << c.what << ": answered without running out";
    EXPECT_EQ(m.error().message, kBudgetExceeded) << c.what;
  }
}

TEST(Regex, TheSamePatternsAnswerWithinTheBudgetOnShortInputs) {
  auto nested = Regex::compile("^((?:a+)+)c$", false);
  ASSERT_THAT(nested, IsOk());
  auto m = nested->exec("aaaaaac");
  ASSERT_THAT(m, IsOk());
  EXPECT_EQ(*m, (std::optional<Groups>{Groups{"aaaaaac", "aaaaaa"}}));
  auto none = nested->exec("aaaaab");
  ASSERT_THAT(none, IsOk());
  EXPECT_EQ(*none, std::nullopt);

  auto segments = Regex::compile("^((?:[^\\/]+?)(?:\\/(?:[^\\/]+?))*)$", false);
  ASSERT_THAT(segments, IsOk());
  auto shallow = segments->exec(path_of(100));
  ASSERT_THAT(shallow, IsOk());
  EXPECT_TRUE(shallow->has_value());
}

TEST(Regex, OneCompiledRegexServesSeveralThreadsAtOnce) {
  auto re = Regex::compile("^(?<user>[\\p{L}\\d]+)@([a-z]+)\\.com$", true);
  ASSERT_THAT(re, IsOk());
  const Regex shared = re.value();
  std::vector<std::thread> threads;
  std::vector<int> wrong(4, 0);
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&shared, &wrong, t] {
      for (int i = 0; i < 2000; ++i) {
        std::string user = "\xc3\xa9" + std::to_string(t * 10000 + i);
        auto m = shared.exec(user + "@Example.COM");
        if (!m.ok() || !m->has_value() || (**m)[1] != user) ++wrong[t];
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(wrong, std::vector<int>(4, 0));
}

}  // namespace
}  // namespace nilo::util::regex
