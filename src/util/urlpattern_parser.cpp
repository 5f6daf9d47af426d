/*
 * Turns a pattern string into a list of parts and turns such a list back into an anchored regular
 * expression or a normalized pattern string. Parsing tokenizes the input first, then walks the
 * tokens once, gathering plain text until a group forces it out as a part of its own. Both
 * generators read the same part list and rebuild wildcard regexps from the part type, so they need
 * the options the list was parsed with. The two escape functions keep literal text from being read
 * as syntax in either output.
 */
#include "util/urlpattern_parser.h"

#include <optional>

#include "util/urlpattern_errors.h"
#include "util/urlpattern_tokenizer.h"

namespace nilo::util::urlpattern_detail {

namespace {

bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

// The regexp and the pattern syntax write these modifiers alike, so both generators use the result
// unchanged.
std::string modifier_string(Modifier m) {
  switch (m) {
    case Modifier::ZeroOrMore: return "*";
    case Modifier::Optional: return "?";
    case Modifier::OneOrMore: return "+";
    case Modifier::None: break;
  }
  return "";
}

// Four bytes hold the longest UTF-8 code point. The cut may split a later character, but only the
// front one is read. Empty text gives 0.
char32_t first_code_point(std::string_view utf8) {
  auto cps = to_code_points(utf8.substr(0, 4));
  return cps.empty() ? 0 : cps.front();
}

// Good for one run: the token index, the group counter and the pending text are never reset. It
// keeps references to the options and the callback, so both must outlive it.
class PatternParser {
 public:
  PatternParser(const Options& options, const EncodingCallback& encode)
      : options_(options), encode_(encode), segment_wildcard_(segment_wildcard_regexp(options)) {}

  // Each round handles one group, one literal character, one brace group or the end. For a
  // pathname, "a/:id" gives the text "a", then a group named id with the prefix "/".
  Result<std::vector<Part>> run(std::string_view input) {
    auto tokens = tokenize(to_code_points(input), TokenizePolicy::Strict);
    if (!tokens) return Unexpected{tokens.error()};
    tokens_ = std::move(tokens.value());
    // The token list has to finish with an End token: try_consume reads the next token without a
    // bounds check, and consuming End is what ends this loop.
    while (index_ < tokens_.size()) {
      // A character is taken before looking for a group because it may turn out to be that group's
      // prefix. If no group follows, it is used below as plain text.
      const Token* char_token = try_consume(TokenType::Char);
      const Token* name_token = try_consume(TokenType::Name);
      const Token* regexp_or_wildcard = try_consume_regexp_or_wildcard(name_token);
      if (name_token || regexp_or_wildcard) {
        std::string prefix = char_token ? to_utf8(char_token->value) : std::string();
        // Only the component's own prefix character attaches to a group. In "x:id" the "x" joins
        // the text before the group instead.
        if (!prefix.empty() && prefix != options_.prefix) {
          pending_fixed_ += prefix;
          prefix.clear();
        }
        if (auto s = flush_pending(); !s) return Unexpected{s.error()};
        const Token* modifier = try_consume_modifier();
        if (auto s = add_part(prefix, name_token, regexp_or_wildcard, "", modifier); !s)
          return Unexpected{s.error()};
        continue;
      }
      const Token* fixed = char_token;
      if (!fixed) fixed = try_consume(TokenType::EscapedChar);
      if (fixed) {
        pending_fixed_ += to_utf8(fixed->value);
        continue;
      }
      // Pending text is not flushed here, so "a{b}c" can still become the single text "abc".
      if (try_consume(TokenType::Open)) {
        std::string prefix = consume_text();
        name_token = try_consume(TokenType::Name);
        regexp_or_wildcard = try_consume_regexp_or_wildcard(name_token);
        std::string suffix = consume_text();
        if (auto s = consume_required(TokenType::Close); !s) return Unexpected{s.error()};
        const Token* modifier = try_consume_modifier();
        if (auto s = add_part(prefix, name_token, regexp_or_wildcard, suffix, modifier); !s)
          return Unexpected{s.error()};
        continue;
      }
      // Nothing else may stand here but the end, so the "+" in "a+" fails with its position: a
      // modifier needs a group or braces before it.
      if (auto s = flush_pending(); !s) return Unexpected{s.error()};
      if (auto s = consume_required(TokenType::End); !s) return Unexpected{s.error()};
    }
    return std::move(parts_);
  }

 private:
  // Leaves the index alone on a mismatch, so callers can try one type after another. The pointer
  // stays valid because the token list does not change after tokenizing.
  const Token* try_consume(TokenType type) {
    const Token& next = tokens_[index_];
    if (next.type != type) return nullptr;
    ++index_;
    return &next;
  }
  const Token* try_consume_modifier() {
    if (const Token* t = try_consume(TokenType::OtherModifier)) return t;
    return try_consume(TokenType::Asterisk);
  }
  // An asterisk counts as a wildcard only when neither a name nor a regexp came before it. In
  // ":id*" it is left for try_consume_modifier and means repetition.
  const Token* try_consume_regexp_or_wildcard(const Token* name_token) {
    const Token* t = try_consume(TokenType::Regexp);
    if (!name_token && !t) t = try_consume(TokenType::Asterisk);
    return t;
  }
  Status consume_required(TokenType type) {
    if (try_consume(type)) return {};
    return fail(std::string(urlpattern_error::kUnexpectedToken) + std::to_string(tokens_[index_].index));
  }
  std::string consume_text() {
    std::string result;
    while (true) {
      const Token* t = try_consume(TokenType::Char);
      if (!t) t = try_consume(TokenType::EscapedChar);
      if (!t) break;
      result += to_utf8(t->value);
    }
    return result;
  }
  // Encodes the gathered text in one call, so the callback sees the whole run and not single
  // characters.
  Status flush_pending() {
    if (pending_fixed_.empty()) return {};
    auto encoded = encode_(pending_fixed_);
    if (!encoded) return Unexpected{encoded.error()};
    pending_fixed_.clear();
    parts_.push_back(Part{PartType::FixedText, std::move(encoded.value()), Modifier::None, "", "", ""});
    return {};
  }

  Status add_part(const std::string& prefix, const Token* name_token, const Token* regexp_or_wildcard,
                  const std::string& suffix, const Token* modifier_token) {
    Modifier modifier = Modifier::None;
    if (modifier_token) {
      if (modifier_token->value == U"?") modifier = Modifier::Optional;
      else if (modifier_token->value == U"*") modifier = Modifier::ZeroOrMore;
      else if (modifier_token->value == U"+") modifier = Modifier::OneOrMore;
    }
    // The suffix is empty in this case: with no group in between, the first consume_text has
    // already read all the text in the braces as the prefix.
    if (!name_token && !regexp_or_wildcard && modifier == Modifier::None) {
      // "{foo}": plain text, merged with the text around it.
      pending_fixed_ += prefix;
      return {};
    }
    // Earlier text must enter the list before the new part, or the order of the pattern would be
    // lost.
    if (auto s = flush_pending(); !s) return s;
    if (!name_token && !regexp_or_wildcard) {
      // "{foo}?": text with a modifier stands alone.
      if (prefix.empty()) return {};
      auto encoded = encode_(prefix);
      if (!encoded) return Unexpected{encoded.error()};
      parts_.push_back(Part{PartType::FixedText, std::move(encoded.value()), modifier, "", "", ""});
      return {};
    }
    std::string regexp_value;
    if (!regexp_or_wildcard) regexp_value = segment_wildcard_;
    else if (regexp_or_wildcard->type == TokenType::Asterisk) regexp_value = kFullWildcardRegexp;
    else regexp_value = to_utf8(regexp_or_wildcard->value);

    // Through the regexp text, so that "(.*)" and "*" end up the same part.
    PartType type = PartType::Regexp;
    // With the delimiter "/", a written "([^\/]+?)" becomes the same type as a bare ":id". The
    // value is cleared because the generators derive it from the type.
    if (regexp_value == segment_wildcard_) {
      type = PartType::SegmentWildcard;
      regexp_value.clear();
    } else if (regexp_value == kFullWildcardRegexp) {
      type = PartType::FullWildcard;
      regexp_value.clear();
    }
    std::string name;
    if (name_token) {
      name = to_utf8(name_token->value);
    } else if (regexp_or_wildcard) {
      name = std::to_string(next_numeric_name_++);
    }
    for (const Part& p : parts_) {
      if (p.name == name) return fail(std::string(urlpattern_error::kDuplicateName) + name);
    }
    auto encoded_prefix = encode_(prefix);
    if (!encoded_prefix) return Unexpected{encoded_prefix.error()};
    auto encoded_suffix = encode_(suffix);
    if (!encoded_suffix) return Unexpected{encoded_suffix.error()};
    parts_.push_back(Part{type, std::move(regexp_value), modifier, std::move(name),
                          std::move(encoded_prefix.value()), std::move(encoded_suffix.value())});
    return {};
  }

  const Options& options_;
  const EncodingCallback& encode_;
  std::string segment_wildcard_;
  std::vector<Token> tokens_;
  std::vector<Part> parts_;
  // Literal text not yet encoded; flush_pending encodes it and makes it a part.
  std::string pending_fixed_;
  std::size_t index_ = 0;
  int next_numeric_name_ = 0;
};

}  // namespace

Result<std::vector<Part>> parse_pattern_string(std::string_view input, const Options& options,
                                               const EncodingCallback& encode) {
  PatternParser parser(options, encode);
  return parser.run(input);
}

// Gives "[^\/]+?" for the delimiter "/". An empty delimiter leaves "[^]+?", which in ECMAScript
// accepts any character. The escaping must stay the same as in parsed patterns, since add_part
// compares this text.
std::string segment_wildcard_regexp(const Options& options) {
  return "[^" + escape_regexp_string(options.delimiter) + "]+?";
}

// Each part that is not fixed text adds one name and one capture, in the same order. The pairing
// holds only while a Regexp part's own text brings no further capturing group.
std::pair<std::string, std::vector<std::string>> generate_regular_expression(
    const std::vector<Part>& parts, const Options& options) {
  std::string result = "^";
  std::vector<std::string> names;
  for (const Part& part : parts) {
    if (part.type == PartType::FixedText) {
      if (part.modifier == Modifier::None) {
        result += escape_regexp_string(part.value);
      } else {
        result += "(?:" + escape_regexp_string(part.value) + ")" + modifier_string(part.modifier);
      }
      continue;
    }
    names.push_back(part.name);
    std::string regexp_value = part.value;
    if (part.type == PartType::SegmentWildcard) regexp_value = segment_wildcard_regexp(options);
    else if (part.type == PartType::FullWildcard) regexp_value = kFullWildcardRegexp;
    bool repeating = part.modifier == Modifier::ZeroOrMore || part.modifier == Modifier::OneOrMore;
    if (part.prefix.empty() && part.suffix.empty()) {
      if (!repeating) {
        result += "(" + regexp_value + ")" + modifier_string(part.modifier);
      } else {
        // The capture encloses the repetition; inside it, the group would keep only the last
        // round.
        result += "((?:" + regexp_value + ")" + modifier_string(part.modifier) + ")";
      }
      continue;
    }
    std::string prefix = escape_regexp_string(part.prefix);
    std::string suffix = escape_regexp_string(part.suffix);
    if (!repeating) {
      result += "(?:" + prefix + "(" + regexp_value + ")" + suffix + ")" + modifier_string(part.modifier);
      continue;
    }
    // The first prefix and the last suffix stay outside the capture, while those between rounds
    // fall inside. "/:seg+" on "/a/b/c" therefore captures "a/b/c".
    result += "(?:" + prefix + "((?:" + regexp_value + ")(?:" + suffix + prefix + "(?:" + regexp_value +
              "))*)" + suffix + ")";
    // The body demands at least one round, so "*" only has to make the whole of it optional.
    if (part.modifier == Modifier::ZeroOrMore) result += "?";
  }
  result += "$";
  return {std::move(result), std::move(names)};
}

std::string generate_pattern_string(const std::vector<Part>& parts, const Options& options) {
  std::string result;
  for (std::size_t index = 0; index < parts.size(); ++index) {
    const Part& part = parts[index];
    const Part* previous = index > 0 ? &parts[index - 1] : nullptr;
    const Part* next = index + 1 < parts.size() ? &parts[index + 1] : nullptr;
    if (part.type == PartType::FixedText) {
      if (part.modifier == Modifier::None) {
        result += escape_pattern_string(part.value);
        continue;
      }
      result += "{" + escape_pattern_string(part.value) + "}" + modifier_string(part.modifier);
      continue;
    }
    bool custom_name = !part.name.empty() && !is_ascii_digit(part.name[0]);
    // A suffix can be written only inside braces, and a prefix other than the automatic one would
    // be read back as separate text.
    bool needs_grouping = !part.suffix.empty() || (!part.prefix.empty() && part.prefix != options.prefix);
    // Keeps a bare name from swallowing what follows: ":id" before the text "x" is written
    // "{:id}x", and before an unnamed "(\d+)" it is written "{:id}(\d+)".
    if (!needs_grouping && custom_name && part.type == PartType::SegmentWildcard &&
        part.modifier == Modifier::None && next && next->prefix.empty() && next->suffix.empty()) {
      if (next->type == PartType::FixedText) {
        needs_grouping = !next->value.empty() && is_valid_name_code_point(first_code_point(next->value), false);
      } else {
        needs_grouping = !next->name.empty() && is_ascii_digit(next->name[0]);
      }
    }
    // Text ending in "/" before a group without a prefix is written "/{:id}"; without the braces
    // the slash would be read as the group's prefix.
    if (!needs_grouping && part.prefix.empty() && previous && previous->type == PartType::FixedText &&
        !previous->value.empty() && !options.prefix.empty() && previous->value.back() == options.prefix[0]) {
      needs_grouping = true;
    }
    if (needs_grouping) result += "{";
    result += escape_pattern_string(part.prefix);
    if (custom_name) result += ":" + part.name;
    if (part.type == PartType::Regexp) {
      result += "(" + part.value + ")";
    } else if (part.type == PartType::SegmentWildcard && !custom_name) {
      result += "(" + segment_wildcard_regexp(options) + ")";
    } else if (part.type == PartType::FullWildcard) {
      // A bare "*" straight after a group without a modifier would be read as that group's
      // modifier, so "(a)" followed by a wildcard is written "(a)(.*)".
      if (!custom_name && (!previous || previous->type == PartType::FixedText ||
                           previous->modifier != Modifier::None || needs_grouping || !part.prefix.empty())) {
        result += "*";
      } else {
        result += "(" + std::string(kFullWildcardRegexp) + ")";
      }
    }
    // The backslash ends the name: the suffix "x" after ":id" is written "{:id\x}", not "{:idx}".
    if (part.type == PartType::SegmentWildcard && custom_name && !part.suffix.empty() &&
        is_valid_name_code_point(first_code_point(part.suffix), false)) {
      result += "\\";
    }
    result += escape_pattern_string(part.suffix);
    if (needs_grouping) result += "}";
    result += modifier_string(part.modifier);
  }
  return result;
}

// Working on bytes is enough: the escaped characters are all ASCII, and no byte of a longer UTF-8
// sequence equals one.
std::string escape_regexp_string(std::string_view input) {
  std::string result;
  for (char c : input) {
    switch (c) {
      case '.': case '+': case '*': case '?': case '^': case '$': case '{': case '}':
      case '(': case ')': case '[': case ']': case '|': case '/': case '\\':
        result += '\\';
        break;
      default:
        break;
    }
    result += c;
  }
  return result;
}

std::string escape_pattern_string(std::string_view input) {
  std::string result;
  for (char c : input) {
    switch (c) {
      case '+': case '*': case '?': case ':': case '{': case '}': case '(': case ')': case '\\':
        result += '\\';
        break;
      default:
        break;
    }
    result += c;
  }
  return result;
}

}  // namespace nilo::util::urlpattern_detail
