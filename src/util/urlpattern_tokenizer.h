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

// ECMAScript IdentifierStart (first) or IdentifierPart.
bool is_valid_name_code_point(char32_t c, bool first);

// UTF-8 to code points; each invalid byte sequence becomes U+FFFD, as a
// conversion to a scalar value string would do.
std::u32string to_code_points(std::string_view utf8);
std::string to_utf8(std::u32string_view code_points);
void append_utf8(std::string& out, char32_t c);

}  // namespace nilo::util::urlpattern_detail
