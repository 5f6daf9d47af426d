// A compiled regular expression as the parser builds it and the matcher runs
// it: a tree of nodes in one vector, children by index.
//
// Private to the regex module (see regex.h).
#pragma once

#include <unicode/uniset.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "util/regex/regex.h"
#include "util/result.h"

namespace nilo::util::regex {

inline constexpr int kInfinite = -1;      // a quantifier's open upper bound
inline constexpr std::int64_t kUnset = -1;  // a capture that took no part

enum class Kind : std::uint8_t {
  Empty,
  Set,      // one code point of a set
  Literal,  // a run of code points
  Seq,
  Alt,
  Capture,
  Quant,
  Backref,
  LineStart,
  LineEnd,
  WordBoundary,
  NotWordBoundary,
  Look,
};

struct Node {
  Kind kind = Kind::Empty;
  std::vector<int> kids;
  int set = -1;
  std::u32string literal;  // case-folded when the program ignores case
  int capture = 0;         // Capture: its index; Backref: the index referred to
  int min = 0;
  int max = kInfinite;
  bool greedy = true;
  int capture_lo = 0;  // Quant: captures [capture_lo, capture_hi) sit inside
  int capture_hi = 0;
  bool behind = false;
  bool negative = false;
};

struct Program {
  std::vector<Node> nodes;
  std::vector<icu::UnicodeSet> sets;  // frozen once parsed: safe to read from many threads
  int root = -1;
  int captures = 0;  // groups, not counting the whole match
  bool ignore_case = false;
  int word_set = -1;
};

// Simple case folding, the canonicalization of the "i" flag in Unicode mode.
char32_t fold(char32_t c);

// The parser: a program, or the error's description and code point position
// ("missing ) at position 3").
Result<std::shared_ptr<Program>> parse(std::u32string_view source, bool ignore_case);

// The matcher: the first match from the lowest start position.
struct SearchResult {
  enum class Outcome { Matched, NoMatch, BudgetExceeded };
  Outcome outcome = Outcome::NoMatch;
  // For Matched: start and end code point offsets of the whole match, then of
  // each group in turn; kUnset for a group that took no part.
  std::vector<std::int64_t> captures;
};
SearchResult search(const Program& program, std::u32string_view input);

}  // namespace nilo::util::regex
