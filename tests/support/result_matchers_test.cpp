/*
 * Checks the result matchers from two sides: which results they accept, and the exact wording they
 * give for a mismatch. Acceptance is tested by using them in EXPECT_THAT, while the wording is
 * fetched from gmock's explaining, describing and printing functions, so no check has to fail to
 * show its text. The strings are compared whole, so a change of wording in the matchers needs the
 * same change here.
 */
#include "support/result_matchers.h"

#include <gtest/gtest.h>

#include <string>

namespace nilo {
namespace {

using test::FailsWith;
using test::IsOk;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

// An error type without a `message` member, which sends error_text to gtest's printer.
enum class Code { Busy };
// It must stay in the namespace of Code, where argument-dependent lookup finds it.
void PrintTo(Code, std::ostream* os) { *os << "busy"; }

// What a failed EXPECT_THAT(value, matcher) would say after "Actual: <value>".
template <class M, class V>
std::string explanation(const M& matcher, const V& value) {
  ::testing::StringMatchResultListener listener;
  // An explanation is wanted only for a mismatch, so a matcher that accepts the value fails the
  // test here.
  EXPECT_FALSE(::testing::ExplainMatchResult(matcher, value, &listener));
  return listener.str();
}

TEST(ResultMatchers, IsOkMatchesValuesAndPrintsTheErrorOtherwise) {
  EXPECT_THAT(Status{}, IsOk());
  EXPECT_THAT(Result<int>(3), IsOk());
  EXPECT_EQ(explanation(IsOk(), Status{fail("disk full")}), "which failed: disk full");
  EXPECT_EQ(explanation(IsOk(), Result<int>(fail("no number"))), "which failed: no number");
  EXPECT_EQ(explanation(IsOk(), Result<int, Code>(Unexpected{Code::Busy})), "which failed: busy");
}

TEST(ResultMatchers, FailsWithAStringMeansTheWholeMessage) {
  const Status st = fail("unexpected end of input");
  EXPECT_THAT(st, FailsWith("unexpected end of input"));
  EXPECT_THAT(st, FailsWith(std::string("unexpected end of input")));
  // This pair shows the difference: part of the message is refused as plain text but accepted
  // inside HasSubstr.
  EXPECT_THAT(st, Not(FailsWith("end of input")));
  EXPECT_THAT(st, FailsWith(HasSubstr("end of input")));
  EXPECT_THAT(st, FailsWith(StartsWith("unexpected")));
  EXPECT_EQ(explanation(FailsWith("end"), st), "whose error is \"unexpected end of input\"");
  EXPECT_EQ(explanation(FailsWith("x"), Result<int>(4)), "which succeeded");
  const Result<int, Code> busy = Unexpected{Code::Busy};
  EXPECT_THAT(busy, FailsWith("busy"));
}

TEST(ResultMatchers, DescriptionsSayWhatWasWanted) {
  // These matchers are polymorphic, so the type they describe themselves for has to be named.
  EXPECT_EQ(::testing::DescribeMatcher<Status>(IsOk()), "succeeds");
  EXPECT_EQ(::testing::DescribeMatcher<Status>(FailsWith("gone")), "fails with an error message that is equal to \"gone\"");
}

TEST(ResultMatchers, ResultsPrintTheirValueOrError) {
  // A Status has no value to show, hence a bare "ok", while Result<int>(3) adds its value.
  EXPECT_EQ(::testing::PrintToString(Status{}), "ok");
  EXPECT_EQ(::testing::PrintToString(Status{fail("disk full")}), "error: disk full");
  EXPECT_EQ(::testing::PrintToString(Result<int>(3)), "ok: 3");
  EXPECT_EQ(::testing::PrintToString(Result<std::string>(fail("none"))), "error: none");
}

}  // namespace
}  // namespace nilo
