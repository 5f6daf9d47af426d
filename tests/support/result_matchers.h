// gmock matchers for Result<T, E> and Status (util/result.h) that show the
// error when a check fails, where a hand-written `ASSERT_TRUE(r.ok())` says
// only "false":
//
//   ASSERT_THAT(load(path), IsOk());
//   EXPECT_THAT(parse(text), FailsWith("unexpected end of input"));
//   EXPECT_THAT(parse(text), FailsWith(HasSubstr("end of input")));
//
// FailsWith(m) matches a failed result whose error message matches `m`. A
// plain string means the whole message, equal; a part of it is said with
// HasSubstr, so a check never claims more or less than it means. Errors that
// have no `message` (an enum such as UrlError) are described with gtest's
// printer, so a PrintTo beside the error type names them.
//
// A failed check prints the result as well: "ok" with its value where gtest
// can print it, or "error: <message>".
#pragma once

#include <gmock/gmock.h>

#include <ostream>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "util/result.h"

namespace nilo {
namespace test_detail {

template <class E>
std::string error_text(const E& error) {
  if constexpr (requires { error.message; }) {
    return std::string(error.message);
  } else {
    return ::testing::PrintToString(error);
  }
}

}  // namespace test_detail

// gtest finds these by argument-dependent lookup when it prints a Result.
template <class T, class E>
void PrintTo(const Result<T, E>& r, std::ostream* os) {
  if (!r.ok()) {
    *os << "error: " << test_detail::error_text(r.error());
  } else {
    *os << "ok: " << ::testing::PrintToString(*r);
  }
}
template <class E>
void PrintTo(const Result<void, E>& r, std::ostream* os) {
  if (r.ok()) {
    *os << "ok";
  } else {
    *os << "error: " << test_detail::error_text(r.error());
  }
}

namespace test {

class IsOkMatcher {
 public:
  template <class R>
  bool MatchAndExplain(const R& r, ::testing::MatchResultListener* listener) const {
    if (r.ok()) return true;
    *listener << "which failed: " << test_detail::error_text(r.error());
    return false;
  }
  void DescribeTo(std::ostream* os) const { *os << "succeeds"; }
  void DescribeNegationTo(std::ostream* os) const { *os << "fails"; }
};

class FailsWithMatcher {
 public:
  explicit FailsWithMatcher(::testing::Matcher<const std::string&> message) : message_(std::move(message)) {}
  template <class R>
  bool MatchAndExplain(const R& r, ::testing::MatchResultListener* listener) const {
    if (r.ok()) {
      *listener << "which succeeded";
      return false;
    }
    const std::string text = test_detail::error_text(r.error());
    *listener << "whose error is " << ::testing::PrintToString(text);
    return message_.Matches(text);
  }
  void DescribeTo(std::ostream* os) const {
    *os << "fails with an error message that ";
    message_.DescribeTo(os);
  }
  void DescribeNegationTo(std::ostream* os) const {
    *os << "succeeds, or fails with an error message that ";
    message_.DescribeNegationTo(os);
  }

 private:
  ::testing::Matcher<const std::string&> message_;
};

// Matches a result that holds a value (a Status that is not an error).
inline ::testing::PolymorphicMatcher<IsOkMatcher> IsOk() { return ::testing::MakePolymorphicMatcher(IsOkMatcher()); }

// Matches a failed result whose error message is `message` (text: a string,
// a string_view or a literal; equal) or matches it (a string matcher such as
// HasSubstr).
template <class M>
::testing::PolymorphicMatcher<FailsWithMatcher> FailsWith(const M& message) {
  if constexpr (std::is_convertible_v<const M&, std::string_view>) {
    const std::string text(std::string_view{message});
    return ::testing::MakePolymorphicMatcher(FailsWithMatcher(::testing::Eq(text)));
  } else {
    return ::testing::MakePolymorphicMatcher(FailsWithMatcher(::testing::MatcherCast<const std::string&>(message)));
  }
}

}  // namespace test
}  // namespace nilo
