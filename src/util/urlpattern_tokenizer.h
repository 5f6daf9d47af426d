// Tokenizer of URL pattern strings, after the URL Pattern Standard.
//
// Private to the URL pattern module (see urlpattern.h). Works on code points:
// token indexes count code points of the input, never bytes, because the
// constructor string parser cuts the input at token indexes.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "util/regex/regex.h"
#include "util/result.h"

namespace nilo::util::urlpattern_detail {

enum class TokenType {
  Open,           // "{"
  Close,          // "}"
  Regexp,         // "(...)"; value is the text between the parentheses
  Name,           // ":name"; value is the name
  Char,
  EscapedChar,    // "\x"; value is the escaped code point
  OtherModifier,  // "?" or "+"
  Asterisk,       // "*"
  End,
  InvalidChar,    // only under the lenient policy
};

struct Token {
  TokenType type = TokenType::InvalidChar;
  std::size_t index = 0;  // code point index of the token's first code point
  std::u32string value;
};

// Strict fails on the first malformed construct; lenient turns it into an
// InvalidChar token and goes on (the constructor string parser uses lenient).
enum class TokenizePolicy { Strict, Lenient };

// The last token is always End.
Result<std::vector<Token>> tokenize(std::u32string_view input, TokenizePolicy policy);

// Names and code points follow the regular-expression engine's rules, so a
// ":name" group and the named group it compiles to accept the same names.
inline bool is_valid_name_code_point(char32_t c, bool first) { return regex::is_identifier_code_point(c, first); }
using regex::to_code_points;
using regex::to_utf8;

}  // namespace nilo::util::urlpattern_detail
