// The regular expressions of URL pattern components: ECMAScript syntax with the
// "v" flag (Unicode sets mode), optionally case-insensitive ("vi"), run by a
// small backtracking matcher over code points.
//
// Private to the URL pattern module (see urlpattern.h). Supported: alternation,
// capturing, non-capturing and named groups, greedy and lazy quantifiers,
// character classes with nested classes, ranges, "&&" and "--", \d \s \w and
// their negations, \p{...}/\P{...} (through ICU), backreferences by number and
// name, ^ $ \b \B, lookahead and lookbehind. Not supported (a compile error):
// class strings (\q{...}), properties of strings and inline modifier groups.
//
// Matching has a work budget: a match that needs more than a million steps
// plus sixteen per input code point, or nests deeper than 2000 levels (about
// 1 MB of stack in an optimized build; a repeated group costs a few levels per
// repetition, so "/:seg+" gives up after some hundreds of segments), is treated
// as no match. That keeps a hostile URL from hanging or overflowing the calling
// thread; callers use "no match" as the safe answer.
//
// A compiled Regex is immutable and may be shared between threads.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/result.h"

namespace nilo::util::urlpattern_detail {

struct RegexProgram;

class Regex {
 public:
  // `source` is the pattern text without slashes or flags. Errors name the
  // problem and the code point position in `source`.
  static Result<Regex> compile(std::string_view source, bool ignore_case);

  // RegExpBuiltinExec with lastIndex 0: the first match, trying each start
  // position in turn. Element 0 is the whole match, element i the i-th group;
  // a group that took no part is nullopt. nullopt when nothing matches.
  std::optional<std::vector<std::optional<std::string>>> exec(std::string_view input) const;

  // Number of capturing groups (not counting the whole match).
  std::size_t group_count() const;

 private:
  std::shared_ptr<const RegexProgram> program_;
};

}  // namespace nilo::util::urlpattern_detail
