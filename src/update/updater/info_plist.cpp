/*
 * Reads an XML property list in one forward pass and returns the string values of its top-level
 * dictionary, among which the bundle's version is looked up. A Reader keeps a single position in
 * the text; its parsing methods start there and move it past what they accept, and the first error
 * ends the read. A start tag is read before its value, then handed to value(), which calls dict()
 * and array() for nested containers and counts the depth on the way down. Only the outermost
 * dict() call gets a map to fill, so strings further down are checked and dropped.
 */
#include "update/updater/info_plist.h"

#include <cstdint>
#include <optional>

#include "util/regex/regex.h"

namespace nilo::update {
namespace {

// Starts the errors about the text itself. A list that reads well but lacks the version gets a
// message without it.
constexpr std::string_view kNotAPlist = "not an XML property list: ";

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
// ASCII letters only. XML permits more, but a name with other letters ends early here and its tag
// is then refused as malformed.
bool is_name_start(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || c == ':';
}
bool is_name_char(char c) { return is_name_start(c) || (c >= '0' && c <= '9') || c == '-' || c == '.'; }

// Character data of a leaf element, with its entity and character references.
std::optional<std::string> decode_text(std::string_view raw) {
  std::string out;
  out.reserve(raw.size());
  for (std::size_t i = 0; i < raw.size();) {
    const char c = raw[i];
    if (c == '<') return std::nullopt;
    if (c != '&') {
      out.push_back(c);
      ++i;
      continue;
    }
    const std::size_t semi = raw.find(';', i);
    // At most 11 characters may stand between & and the semicolon. The highest code point,
    // &#1114111;, needs 8, so among valid references only numbers padded with zeros can meet the
    // limit.
    if (semi == std::string_view::npos || semi - i > 12) return std::nullopt;
    const std::string_view ref = raw.substr(i + 1, semi - i - 1);
    i = semi + 1;
    if (ref == "lt") out.push_back('<');
    else if (ref == "gt") out.push_back('>');
    else if (ref == "amp") out.push_back('&');
    else if (ref == "quot") out.push_back('"');
    else if (ref == "apos") out.push_back('\'');
    else if (ref.size() > 1 && ref[0] == '#') {
      // Only a small x marks hexadecimal, as in XML; in &#X41; the X is taken for a digit and
      // refused.
      const bool hex = ref[1] == 'x';
      const std::string_view digits = ref.substr(hex ? 2 : 1);
      if (digits.empty()) return std::nullopt;
      std::uint32_t cp = 0;
      for (char d : digits) {
        int v;
        if (d >= '0' && d <= '9') v = d - '0';
        else if (hex && d >= 'a' && d <= 'f') v = d - 'a' + 10;
        else if (hex && d >= 'A' && d <= 'F') v = d - 'A' + 10;
        else return std::nullopt;
        cp = cp * (hex ? 16 : 10) + static_cast<std::uint32_t>(v);
        // Checked after each digit, so cp is at most 0x10ffff before the next multiplication and
        // cannot overflow 32 bits. For &#x62; it goes from 6 to 6 * 16 + 2 = 98, the letter b.
        if (cp > 0x10ffff) return std::nullopt;
      }
      // Zero is no XML character, and surrogates have no valid UTF-8 form.
      if (cp == 0 || (cp >= 0xd800 && cp <= 0xdfff)) return std::nullopt;
      out += util::regex::to_utf8(std::u32string(1, static_cast<char32_t>(cp)));
    } else {
      return std::nullopt;
    }
  }
  return out;
}

enum class Kind { Dict, Array, String, Other };

// Good for one call of document(), which uses up the position and gives the map away. It holds
// only a view, so the text must outlive it.
class Reader {
 public:
  explicit Reader(std::string_view text) : s_(text) {}

  Result<std::map<std::string, std::string>> document() {
    if (starts("\xEF\xBB\xBF")) i_ += 3;
    if (auto st = misc(true); !st) return Unexpected{st.error()};
    auto root = open_tag();
    if (!root) return Unexpected{root.error()};
    if (root->name != "plist" || root->empty) return bad("the root element is not <plist>");
    if (auto st = misc(false); !st) return Unexpected{st.error()};
    auto top = open_tag();
    if (!top) return Unexpected{top.error()};
    if (top->name != "dict") return bad("the property list does not hold a dictionary");
    // <dict/> has no end tag; dict() would meet </plist> instead and report an error.
    if (!top->empty) {
      if (auto st = dict(1, &strings_); !st) return Unexpected{st.error()};
    }
    if (auto st = misc(false); !st) return Unexpected{st.error()};
    if (auto st = close_tag("plist"); !st) return Unexpected{st.error()};
    if (auto st = misc(false); !st) return Unexpected{st.error()};
    if (i_ != s_.size()) return bad("text after </plist>");
    return std::move(strings_);
  }

 private:
  struct Tag {
    std::string name;
    bool empty = false;  // <name/>
  };

  static Unexpected<Error> bad(std::string_view why) { return fail(std::string(kNotAPlist) + std::string(why)); }
  // Also works at the end of the text, where substr gives a shorter view that cannot equal t. It
  // needs i_ <= s_.size(), since substr throws beyond that.
  bool starts(std::string_view t) const { return s_.substr(i_, t.size()) == t; }
  void spaces() {
    while (i_ < s_.size() && is_space(s_[i_])) ++i_;
  }

  // Whitespace, comments and processing instructions; a document type only
  // before the root, and without an internal subset.
  Status misc(bool prolog) {
    for (;;) {
      spaces();
      if (starts("<!--")) {
        // The search starts behind the four opening characters, so the dashes of <!--> cannot
        // serve as its end as well.
        const std::size_t end = s_.find("-->", i_ + 4);
        if (end == std::string_view::npos) return bad("an unterminated comment");
        i_ = end + 3;
      } else if (starts("<?")) {
        const std::size_t end = s_.find("?>", i_ + 2);
        if (end == std::string_view::npos) return bad("an unterminated processing instruction");
        i_ = end + 2;
      } else if (starts("<!DOCTYPE")) {
        if (!prolog) return bad("a document type after the root");
        // The quote that is open, or 0 outside a literal. Inside one, > and [ are plain text and
        // must not end the scan.
        char quote = 0;
        std::size_t j = i_ + 9;
        for (; j < s_.size(); ++j) {
          const char c = s_[j];
          if (quote) {
            if (c == quote) quote = 0;
          } else if (c == '"' || c == '\'') {
            quote = c;
          } else if (c == '[') {
            return bad("a document type with declarations of its own");
          } else if (c == '>') {
            break;
          }
        }
        if (j == s_.size()) return bad("an unterminated document type");
        i_ = j + 1;
      } else {
        return {};
      }
    }
  }

  // Returns an empty string, with the position unmoved, when no name starts here; the callers turn
  // that into their own error.
  std::string name() {
    const std::size_t start = i_;
    if (i_ < s_.size() && is_name_start(s_[i_])) {
      ++i_;
      while (i_ < s_.size() && is_name_char(s_[i_])) ++i_;
    }
    return std::string(s_.substr(start, i_ - start));
  }

  // <name attr="…" …> or <name …/>; attributes are read and ignored.
  Result<Tag> open_tag() {
    // An end tag is no element either. dict() and array() look for theirs before they call this.
    if (!starts("<") || starts("</")) return bad("an element was expected");
    ++i_;
    Tag tag{name()};
    if (tag.name.empty()) return bad("an element without a name");
    for (;;) {
      const std::size_t before = i_;
      spaces();
      if (starts("/>")) {
        i_ += 2;
        tag.empty = true;
        return tag;
      }
      if (starts(">")) {
        ++i_;
        return tag;
      }
      // Neither an end nor a space was found, so something touches the name or the last attribute,
      // as in <a b="1"c="2">.
      if (i_ == before) return bad("a malformed <" + tag.name + ">");
      if (name().empty()) return bad("a malformed attribute in <" + tag.name + ">");
      spaces();
      if (!starts("=")) return bad("a malformed attribute in <" + tag.name + ">");
      ++i_;
      spaces();
      if (i_ >= s_.size() || (s_[i_] != '"' && s_[i_] != '\'')) return bad("an unquoted attribute");
      const char quote = s_[i_];
      const std::size_t end = s_.find(quote, i_ + 1);
      // XML allows no bare < in an attribute value. The check also keeps a forgotten quote from
      // swallowing the tags after it.
      if (end == std::string_view::npos || s_.substr(i_, end - i_).find('<') != std::string_view::npos) {
        return bad("a malformed attribute in <" + tag.name + ">");
      }
      i_ = end + 1;
    }
  }

  Status close_tag(std::string_view expected) {
    if (!starts("</")) return bad("</" + std::string(expected) + "> was expected");
    i_ += 2;
    if (name() != expected) return bad("</" + std::string(expected) + "> was expected");
    spaces();
    if (!starts(">")) return bad("a malformed </" + std::string(expected) + ">");
    ++i_;
    return {};
  }

  // The character data of a leaf element up to its end tag; CDATA sections
  // and comments may interrupt it.
  Result<std::string> leaf_text(const Tag& tag) {
    std::string out;
    if (tag.empty) return out;
    // Each round decodes the text up to the next < and then handles what starts there, so 1.0<!--
    // c -->.0 gives 1.0.0. Anything but CDATA or a comment must be the element's own end tag; a
    // child element therefore fails in close_tag().
    for (;;) {
      const std::size_t lt = s_.find('<', i_);
      if (lt == std::string_view::npos) return bad("an unterminated <" + tag.name + ">");
      auto text = decode_text(s_.substr(i_, lt - i_));
      if (!text) return bad("a malformed reference in <" + tag.name + ">");
      out += *text;
      i_ = lt;
      if (starts("<![CDATA[")) {
        const std::size_t end = s_.find("]]>", i_ + 9);
        if (end == std::string_view::npos) return bad("an unterminated CDATA section");
        // Copied as it stands: an & in CDATA starts no reference.
        out.append(s_.substr(i_ + 9, end - i_ - 9));
        i_ = end + 3;
      } else if (starts("<!--")) {
        const std::size_t end = s_.find("-->", i_ + 4);
        if (end == std::string_view::npos) return bad("an unterminated comment");
        i_ = end + 3;
      } else {
        if (auto st = close_tag(tag.name); !st) return Unexpected{st.error()};
        return out;
      }
    }
  }

  // Whitespace and comments between the elements of a dictionary or array.
  Status between() {
    // Unlike misc(), this passes over no processing instructions. Stray text stays where it is,
    // for open_tag() to refuse.
    for (;;) {
      spaces();
      if (!starts("<!--")) return {};
      const std::size_t end = s_.find("-->", i_ + 4);
      if (end == std::string_view::npos) return bad("an unterminated comment");
      i_ = end + 3;
    }
  }

  // One value whose start tag has been read; a string's text goes to `text`.
  Status value(const Tag& tag, std::size_t depth, Kind* kind, std::string* text) {
    // depth belongs to the container around the value: 1 for the top dictionary, 2 for one inside
    // it. Refusing 33 before any further call bounds the recursion whatever the input.
    if (depth > kMaxPlistDepth) return bad("nested too deep");
    if (tag.name == "dict") {
      *kind = Kind::Dict;
      return tag.empty ? Status{} : dict(depth + 1, nullptr);
    }
    if (tag.name == "array") {
      *kind = Kind::Array;
      return tag.empty ? Status{} : array(depth + 1);
    }
    if (tag.name == "true" || tag.name == "false") {
      *kind = Kind::Other;
      // <true></true> counts as <true/>, but even a space between the tags is an error.
      if (!tag.empty) return close_tag(tag.name);
      return {};
    }
    // All of these are read as text; only a string is marked String, so dict() drops the others.
    if (tag.name == "string" || tag.name == "integer" || tag.name == "real" || tag.name == "date" ||
        tag.name == "data") {
      auto content = leaf_text(tag);
      if (!content) return Unexpected{content.error()};
      *kind = tag.name == "string" ? Kind::String : Kind::Other;
      *text = std::move(*content);
      return {};
    }
    return bad("an unknown element <" + tag.name + ">");
  }

  Status array(std::size_t depth) {
    for (;;) {
      if (auto st = between(); !st) return st;
      if (starts("</")) return close_tag("array");
      auto tag = open_tag();
      if (!tag) return Unexpected{tag.error()};
      // Both results are thrown away: elements are parsed only to find errors and the end of the
      // array.
      Kind kind;
      std::string ignored;
      if (auto st = value(*tag, depth, &kind, &ignored); !st) return st;
    }
  }

  // Keys and values; `strings` (the top level only) collects string values.
  Status dict(std::size_t depth, std::map<std::string, std::string>* strings) {
    // Keys of this dictionary alone, so a nested one may use the same key again. The strings map
    // could not do this job: it lacks keys with other kinds of value and is null below the top
    // level.
    std::map<std::string, bool> seen;
    for (;;) {
      if (auto st = between(); !st) return st;
      if (starts("</")) return close_tag("dict");
      auto key_tag = open_tag();
      if (!key_tag) return Unexpected{key_tag.error()};
      if (key_tag->name != "key") return bad("a dictionary value without a <key>");
      auto key = leaf_text(*key_tag);
      if (!key) return Unexpected{key.error()};
      if (!seen.emplace(*key, true).second) return bad("the key " + *key + " appears twice");
      if (auto st = between(); !st) return st;
      auto value_tag = open_tag();
      if (!value_tag) return Unexpected{value_tag.error()};
      Kind kind;
      std::string text;
      if (auto st = value(*value_tag, depth, &kind, &text); !st) return st;
      // The key is new to the map, because a repeat was refused above.
      if (strings && kind == Kind::String) strings->emplace(std::move(*key), std::move(text));
    }
  }

  std::string_view s_;
  std::size_t i_ = 0;
  // Filled by the outermost dict() and handed out only when the whole document has been accepted.
  std::map<std::string, std::string> strings_;
};

}  // namespace

Result<std::map<std::string, std::string>> read_plist_strings(std::string_view xml) {
  return Reader(xml).document();
}

Result<std::string> bundle_short_version(std::string_view info_plist_xml) {
  auto strings = read_plist_strings(info_plist_xml);
  if (!strings) return Unexpected{strings.error()};
  auto it = strings->find(std::string(kShortVersionKey));
  // A version given as another kind, such as an integer, is not in the map and counts as missing.
  // An empty string is found and returned as it is.
  if (it == strings->end()) return fail(std::string(kShortVersionKey) + " is missing");
  return it->second;
}

}  // namespace nilo::update
