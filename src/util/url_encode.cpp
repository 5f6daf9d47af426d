// Percent-encode sets and UTF-8 repair for the URL module.

#include <array>
#include <cstdint>

#include "util/url_internal.h"

namespace nilo::util::url_detail {

namespace {

// Percent-encodes bytes by table lookup and replaces ill-formed UTF-8 in strings. The table is
// built at compile time from character tests, with one bit per set in each byte's entry, so a
// membership test is one load and one mask whichever set is asked for. The repair half first scans
// a string for validity and copies it, sequence by sequence, only when something is wrong. Nothing
// here keeps mutable state, so calls do not depend on each other.
constexpr std::uint8_t bit(PercentEncodeSet s) {
  return static_cast<std::uint8_t>(1u << static_cast<unsigned>(s));
}

// Each set is the one before it plus a few code points, as the URL Standard
// defines them (special-query branches off query; path does not contain it).
constexpr std::array<std::uint8_t, 256> make_table() {
  std::array<std::uint8_t, 256> t{};
  for (int c = 0; c < 256; ++c) {
    // DEL and the bytes from 0x80 up count as controls here, and the other sets inherit them
    // through this flag.
    const bool c0 = c < 0x20 || c > 0x7E;
    const bool fragment = c0 || c == ' ' || c == '"' || c == '<' || c == '>' || c == '`';
    const bool query = c0 || c == ' ' || c == '"' || c == '#' || c == '<' || c == '>';
    const bool special_query = query || c == '\'';
    const bool path = query || c == '?' || c == '^' || c == '`' || c == '{' || c == '}';
    const bool userinfo = path || c == '/' || c == ':' || c == ';' || c == '=' || c == '@' ||
                          (c >= '[' && c <= '^') || c == '|';
    // The percent sign first enters here, so encoding with an earlier set leaves an escape such as
    // %2F alone, while Component turns it into %252F.
    const bool component = userinfo || (c >= '$' && c <= '&') || c == '+' || c == ',';
    const bool form = component || c == '!' || (c >= '\'' && c <= ')') || c == '~';
    std::uint8_t v = 0;
    if (c0) v |= bit(PercentEncodeSet::C0Control);
    if (fragment) v |= bit(PercentEncodeSet::Fragment);
    if (query) v |= bit(PercentEncodeSet::Query);
    if (special_query) v |= bit(PercentEncodeSet::SpecialQuery);
    if (path) v |= bit(PercentEncodeSet::Path);
    if (userinfo) v |= bit(PercentEncodeSet::Userinfo);
    if (component) v |= bit(PercentEncodeSet::Component);
    if (form) v |= bit(PercentEncodeSet::FormUrlencoded);
    t[static_cast<std::size_t>(c)] = v;
  }
  return t;
}

constexpr std::array<std::uint8_t, 256> kSets = make_table();
// Table entries are eight bits wide; a bit number of 8 or more would be cut off by the cast in
// bit() and match nothing.
static_assert(static_cast<unsigned>(PercentEncodeSet::FormUrlencoded) < 8);

constexpr char kHex[] = "0123456789ABCDEF";

// Length of the well-formed UTF-8 sequence at s[i], or 0 when ill-formed
// (overlongs, surrogates and values above U+10FFFF included).
std::size_t utf8_sequence_length(std::string_view s, std::size_t i) {
  const auto b0 = static_cast<unsigned char>(s[i]);
  if (b0 < 0x80) return 1;
  // A sequence cut short by the end of the string fails this test, so it counts as ill-formed.
  auto cont = [&](std::size_t k, unsigned char lo = 0x80, unsigned char hi = 0xBF) {
    if (i + k >= s.size()) return false;
    const auto b = static_cast<unsigned char>(s[i + k]);
    return b >= lo && b <= hi;
  };
  if (b0 >= 0xC2 && b0 <= 0xDF) return cont(1) ? 2 : 0;
  if (b0 == 0xE0) return cont(1, 0xA0, 0xBF) && cont(2) ? 3 : 0;
  if ((b0 >= 0xE1 && b0 <= 0xEC) || b0 == 0xEE || b0 == 0xEF) return cont(1) && cont(2) ? 3 : 0;
  if (b0 == 0xED) return cont(1, 0x80, 0x9F) && cont(2) ? 3 : 0;
  if (b0 == 0xF0) return cont(1, 0x90, 0xBF) && cont(2) && cont(3) ? 4 : 0;
  if (b0 >= 0xF1 && b0 <= 0xF3) return cont(1) && cont(2) && cont(3) ? 4 : 0;
  if (b0 == 0xF4) return cont(1, 0x80, 0x8F) && cont(2) && cont(3) ? 4 : 0;
  return 0;
}

// Bytes of the maximal ill-formed subpart starting at s[i] (WHATWG Encoding:
// one U+FFFD per maximal subpart).
std::size_t ill_formed_length(std::string_view s, std::size_t i) {
  const auto b0 = static_cast<unsigned char>(s[i]);
  unsigned char lo = 0x80, hi = 0xBF;
  std::size_t need = 0;
  if (b0 >= 0xC2 && b0 <= 0xDF) need = 1;
  else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 2;
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 3;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    return 1;
  }
  // The lead byte is always consumed, and the narrowed bounds apply to the second byte only. E2 82
  // 41 gives 2 and leaves 41 to be read afresh; ED A0 80 gives 1, because A0 is above the 9F
  // limit.
  std::size_t k = 1;
  for (; k <= need && i + k < s.size(); ++k) {
    const auto b = static_cast<unsigned char>(s[i + k]);
    if (b < lo || b > hi) break;
    lo = 0x80;
    hi = 0xBF;
  }
  return k;
}

}  // namespace

bool in_encode_set(unsigned char c, PercentEncodeSet set) { return (kSets[c] & bit(set)) != 0; }

void append_percent_encoded(std::string& out, unsigned char c, PercentEncodeSet set) {
  if (kSets[c] & bit(set)) {
    const char esc[3] = {'%', kHex[c >> 4], kHex[c & 0xF]};
    out.append(esc, 3);
  } else {
    out.push_back(static_cast<char>(c));
  }
}

// The input must not view the output string, since appending can move its storage. With
// FormUrlencoded a literal plus becomes %2B, which keeps it distinct from the plus written for a
// space.
void append_percent_encoded(std::string& out, std::string_view in, PercentEncodeSet set,
                            bool space_as_plus) {
  for (char ch : in) {
    const auto c = static_cast<unsigned char>(ch);
    if (space_as_plus && c == ' ') {
      out.push_back('+');
    } else {
      append_percent_encoded(out, c, set);
    }
  }
}

bool is_well_formed_utf8(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    if (static_cast<unsigned char>(s[i]) < 0x80) {
      ++i;
      continue;
    }
    const std::size_t n = utf8_sequence_length(s, i);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

bool make_well_formed_utf8(std::string& s) {
  if (is_well_formed_utf8(s)) return false;
  std::string out;
  // One bad byte can become three, so the result may outgrow the input.
  out.reserve(s.size() + 8);
  for (std::size_t i = 0; i < s.size();) {
    const std::size_t n = utf8_sequence_length(s, i);
    if (n != 0) {
      out.append(s, i, n);
      i += n;
    } else {
      out.append("\xEF\xBF\xBD");
      // The length is at least 1, so the loop always advances.
      i += ill_formed_length(s, i);
    }
  }
  s = std::move(out);
  return true;
}

}  // namespace nilo::util::url_detail
