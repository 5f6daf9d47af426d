/*
 * Parses, prints and orders versions made of three numbers, optional pre-release identifiers and
 * optional build metadata. Parsing moves one Cursor from left to right: on success each helper
 * leaves it on the first character it did not take, and the first error ends the parse.
 * Identifiers stay text, so numeric ones are compared as digit strings of any length. Build
 * metadata takes part in the ordering too, after everything else.
 */
#include "util/semver.h"

#include <algorithm>
#include <cstdio>

namespace nilo::util {
namespace {

// Error texts, in one place.
constexpr std::string_view kEmpty = "empty string, expected a semver version";
constexpr std::string_view kMajor = "major version number";
constexpr std::string_view kMinor = "minor version number";
constexpr std::string_view kPatch = "patch version number";
constexpr std::string_view kPre = "pre-release identifier";
constexpr std::string_view kBuild = "build metadata";

// Bytes outside printable ASCII are shown in hex, so a newline reads '\x0A'. That form is six
// characters and a terminator, which fits the buffer.
std::string quoted_char(char c) {
  auto u = static_cast<unsigned char>(c);
  if (u >= 0x20 && u < 0x7f) return std::string("'") + c + "'";
  char buf[8];
  std::snprintf(buf, sizeof buf, "'\\x%02X'", u);
  return buf;
}

Unexpected<Error> end_of_input(std::string_view where) {
  return fail("unexpected end of input while parsing " + std::string(where));
}
Unexpected<Error> unexpected_in(char c, std::string_view where) {
  return fail("unexpected character " + quoted_char(c) + " while parsing " + std::string(where));
}
Unexpected<Error> unexpected_after(char c, std::string_view where) {
  return fail("unexpected character " + quoted_char(c) + " after " + std::string(where));
}
Unexpected<Error> leading_zero(std::string_view where) {
  return fail("invalid leading zero in " + std::string(where));
}
Unexpected<Error> too_large(std::string_view where) {
  return fail("value of " + std::string(where) + " exceeds 18446744073709551615");
}
Unexpected<Error> empty_segment(std::string_view where) {
  return fail("empty identifier segment in " + std::string(where));
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_ident_char(char c) {
  return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}
bool all_digits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), is_digit);
}

struct Cursor {
  std::string_view s;
  std::size_t i = 0;
  bool done() const { return i >= s.size(); }
  // There is no bounds check here, so callers test done() first.
  char peek() const { return s[i]; }
};

Result<std::uint64_t> parse_number(Cursor& c, std::string_view where) {
  if (c.done()) return end_of_input(where);
  if (!is_digit(c.peek())) return unexpected_in(c.peek(), where);
  std::size_t start = c.i;
  std::uint64_t value = 0;
  bool overflow = false;
  // The whole run of digits is read before it is judged, so a number that both starts with a zero
  // and overflows is reported for the zero.
  while (!c.done() && is_digit(c.peek())) {
    auto d = static_cast<std::uint64_t>(c.peek() - '0');
    // Tests value * 10 + d before computing it. With value 1844674407370955161, a next digit of 5
    // gives exactly the maximum and passes, while 6 lowers the limit to 1844674407370955160 and
    // sets the flag.
    if (value > (UINT64_MAX - d) / 10) overflow = true;
    value = value * 10 + d;
    ++c.i;
  }
  if (c.i - start > 1 && c.s[start] == '0') return leading_zero(where);
  if (overflow) return too_large(where);
  return value;
}

// Reads dot-separated identifiers up to `stop` (or the end).
Result<std::vector<std::string>> parse_identifiers(Cursor& c, std::string_view where, bool numeric_no_leading_zero,
                                                   char stop) {
  std::vector<std::string> ids;
  while (true) {
    std::size_t start = c.i;
    while (!c.done() && c.peek() != '.' && c.peek() != stop) {
      if (!is_ident_char(c.peek())) return unexpected_in(c.peek(), where);
      ++c.i;
    }
    std::string_view id = c.s.substr(start, c.i - start);
    // Catches "a..b", a trailing dot as in "a.", and a list with nothing in it, as in "1.2.3-".
    if (id.empty()) return empty_segment(where);
    // A pre-release refuses "01" but takes "0" and "0a"; build metadata passes false and keeps
    // "01" as written.
    if (numeric_no_leading_zero && all_digits(id) && id.size() > 1 && id[0] == '0') return leading_zero(where);
    ids.emplace_back(id);
    // The stop character stays unread, so the caller can branch on it.
    if (c.done() || c.peek() == stop) return ids;
    ++c.i;  // the '.'
  }
}

// Orders by byte value, so "Beta" comes before "alpha".
std::strong_ordering compare_text(std::string_view a, std::string_view b) {
  int r = a.compare(b);
  return r < 0 ? std::strong_ordering::less : r > 0 ? std::strong_ordering::greater : std::strong_ordering::equal;
}

// A string of zeros becomes empty, which makes "0" and "000" equal in compare_decimal().
std::string_view strip_zeros(std::string_view s) {
  std::size_t k = s.find_first_not_of('0');
  return k == std::string_view::npos ? std::string_view{} : s.substr(k);
}

// Identifier lists compared one by one; `numeric` orders two numeric identifiers.
template <class NumericOrder>
std::strong_ordering compare_ids(const std::vector<std::string>& a, const std::vector<std::string>& b,
                                 NumericOrder numeric) {
  std::size_t n = std::min(a.size(), b.size());
  for (std::size_t k = 0; k < n; ++k) {
    bool an = all_digits(a[k]), bn = all_digits(b[k]);
    std::strong_ordering r = std::strong_ordering::equal;
    // A numeric identifier ranks below one with letters or hyphens, so 1 comes before "alpha"
    // whatever its size.
    if (an && bn) r = numeric(a[k], b[k]);
    else if (an) r = std::strong_ordering::less;
    else if (bn) r = std::strong_ordering::greater;
    else r = compare_text(a[k], b[k]);
    if (r != 0) return r;
  }
  // When the shared positions tie, the longer list is greater: "alpha" comes before "alpha.1".
  return a.size() <=> b.size();
}

}  // namespace

// Drops every leading 'v', so "vv1.2.3" gives "1.2.3" and "v" gives an empty view, which
// Version::parse() rejects. The result points into the caller's text.
std::string_view without_v_prefix(std::string_view text) {
  while (!text.empty() && text.front() == 'v') text.remove_prefix(1);
  return text;
}

std::strong_ordering compare_decimal(std::string_view a, std::string_view b) {
  std::string_view x = strip_zeros(a), y = strip_zeros(b);
  // Without leading zeros, more digits means a larger number, so "10" beats "9" with no conversion
  // that could overflow. At equal length, text order is numeric order.
  if (x.size() != y.size()) return x.size() <=> y.size();
  return compare_text(x, y);
}

Result<Version> Version::parse(std::string_view text) {
  if (text.empty()) return fail(std::string(kEmpty));
  Cursor c{text};
  Version v;

  auto major = parse_number(c, kMajor);
  // The error is wrapped again because the number's Result and the returned Result hold different
  // value types.
  if (!major) return Unexpected{major.error()};
  v.major = *major;
  if (c.done()) return end_of_input(kMajor);
  if (c.peek() != '.') return unexpected_after(c.peek(), kMajor);
  ++c.i;

  auto minor = parse_number(c, kMinor);
  if (!minor) return Unexpected{minor.error()};
  v.minor = *minor;
  if (c.done()) return end_of_input(kMinor);
  if (c.peek() != '.') return unexpected_after(c.peek(), kMinor);
  ++c.i;

  auto patch = parse_number(c, kPatch);
  if (!patch) return Unexpected{patch.error()};
  v.patch = *patch;
  if (c.done()) return v;

  if (c.peek() == '-') {
    ++c.i;
    // A '-' inside the list is an ordinary character, so "1.2.3-a-b" has the single identifier
    // "a-b"; only '+' ends the list early.
    auto pre = parse_identifiers(c, kPre, true, '+');
    if (!pre) return Unexpected{pre.error()};
    v.pre = std::move(*pre);
    if (c.done()) return v;
  }
  if (c.peek() == '+') {
    ++c.i;
    // '+' has no meaning inside build metadata, so it stops nothing here and is
    // reported as an unexpected character.
    auto build = parse_identifiers(c, kBuild, false, '\0');
    if (!build) return Unexpected{build.error()};
    v.build = std::move(*build);
    if (c.done()) return v;
    // Reached only when a NUL character inside the text stopped the list.
    return unexpected_in(c.peek(), kBuild);
  }
  return unexpected_after(c.peek(), v.pre.empty() ? kPatch : kPre);
}

std::string Version::to_string() const {
  std::string out = std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
  // An empty list writes nothing, not even its lead character, so a plain version prints as
  // "1.2.3".
  auto join = [&out](char lead, const std::vector<std::string>& ids) {
    if (ids.empty()) return;
    out += lead;
    for (std::size_t k = 0; k < ids.size(); ++k) {
      if (k) out += '.';
      out += ids[k];
    }
  };
  join('-', pre);
  join('+', build);
  return out;
}

std::strong_ordering compare(const Version& a, const Version& b) {
  if (auto r = a.major <=> b.major; r != 0) return r;
  if (auto r = a.minor <=> b.minor; r != 0) return r;
  if (auto r = a.patch <=> b.patch; r != 0) return r;

  // A pre-release comes before its release: 1.0.0-alpha is less than 1.0.0. The list comparison
  // alone would say the opposite, since the empty list is the shorter one.
  if (a.pre.empty() != b.pre.empty()) return a.pre.empty() ? std::strong_ordering::greater : std::strong_ordering::less;
  if (auto r = compare_ids(a.pre, b.pre, compare_decimal); r != 0) return r;

  // Build numbers may carry leading zeros, so length breaks a numeric tie: "1" comes before "01".
  // Different metadata therefore never compares equal, and having none ranks lowest.
  return compare_ids(a.build, b.build, [](std::string_view x, std::string_view y) {
    if (auto r = compare_decimal(x, y); r != 0) return r;
    return x.size() <=> y.size();
  });
}

}  // namespace nilo::util
