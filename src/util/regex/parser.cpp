/*
 * Recursive-descent parser that turns pattern source into the node and set tables of a Program.
 * Control runs from disjunction() through alternative() and term() to atom(), each returning the
 * index of the node that stands for what it read; character classes are computed at once into a
 * UnicodeSet, so matching them needs only a membership test. The cursor i_ is shared and moves
 * past what was read. Backreferences are recorded by node and resolved when the whole source is
 * read, since a group may follow its reference.
 */
#include <unicode/uchar.h>
#include <unicode/uniset.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <optional>
#include <utility>

#include "util/regex/program.h"

namespace nilo::util::regex {

namespace {

// Thrown inside the parser only; parse() turns it into an error.
struct SyntaxError {
  std::string what;
  // Offset into the source in code points, not bytes.
  std::size_t at;
};

bool is_syntax_character(char32_t c) {
  return std::u32string_view(U"^$\\.*+?()[]{}|").find(c) != std::u32string_view::npos;
}
// These must be escaped to stand for themselves in a class. The hyphen is among them, so [a-] is
// rejected while [a\-] is accepted.
bool is_class_set_syntax_character(char32_t c) {
  return std::u32string_view(U"()[]{}/-\\|").find(c) != std::u32string_view::npos;
}
// Reserved only when doubled: [a!] is accepted, [a!!] is not.
bool is_class_set_reserved_double_punctuator_char(char32_t c) {
  return std::u32string_view(U"&!#$%*+,.:;<=>?@^`~").find(c) != std::u32string_view::npos;
}
bool is_class_set_reserved_punctuator(char32_t c) {
  return std::u32string_view(U"&-!#%,:;<=>@`~").find(c) != std::u32string_view::npos;
}
bool is_hex(char32_t c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
int hex_value(char32_t c) {
  if (c >= '0' && c <= '9') return static_cast<int>(c - '0');
  if (c >= 'a' && c <= 'f') return static_cast<int>(c - 'a' + 10);
  return static_cast<int>(c - 'A' + 10);
}

class Parser {
 public:
  Parser(std::u32string_view source, Program& program) : s_(source), p_(program) {}

  void run() {
    // Built for every pattern, because the matcher's word boundary test uses this set even when \w
    // does not occur.
    p_.word_set = add_set(word_characters());
    p_.root = disjunction();
    if (i_ < s_.size()) {
      // Only a stray ")" stops a disjunction before the end.
      error("unmatched )");
    }
    p_.captures = next_capture_ - 1;
    // captures counts the groups without the whole match, which the matcher keeps as number 0.
    // With two groups, \2 resolves and \3 is an error.
    for (auto& [node, number] : numbered_refs_) {
      if (number > p_.captures) error_at("backreference to a missing group", 0);
      p_.nodes[node].capture = number;
    }
    for (auto& [node, name] : named_refs_) {
      auto it = names_.find(name);
      if (it == names_.end()) error_at("backreference to a missing group name", 0);
      p_.nodes[node].capture = it->second;
    }
  }

 private:
  [[noreturn]] void error(const char* what) { throw SyntaxError{what, i_}; }
  [[noreturn]] void error_at(const char* what, std::size_t at) { throw SyntaxError{what, at}; }

  bool at_end() const { return i_ >= s_.size(); }
  // Yields 0 past the end, which fails the comparisons with syntax characters; loops that accept
  // other characters must test at_end() as well.
  char32_t peek(std::size_t ahead = 0) const { return i_ + ahead < s_.size() ? s_[i_ + ahead] : 0; }
  bool has(std::size_t ahead) const { return i_ + ahead < s_.size(); }
  bool eat(char32_t c) {
    if (!at_end() && s_[i_] == c) {
      ++i_;
      return true;
    }
    return false;
  }
  bool looking_at(std::u32string_view text) const { return s_.substr(i_, text.size()) == text; }

  // Nodes refer to each other by index because push_back may move the vector's storage.
  int add(Node n) {
    p_.nodes.push_back(std::move(n));
    return static_cast<int>(p_.nodes.size() - 1);
  }
  int add_set(icu::UnicodeSet set) {
    p_.sets.push_back(std::move(set));
    return static_cast<int>(p_.sets.size() - 1);
  }
  int set_node(const icu::UnicodeSet& set) {
    Node n;
    n.kind = Kind::Set;
    n.set = add_set(set);
    return add(std::move(n));
  }

  // closeOver adds case variants, among them strings such as "ss" for ß; a Set node tests one code
  // point, so the strings are dropped.
  icu::UnicodeSet maybe_close(icu::UnicodeSet set) const {
    if (p_.ignore_case) {
      set.closeOver(USET_CASE_INSENSITIVE);
      set.removeAllStrings();
    }
    return set;
  }
  static icu::UnicodeSet complement(icu::UnicodeSet set) {
    set.complement();
    set.removeAllStrings();
    return set;
  }
  icu::UnicodeSet word_characters() const {
    icu::UnicodeSet set;
    set.add('a', 'z');
    set.add('A', 'Z');
    set.add('0', '9');
    set.add('_');
    return maybe_close(set);
  }

  int disjunction() {
    std::vector<int> alternatives{alternative()};
    while (eat('|')) alternatives.push_back(alternative());
    if (alternatives.size() == 1) return alternatives.front();
    Node n;
    n.kind = Kind::Alt;
    n.kids = std::move(alternatives);
    return add(std::move(n));
  }

  int alternative() {
    Node seq;
    seq.kind = Kind::Seq;
    while (!at_end() && peek() != '|' && peek() != ')') {
      int t = term();
      // Adjacent plain characters become one literal run: fewer nodes, and a
      // shallower continuation chain while matching.
      if (!seq.kids.empty() && p_.nodes[t].kind == Kind::Literal && p_.nodes[seq.kids.back()].kind == Kind::Literal) {
        // term() has already applied a quantifier to its own atom, so abc* gives the literal ab
        // followed by a Quant over c.
        p_.nodes[seq.kids.back()].literal += p_.nodes[t].literal;
        continue;
      }
      seq.kids.push_back(t);
    }
    if (seq.kids.size() == 1) return seq.kids.front();
    if (seq.kids.empty()) return add(Node{});
    return add(std::move(seq));
  }

  bool at_quantifier() const {
    char32_t c = peek();
    return c == '*' || c == '+' || c == '?' || c == '{';
  }

  int term() {
    char32_t c = peek();
    if (c == '^' || c == '$') {
      ++i_;
      Node n;
      n.kind = c == '^' ? Kind::LineStart : Kind::LineEnd;
      return no_quantifier(add(std::move(n)));
    }
    // Checked here because character_escape() has no case for b and would reject it; inside a
    // class \b means backspace instead.
    if (c == '\\' && (peek(1) == 'b' || peek(1) == 'B')) {
      Node n;
      n.kind = peek(1) == 'b' ? Kind::WordBoundary : Kind::NotWordBoundary;
      i_ += 2;
      return no_quantifier(add(std::move(n)));
    }
    if (looking_at(U"(?=") || looking_at(U"(?!") || looking_at(U"(?<=") || looking_at(U"(?<!")) {
      Node n;
      n.kind = Kind::Look;
      // (?<! has its < at offset 2 and its ! at offset 3, hence four characters to skip; (?! has
      // the ! at offset 2 and takes three.
      n.behind = peek(2) == '<';
      n.negative = n.behind ? peek(3) == '!' : peek(2) == '!';
      i_ += n.behind ? 4 : 3;
      n.kids.push_back(disjunction());
      if (!eat(')')) error("missing )");
      return no_quantifier(add(std::move(n)));
    }
    // Taken before the atom so that quantifier() knows which groups opened inside it. In
    // (a)((b)c)* the range is 2 up to but not including 4.
    int first_capture = next_capture_;
    int a = atom();
    if (!at_quantifier()) return a;
    return quantifier(a, first_capture);
  }

  int no_quantifier(int node) {
    if (at_quantifier()) error("nothing to repeat");
    return node;
  }

  // Reads a decimal number; saturates instead of overflowing.
  std::optional<int> number() {
    if (!(peek() >= '0' && peek() <= '9')) return std::nullopt;
    std::int64_t v = 0;
    while (peek() >= '0' && peek() <= '9') {
      // Capping at each digit keeps v * 10 within 64 bits for a number of any length, and the
      // result within int.
      v = std::min<std::int64_t>(v * 10 + (peek() - '0'), 1'000'000'000);
      ++i_;
    }
    return static_cast<int>(v);
  }

  int quantifier(int atom_node, int first_capture) {
    Node q;
    q.kind = Kind::Quant;
    char32_t c = peek();
    ++i_;
    if (c == '*') {
      q.min = 0;
      q.max = kInfinite;
    } else if (c == '+') {
      q.min = 1;
      q.max = kInfinite;
    } else if (c == '?') {
      q.min = 0;
      q.max = 1;
    } else {
      // {3} means exactly three, {2,} has no upper bound, and {,5} is an error because the lower
      // bound is required.
      auto lo = number();
      if (!lo) error("incomplete quantifier");
      q.min = *lo;
      q.max = *lo;
      if (eat(',')) {
        auto hi = number();
        q.max = hi ? *hi : kInfinite;
      }
      if (!eat('}')) error("incomplete quantifier");
      if (q.max != kInfinite && q.max < q.min) error("numbers out of order in quantifier");
    }
    if (eat('?')) q.greedy = false;
    q.kids.push_back(atom_node);
    // The matcher clears this half-open range of captures before each iteration, so a later
    // iteration does not see what an earlier one captured.
    q.capture_lo = first_capture;
    q.capture_hi = next_capture_;
    return add(std::move(q));
  }

  int literal_node(char32_t c) {
    Node n;
    n.kind = Kind::Literal;
    // Folded here once; the matcher then folds only the input side.
    n.literal.push_back(p_.ignore_case ? fold(c) : c);
    return add(std::move(n));
  }

  int atom() {
    char32_t c = peek();
    switch (c) {
      case '.': {
        ++i_;
        // Everything but the line terminators LF, CR, U+2028 and U+2029.
        icu::UnicodeSet dot(0, 0x10FFFF);
        dot.remove(0x0A);
        dot.remove(0x0D);
        dot.remove(0x2028);
        dot.remove(0x2029);
        return set_node(dot);
      }
      case '(':
        return group();
      case '[': {
        ++i_;
        return set_node(class_body());
      }
      case '\\':
        ++i_;
        return atom_escape();
      case '*':
      case '+':
      case '?':
        error("nothing to repeat");
      case '{':
        error("lone quantifier brackets");
      case ']':
      case '}':
        error("lone bracket");
      default:
        ++i_;
        return literal_node(c);
    }
  }

  int group() {
    ++i_;  // "("
    int capture = 0;
    if (eat('?')) {
      if (eat(':')) {
        // A non-capturing group leaves no node of its own: (?:ab)+ becomes a Quant directly over
        // the literal ab.
        int inner = disjunction();
        if (!eat(')')) error("missing )");
        return inner;
      }
      if (!eat('<')) error("invalid group");
      std::u32string name = group_name();
      if (names_.count(name)) error("duplicate capture group name");
      // Numbered before its content is parsed, so outer groups come first: in ((a)b) the outer one
      // is 1 and the inner one 2.
      capture = next_capture_++;
      names_[name] = capture;
    } else {
      capture = next_capture_++;
    }
    Node n;
    n.kind = Kind::Capture;
    n.capture = capture;
    n.kids.push_back(disjunction());
    if (!eat(')')) error("missing )");
    return add(std::move(n));
  }

  // After "<": RegExpIdentifierName ">" (escapes allowed as \uXXXX / \u{...}).
  std::u32string group_name() {
    std::u32string name;
    while (true) {
      if (at_end()) error("invalid capture group name");
      char32_t c = peek();
      if (c == '>') {
        ++i_;
        break;
      }
      if (c == '\\') {
        ++i_;
        if (!eat('u')) error("invalid capture group name");
        c = unicode_escape_body();
      } else {
        ++i_;
      }
      // Escapes are decoded by now, so an escaped character passes the same test as a plain one;
      // name.empty() tells whether it is the first.
      if (!is_identifier_code_point(c, name.empty())) error("invalid capture group name");
      name.push_back(c);
    }
    if (name.empty()) error("invalid capture group name");
    return name;
  }

  int atom_escape() {
    if (at_end()) error("\\ at end of pattern");
    char32_t c = peek();
    if (c == 'd' || c == 'D' || c == 's' || c == 'S' || c == 'w' || c == 'W' || c == 'p' || c == 'P') {
      return set_node(class_escape_set());
    }
    if (c == 'k') {
      ++i_;
      if (!eat('<')) error("invalid named reference");
      std::u32string name = group_name();
      Node n;
      n.kind = Kind::Backref;
      int node = add(std::move(n));
      // The capture number is filled in by run(), so \k<n> may stand before the group it names.
      named_refs_.emplace_back(node, std::move(name));
      return node;
    }
    if (c >= '1' && c <= '9') {
      int number_value = *number();
      Node n;
      n.kind = Kind::Backref;
      int node = add(std::move(n));
      numbered_refs_.emplace_back(node, number_value);
      return node;
    }
    return literal_node(character_escape());
  }

  // The code point of a CharacterEscape; `i_` is just after the backslash.
  char32_t character_escape() {
    char32_t c = peek();
    ++i_;
    switch (c) {
      case 'f': return 0x0C;
      case 'n': return 0x0A;
      case 'r': return 0x0D;
      case 't': return 0x09;
      case 'v': return 0x0B;
      case 'c': {
        char32_t l = peek();
        if (!((l >= 'a' && l <= 'z') || (l >= 'A' && l <= 'Z'))) error("invalid unicode escape");
        ++i_;
        // Letters of both cases give the same control code: J is 74, j is 106, and both leave 10,
        // the line feed.
        return l % 32;
      }
      case '0':
        // \0 is NUL only when no digit follows; \01 would read as an octal escape and is rejected.
        if (peek() >= '0' && peek() <= '9') error("invalid decimal escape");
        return 0;
      case 'x': {
        if (!is_hex(peek()) || !is_hex(peek(1))) error("invalid escape");
        char32_t v = static_cast<char32_t>(hex_value(peek()) * 16 + hex_value(peek(1)));
        i_ += 2;
        return v;
      }
      case 'u':
        return unicode_escape_body();
      default:
        if (is_syntax_character(c) || c == '/') return c;
        // Steps back so that the reported position is that of the offending character: the pattern
        // \y gives position 1.
        --i_;
        error("invalid escape");
    }
  }

  // After "\u": XXXX (a surrogate pair of two such escapes combines) or {X...}.
  char32_t unicode_escape_body() {
    if (eat('{')) {
      std::uint32_t v = 0;
      bool any = false;
      while (is_hex(peek())) {
        v = v * 16 + static_cast<std::uint32_t>(hex_value(peek()));
        // Tested at each digit, before v can overflow: a value up to 0x10FFFF times 16 still fits
        // in 32 bits. Leading zeros are accepted in any number.
        if (v > 0x10FFFF) error("invalid unicode escape");
        any = true;
        ++i_;
      }
      if (!any || !eat('}')) error("invalid unicode escape");
      return v;
    }
    auto four = [&]() -> std::optional<char32_t> {
      for (int k = 0; k < 4; ++k) {
        if (!is_hex(peek(k))) return std::nullopt;
      }
      char32_t v = 0;
      for (int k = 0; k < 4; ++k) v = v * 16 + static_cast<char32_t>(hex_value(peek(k)));
      i_ += 4;
      return v;
    };
    auto lead = four();
    if (!lead) error("invalid unicode escape");
    if (*lead >= 0xD800 && *lead <= 0xDBFF && looking_at(U"\\u")) {
      std::size_t saved = i_;
      i_ += 2;
      auto trail = four();
      if (trail && *trail >= 0xDC00 && *trail <= 0xDFFF) {
        return 0x10000 + ((*lead - 0xD800) << 10) + (*trail - 0xDC00);
      }
      // What follows is no trail surrogate, so it is left to be read on its own and the lead is
      // returned as a lone surrogate.
      i_ = saved;
    }
    return *lead;
  }

  // \d \D \s \S \w \W \p{...} \P{...}; `i_` is on the letter.
  icu::UnicodeSet class_escape_set() {
    char32_t c = peek();
    ++i_;
    icu::UnicodeSet set;
    switch (c) {
      case 'd':
      case 'D':
        set.add('0', '9');
        break;
      case 's':
      case 'S':
        set.add(0x09, 0x0D);
        set.add(0x20);
        set.add(0xA0);
        set.add(0x1680);
        set.add(0x2000, 0x200A);
        set.add(0x2028, 0x2029);
        set.add(0x202F);
        set.add(0x205F);
        set.add(0x3000);
        set.add(0xFEFF);
        break;
      case 'w':
      case 'W':
        set = word_characters();
        break;
      default:
        set = property_set();
        break;
    }
    // Case closing must come before the complement. With case ignored, closing \P{Lu} afterwards
    // would add A as the variant of a, and the set would again hold what it is meant to exclude.
    set = maybe_close(set);
    if (c == 'D' || c == 'S' || c == 'W' || c == 'P') set = complement(set);
    return set;
  }

  icu::UnicodeSet property_set() {
    if (!eat('{')) error("invalid property name");
    std::u32string body;
    while (!at_end() && peek() != '}') {
      char32_t c = peek();
      // Only these characters reach the set expression built below, so the body cannot close the
      // braces early or add set syntax.
      if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '=')) {
        error("invalid property name");
      }
      body.push_back(c);
      ++i_;
    }
    if (!eat('}') || body.empty()) error("invalid property name");
    std::string text = "[\\p{" + to_utf8(body) + "}]";
    UErrorCode status = U_ZERO_ERROR;
    icu::UnicodeSet set(icu::UnicodeString::fromUTF8(text), status);
    if (U_FAILURE(status)) error("invalid property name");
    // Some properties hold strings of several characters, which a Set node, one code point long,
    // cannot match.
    if (set.hasStrings()) error("properties of strings are not supported");
    return set;
  }

  // A class in Unicode sets mode; `i_` is just after "[".
  icu::UnicodeSet class_body() {
    bool negate = eat('^');
    icu::UnicodeSet set = class_contents();
    if (!eat(']')) error("unterminated character class");
    // The contents are case-closed already, so with case ignored [^a] excludes both a and A.
    if (negate) set = complement(set);
    return set;
  }

  struct Operand {
    icu::UnicodeSet set;
    // Empty for nested classes and for escapes such as \d, which cannot bound a range: [\d-z] is
    // an error.
    std::optional<char32_t> single;  // a lone ClassSetCharacter, which may start a range
  };

  icu::UnicodeSet class_contents() {
    if (peek() == ']') return {};
    Operand first = class_operand();
    // The first operator fixes the kind: after && only && may follow, so [a&&b--c] fails at the
    // test for ] below. A range is no operand here; [a-z&&b] must be written [[a-z]&&b].
    if (looking_at(U"&&") || looking_at(U"--")) {
      bool intersect = peek() == '&';
      icu::UnicodeSet result = first.set;
      while (looking_at(intersect ? U"&&" : U"--")) {
        i_ += 2;
        if (intersect && peek() == '&') error("invalid set operation in character class");
        Operand next = class_operand();
        if (intersect) result.retainAll(next.set);
        else result.removeAll(next.set);
      }
      if (peek() != ']') error("invalid set operation in character class");
      return result;
    }
    icu::UnicodeSet result;
    Operand current = std::move(first);
    while (true) {
      // A hyphen followed by another hyphen is the subtraction operator, not the start of a range.
      if (current.single && peek() == '-' && peek(1) != '-') {
        ++i_;
        Operand hi = class_operand();
        if (!hi.single) error("invalid character class range");
        if (*hi.single < *current.single) error("range out of order in character class");
        // The endpoints are compared and spanned as written, and the finished range is closed
        // afterwards: [a-c] with case ignored also holds A to C.
        icu::UnicodeSet range(static_cast<UChar32>(*current.single), static_cast<UChar32>(*hi.single));
        result.addAll(maybe_close(range));
      } else {
        result.addAll(current.set);
      }
      if (peek() == ']' || at_end()) break;
      if (looking_at(U"&&") || looking_at(U"--")) error("invalid set operation in character class");
      current = class_operand();
    }
    return result;
  }

  Operand class_operand() {
    if (at_end()) error("unterminated character class");
    char32_t c = peek();
    if (c == '[') {
      ++i_;
      return {class_body(), std::nullopt};
    }
    if (c == '\\') {
      char32_t e = peek(1);
      if (e == 'd' || e == 'D' || e == 's' || e == 'S' || e == 'w' || e == 'W' || e == 'p' || e == 'P') {
        ++i_;
        return {class_escape_set(), std::nullopt};
      }
      if (e == 'q') error("class strings are not supported");
      ++i_;
      if (at_end()) error("\\ at end of pattern");
      char32_t v;
      if (e == 'b') {
        ++i_;
        v = 0x08;
      } else if (is_class_set_reserved_punctuator(e)) {
        ++i_;
        v = e;
      } else {
        v = character_escape();
      }
      return single(v);
    }
    if (is_class_set_reserved_double_punctuator_char(c) && peek(1) == c) {
      error("invalid set operation in character class");
    }
    if (is_class_set_syntax_character(c)) error("invalid character in character class");
    ++i_;
    return single(c);
  }

  Operand single(char32_t c) {
    icu::UnicodeSet set(static_cast<UChar32>(c), static_cast<UChar32>(c));
    return {maybe_close(set), c};
  }

  std::u32string_view s_;
  Program& p_;
  std::size_t i_ = 0;
  int next_capture_ = 1;
  std::map<std::u32string, int> names_;
  // Pairs of a Backref node's index and the group number it refers to; named_refs_ holds the same
  // with names.
  std::vector<std::pair<int, int>> numbered_refs_;
  std::vector<std::pair<int, std::u32string>> named_refs_;
};

}  // namespace

// Simple folding maps one code point to one, which keeps lengths equal when literals and
// backreferences are compared.
char32_t fold(char32_t c) { return static_cast<char32_t>(u_foldCase(static_cast<UChar32>(c), U_FOLD_CASE_DEFAULT)); }

// Returns a finished program or an error with its position; a partly built program is dropped on a
// syntax error. ignore_case must be set before the parser runs, as sets are closed and literals
// folded on the way.
Result<std::shared_ptr<Program>> parse(std::u32string_view source, bool ignore_case) {
  auto program = std::make_shared<Program>();
  program->ignore_case = ignore_case;
  try {
    Parser(source, *program).run();
  } catch (const SyntaxError& e) {
    return fail(e.what + " at position " + std::to_string(e.at));
  }
  // Frozen sets are safe to read from many threads at once; freeze them only
  // now that the vector holding them no longer grows.
  for (auto& set : program->sets) set.freeze();
  return program;
}

}  // namespace nilo::util::regex
