/*
 * Cuts a URL pattern string into tokens in one pass from left to right. run() looks at the code
 * point at `index` and picks the kind of token; a parenthesised group needs a longer scan, which
 * regexp() does. Tokens are appended through add_token(), which also moves `index` on, so each
 * round of the loop starts where the last token ended. Malformed input goes through error(), where
 * the policy decides between stopping and carrying on.
 */
#include "util/urlpattern_tokenizer.h"

#include "util/urlpattern_errors.h"

namespace nilo::util::urlpattern_detail {

namespace {

bool is_ascii(char32_t c) { return c < 0x80; }

// The standard's tokenizer as a struct: `index` is where the current token
// starts, `next_index` where the code point after `code_point` is.
struct Tokenizer {
  std::u32string_view input;
  TokenizePolicy policy;
  std::vector<Token> tokens;
  std::size_t index = 0;
  std::size_t next_index = 0;
  char32_t code_point = 0;
  bool failed = false;
  std::size_t failed_at = 0;

  // Does no bounds check: the caller must know that next_index is below input.size().
  void get_next_code_point() {
    code_point = input[next_index];
    ++next_index;
  }
  void seek_and_get_next_code_point(std::size_t i) {
    next_index = i;
    get_next_code_point();
  }
  void add_token(TokenType type, std::size_t next_position, std::size_t value_position,
                 std::size_t value_length) {
    // The push comes before `index` moves, because the token records its own start. The value is
    // copied out of the view, so a token does not depend on the input's lifetime.
    tokens.push_back(Token{type, index, std::u32string(input.substr(value_position, value_length))});
    index = next_position;
  }
  void add_token_default_length(TokenType type, std::size_t next_position, std::size_t value_position) {
    add_token(type, next_position, value_position, next_position - value_position);
  }
  void add_token_default(TokenType type) { add_token_default_length(type, next_index, index); }
  void error(std::size_t next_position, std::size_t value_position) {
    if (policy == TokenizePolicy::Strict) {
      // `index` still holds the start of the bad token here, so it is saved before it is
      // overwritten below.
      if (!failed) failed_at = index;
      failed = true;
      index = input.size();  // stop the loop
      return;
    }
    add_token_default_length(TokenType::InvalidChar, next_position, value_position);
  }

  void run() {
    while (index < input.size() && !failed) {
      seek_and_get_next_code_point(index);
      if (code_point == U'*') {
        add_token_default(TokenType::Asterisk);
        continue;
      }
      if (code_point == U'+' || code_point == U'?') {
        add_token_default(TokenType::OtherModifier);
        continue;
      }
      if (code_point == U'\\') {
        // A backslash as the last code point has nothing to escape. The subtraction cannot wrap,
        // since the loop runs only while the input has code points left.
        if (index == input.size() - 1) {
          error(next_index, index);
          continue;
        }
        std::size_t escaped_index = next_index;
        get_next_code_point();
        add_token_default_length(TokenType::EscapedChar, next_index, escaped_index);
        continue;
      }
      if (code_point == U'{') {
        add_token_default(TokenType::Open);
        continue;
      }
      if (code_point == U'}') {
        add_token_default(TokenType::Close);
        continue;
      }
      if (code_point == U':') {
        std::size_t name_position = next_index;
        std::size_t name_start = name_position;
        // Ends on the first code point that cannot be in a name, which is left for the next token:
        // for ":id/" name_position stops at 3, the value is "id" and `index` becomes 3.
        while (name_position < input.size()) {
          seek_and_get_next_code_point(name_position);
          bool first = name_position == name_start;
          if (!is_valid_name_code_point(code_point, first)) break;
          name_position = next_index;
        }
        if (name_position <= name_start) {
          error(name_start, index);
          continue;
        }
        add_token_default_length(TokenType::Name, name_position, name_start);
        continue;
      }
      if (code_point == U'(') {
        regexp();
        continue;
      }
      add_token_default(TokenType::Char);
    }
  }

  // Scans to the parenthesis that closes the group, counting nested ones in `depth`. Each error
  // resumes at regexp_start, so under the lenient policy only the "(" becomes an InvalidChar token
  // and the text after it is tokenized afresh.
  void regexp() {
    int depth = 1;
    std::size_t regexp_position = next_index;
    std::size_t regexp_start = regexp_position;
    bool err = false;
    while (regexp_position < input.size()) {
      seek_and_get_next_code_point(regexp_position);
      if (!is_ascii(code_point)) {
        error(regexp_start, index);
        err = true;
        break;
      }
      if (regexp_position == regexp_start && code_point == U'?') {
        error(regexp_start, index);
        err = true;
        break;
      }
      if (code_point == U'\\') {
        if (regexp_position == input.size() - 1) {
          error(regexp_start, index);
          err = true;
          break;
        }
        get_next_code_point();
        if (!is_ascii(code_point)) {
          error(regexp_start, index);
          err = true;
          break;
        }
        // Steps over the backslash and the escaped code point together, so "\)" does not close the
        // group.
        regexp_position = next_index;
        continue;
      }
      if (code_point == U')') {
        --depth;
        if (depth == 0) {
          regexp_position = next_index;
          break;
        }
      } else if (code_point == U'(') {
        ++depth;
        if (regexp_position == input.size() - 1) {
          error(regexp_start, index);
          err = true;
          break;
        }
        // Peeks at the next code point: a nested "(" must be followed by "?", so "(a(b))" is an
        // error while "(a(?:b))" passes.
        std::size_t temporary_position = next_index;
        get_next_code_point();
        if (code_point != U'?') {
          error(regexp_start, index);
          err = true;
          break;
        }
        next_index = temporary_position;
      }
      regexp_position = next_index;
    }
    if (err) return;
    if (depth != 0) {
      error(regexp_start, index);
      return;
    }
    // regexp_position is one past the closing parenthesis, hence the extra 1: "(a(?:b))" gives 8 -
    // 1 - 1 = 6, the length of "a(?:b)". For "()" the result is 0, which is an error.
    std::size_t regexp_length = regexp_position - regexp_start - 1;
    if (regexp_length == 0) {
      error(regexp_start, index);
      return;
    }
    add_token(TokenType::Regexp, regexp_position, regexp_start, regexp_length);
  }
};

}  // namespace

Result<std::vector<Token>> tokenize(std::u32string_view input, TokenizePolicy policy) {
  Tokenizer t{input, policy, {}};
  t.run();
  if (t.failed) return fail(std::string(urlpattern_error::kMalformedToken) + std::to_string(t.failed_at));
  // `index` equals input.size() here, so the End token has an empty value and sits one past the
  // last code point.
  t.add_token_default_length(TokenType::End, t.index, t.index);
  return std::move(t.tokens);
}

}  // namespace nilo::util::urlpattern_detail
