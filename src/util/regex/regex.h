// ECMAScript regular expressions in Unicode sets mode (the "v" flag), run by a
// backtracking matcher over code points. URL patterns compile their components
// to these; nothing here knows about URLs.
//
// Syntax: alternation; capturing, non-capturing and named groups; greedy and
// lazy quantifiers (* + ? {n} {n,} {n,m}); character classes with nested
// classes, ranges, intersection "&&" and difference "--"; \d \s \w and their
// negations; \p{...} and \P{...} (through ICU); the escapes the v flag keeps
// (\f \n \r \t \v \cX \0 \xHH \uHHHH \u{H...} and escaped syntax characters);
// backreferences by number and by name; ^ $ \b \B; lookahead and lookbehind.
// Not supported, a compile error: class strings (\q{...}), properties of
// strings, inline modifier groups. There is no "m", "s", "g" or "y" flag: "^"
// and "$" are the input's ends and "." takes no line terminator.
//
// Case-insensitive (the "vi" flags): literals, classes and backreferences
// compare by Unicode simple case folding.
//
// Work budget: one exec() may take at most a million steps plus sixteen per
// input code point, and nest at most 2000 levels (about 1 MB of stack in an
// optimized build; a repeated group costs a few levels per repetition, so
// "(?:/[^/]+)*" gives up after some hundreds of repetitions). Past either,
// exec() stops and fails with kBudgetExceeded: it neither matched nor proved
// that nothing matches. So a hostile input cannot hang or overflow the calling
// thread, and the caller decides what an unanswered question means.
//
// Threads: a compiled Regex is immutable; copies share the program, and any
// number of threads may call exec() on one at once.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/result.h"

namespace nilo::util::regex {

// Error texts, each the start of the message.
inline constexpr std::string_view kBadRegexp = "bad regular expression ";
inline constexpr std::string_view kBudgetExceeded = "regular expression ran out of its work budget";

// Element 0 is the whole match, element i the i-th capturing group; a group
// that took no part in the match is nullopt (ECMAScript's undefined).
using Captures = std::vector<std::optional<std::string>>;

struct Program;

class Regex {
 public:
  // `source` is the pattern text (UTF-8) without slashes or flags. Errors
  // start with kBadRegexp and name the problem and its code point position.
  static Result<Regex> compile(std::string_view source, bool ignore_case);

  // RegExpBuiltinExec with lastIndex 0 on UTF-8 input: the first match,
  // trying each start position in turn. nullopt when nothing matches; an
  // error (kBudgetExceeded) when the work budget ran out before either.
  Result<std::optional<Captures>> exec(std::string_view input) const;

  // Number of capturing groups, not counting the whole match.
  std::size_t group_count() const;

  // A default-constructed Regex holds no program; only assign to it.
  Regex() = default;

 private:
  std::shared_ptr<const Program> program_;
};

// The source-text rules the engine works by, shared with URL patterns so that
// their group names and this engine's follow one rule.

// UTF-8 to code points; each ill-formed byte sequence reads as U+FFFD, as a
// conversion to a scalar value string does.
std::u32string to_code_points(std::string_view utf8);
std::string to_utf8(std::u32string_view code_points);

// ECMAScript IdentifierStart (first) or IdentifierPart: the code points of a
// group name.
bool is_identifier_code_point(char32_t c, bool first);

}  // namespace nilo::util::regex
