// Host parsing: domains (UTS #46 through ICU), IPv4, IPv6 and opaque hosts.

#include <unicode/uidna.h>

#include <array>
#include <cstdint>
#include <limits>

#include "util/url_internal.h"

namespace nilo::util {

namespace {

using url_detail::append_percent_encoded;

// Turns the host part of a URL into its serialized form, or an error. parse_host picks the route:
// brackets lead to the IPv6 parser, an opaque host is only checked and percent-encoded, and
// anything else is percent-decoded and converted to an ASCII domain. That domain is then tested
// for a numeric last label, which commits it to the IPv4 parser. Addresses are parsed to numbers
// and printed again, so different spellings of one address end up as the same string. The only
// shared state is the ICU handle, opened on first use.
bool is_digit(unsigned char c) { return c >= '0' && c <= '9'; }
bool is_hex(unsigned char c) {
  return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
// Valid only for bytes that pass is_hex. Setting bit 0x20 folds upper case to lower: 'F' becomes
// 'f', and 'f' - 'a' + 10 is 15.
unsigned hex_value(unsigned char c) {
  if (is_digit(c)) return c - '0';
  return (c | 0x20) - 'a' + 10;
}
char to_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }

// The percent sign is missing here because opaque hosts may keep their escapes; the domain check
// below adds it.
bool is_forbidden_host_code_point(unsigned char c) {
  switch (c) {
    case 0x00: case '\t': case '\n': case '\r': case ' ': case '#': case '/': case ':':
    case '<': case '>': case '?': case '@': case '[': case '\\': case ']': case '^': case '|':
      return true;
    default:
      return false;
  }
}

bool is_forbidden_domain_code_point(unsigned char c) {
  return is_forbidden_host_code_point(c) || c <= 0x1F || c == '%' || c == 0x7F;
}

// --- IPv4 -------------------------------------------------------------------

// Any value past this is out of range for every caller; saturating here keeps
// arbitrarily long digit strings from overflowing.
constexpr std::uint64_t kIpv4Saturate = std::uint64_t{1} << 40;

// The IPv4 number parser. Returns nullopt on failure.
std::optional<std::uint64_t> parse_ipv4_number(std::string_view in) {
  if (in.empty()) return std::nullopt;
  unsigned radix = 10;
  // A bare "0x" leaves no digits, so the loop is skipped and the value is 0. A lone "0" is too
  // short for either prefix and is read as decimal.
  if (in.size() >= 2 && in[0] == '0' && (in[1] == 'x' || in[1] == 'X')) {
    in.remove_prefix(2);
    radix = 16;
  } else if (in.size() >= 2 && in[0] == '0') {
    in.remove_prefix(1);
    radix = 8;
  }
  std::uint64_t value = 0;
  for (char ch : in) {
    const auto c = static_cast<unsigned char>(ch);
    unsigned d;
    if (radix == 16) {
      if (!is_hex(c)) return std::nullopt;
      d = hex_value(c);
    } else {
      if (!is_digit(c)) return std::nullopt;
      d = c - '0';
      // Rejects 8 and 9 in octal: "010" is 8, but "09" fails.
      if (d >= radix) return std::nullopt;
    }
    value = value * radix + d;
    // The value is at most 2^40 before each step, so multiplying by 16 and adding a digit cannot
    // overflow 64 bits. The clamped value still exceeds every limit in parse_ipv4.
    if (value > kIpv4Saturate) value = kIpv4Saturate;
  }
  return value;
}

// Looks only at the last label. A true result means the host must parse as IPv4 or be refused; it
// can no longer be a domain.
bool ends_in_a_number(std::string_view in) {
  if (!in.empty() && in.back() == '.') {
    // A single empty part ("") does not end in a number; "x." looks at "x".
    in.remove_suffix(1);
    if (in.empty()) return false;
  } else if (in.empty()) {
    return false;
  }
  const auto dot = in.rfind('.');
  const std::string_view last = dot == std::string_view::npos ? in : in.substr(dot + 1);
  if (!last.empty()) {
    bool digits = true;
    for (char c : last) digits = digits && is_digit(static_cast<unsigned char>(c));
    // Digits alone are enough, even where the number parser would fail: "09" counts as a number
    // here, so a host ending in it becomes an IPv4 error.
    if (digits) return true;
  }
  return parse_ipv4_number(last).has_value();
}

std::optional<std::uint32_t> parse_ipv4(std::string_view in) {
  std::array<std::string_view, 4> parts;
  std::size_t count = 0;
  if (!in.empty() && in.back() == '.') in.remove_suffix(1);  // one trailing empty part is dropped
  std::size_t start = 0;
  while (true) {
    const auto dot = in.find('.', start);
    // Checked before the store, so a fifth part fails instead of running past the array.
    if (count == 4) return std::nullopt;
    parts[count++] = in.substr(start, dot == std::string_view::npos ? dot : dot - start);
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  std::array<std::uint64_t, 4> numbers{};
  for (std::size_t i = 0; i < count; ++i) {
    auto n = parse_ipv4_number(parts[i]);
    if (!n) return std::nullopt;
    numbers[i] = *n;
  }
  for (std::size_t i = 0; i + 1 < count; ++i) {
    if (numbers[i] > 255) return std::nullopt;
  }
  // The last part fills all the bytes the earlier parts leave over. With two parts the limit is
  // 2^24, so "127.1" is 127 shifted left by 24 plus 1, which prints as 127.0.0.1.
  const std::uint64_t limit = std::uint64_t{1} << (8 * (5 - count));
  if (numbers[count - 1] >= limit) return std::nullopt;
  std::uint64_t ipv4 = numbers[count - 1];
  for (std::size_t i = 0; i + 1 < count; ++i) ipv4 += numbers[i] << (8 * (3 - i));
  return static_cast<std::uint32_t>(ipv4);
}

std::string serialize_ipv4(std::uint32_t a) {
  std::string out;
  for (int i = 3; i >= 0; --i) {
    out += std::to_string((a >> (8 * i)) & 0xFF);
    if (i) out += '.';
  }
  return out;
}

// --- IPv6 -------------------------------------------------------------------

using Ipv6 = std::array<std::uint16_t, 8>;

// Pieces are stored from the front as they are read. A "::" takes up one piece and records the
// index after it in compress; the pieces that follow are moved to the end once the input is used
// up.
std::optional<Ipv6> parse_ipv6(std::string_view in) {
  Ipv6 address{};
  int piece = 0;
  int compress = -1;
  std::size_t p = 0;
  const std::size_t n = in.size();
  auto at = [&](std::size_t i) -> int {
    return i < n ? static_cast<unsigned char>(in[i]) : -1;
  };
  if (at(p) == ':') {
    if (at(p + 1) != ':') return std::nullopt;
    p += 2;
    compress = ++piece;
  }
  while (at(p) != -1) {
    // Stops a ninth piece before it can be written past the array.
    if (piece == 8) return std::nullopt;
    if (at(p) == ':') {
      if (compress != -1) return std::nullopt;
      ++p;
      compress = ++piece;
      continue;
    }
    unsigned value = 0;
    int length = 0;
    while (length < 4 && at(p) != -1 && is_hex(static_cast<unsigned char>(at(p)))) {
      value = value * 16 + hex_value(static_cast<unsigned char>(at(p)));
      ++p;
      ++length;
    }
    // The digits just read as hex belong to a dotted IPv4 tail, so the pointer goes back over them
    // and they are read again as decimal. The tail fills two pieces, which is why at most six may
    // precede it.
    if (at(p) == '.') {
      if (length == 0) return std::nullopt;
      p -= static_cast<std::size_t>(length);
      if (piece > 6) return std::nullopt;
      int numbers_seen = 0;
      while (at(p) != -1) {
        int ipv4_piece = -1;
        if (numbers_seen > 0) {
          if (at(p) == '.' && numbers_seen < 4) {
            ++p;
          } else {
            return std::nullopt;
          }
        }
        if (at(p) == -1 || !is_digit(static_cast<unsigned char>(at(p)))) return std::nullopt;
        while (at(p) != -1 && is_digit(static_cast<unsigned char>(at(p)))) {
          const int number = at(p) - '0';
          if (ipv4_piece == -1) {
            ipv4_piece = number;
          } else if (ipv4_piece == 0) {
            return std::nullopt;
          } else {
            ipv4_piece = ipv4_piece * 10 + number;
          }
          if (ipv4_piece > 255) return std::nullopt;
          ++p;
        }
        // Two decimal numbers share a piece: 192 then 168 gives 192 * 256 + 168, or 0xC0A8.
        address[piece] = static_cast<std::uint16_t>(address[piece] * 0x100 + ipv4_piece);
        ++numbers_seen;
        if (numbers_seen == 2 || numbers_seen == 4) ++piece;
      }
      if (numbers_seen != 4) return std::nullopt;
      break;
    } else if (at(p) == ':') {
      ++p;
      // A single colon must be followed by something: "1:" fails, while in "1::" the second colon
      // is taken by the compression branch above.
      if (at(p) == -1) return std::nullopt;
    } else if (at(p) != -1) {
      return std::nullopt;
    }
    address[piece] = static_cast<std::uint16_t>(value);
    ++piece;
  }
  // Moves the pieces after the gap to the end, last one first, swapping zeros into their places.
  // For "::1" compress is 1 and piece is 2, so one swap takes address[1] to address[7].
  if (compress != -1) {
    int swaps = piece - compress;
    piece = 7;
    while (piece != 0 && swaps > 0) {
      std::swap(address[piece], address[compress + swaps - 1]);
      --piece;
      --swaps;
    }
  } else if (piece != 8) {
    return std::nullopt;
  }
  return address;
}

std::string serialize_ipv6(const Ipv6& a) {
  // Compress the first longest run of two or more zero pieces.
  int compress = -1, best = 1;
  for (int i = 0; i < 8;) {
    if (a[i] != 0) {
      ++i;
      continue;
    }
    int j = i;
    while (j < 8 && a[j] == 0) ++j;
    // Starting best at 1 leaves a single zero piece uncompressed, and the strict comparison keeps
    // the first of two equal runs.
    if (j - i > best) {
      best = j - i;
      compress = i;
    }
    i = j;
  }
  static constexpr char kLowerHex[] = "0123456789abcdef";
  std::string out = "[";
  bool ignore0 = false;
  for (int i = 0; i < 8; ++i) {
    if (ignore0 && a[i] == 0) continue;
    ignore0 = false;
    if (compress == i) {
      // After an earlier piece its own colon is already written, so one more completes the "::".
      out += i == 0 ? "::" : ":";
      ignore0 = true;
      continue;
    }
    char buf[4];
    int len = 0;
    unsigned v = a[i];
    // Running the body at least once prints a zero piece as "0". Digits come out lowest first and
    // are reversed below.
    do {
      buf[len++] = kLowerHex[v & 0xF];
      v >>= 4;
    } while (v);
    while (len) out += buf[--len];
    if (i != 7) out += ':';
  }
  out += ']';
  return out;
}

// --- opaque hosts and domains -------------------------------------------------

Result<std::string, UrlError> parse_opaque_host(std::string_view in) {
  for (char c : in) {
    if (is_forbidden_host_code_point(static_cast<unsigned char>(c)))
      return Unexpected{UrlError::InvalidDomainCharacter};
  }
  std::string out;
  out.reserve(in.size());
  // Only control and non-ASCII bytes change here; a space was already refused above.
  append_percent_encoded(out, in, PercentEncodeSet::C0Control);
  return out;
}

const UIDNA* uts46() {
  // Immutable once opened, so one instance serves every thread.
  static const UIDNA* const idna = [] {
    UErrorCode err = U_ZERO_ERROR;
    UIDNA* p = uidna_openUTS46(UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ |
                                   UIDNA_NONTRANSITIONAL_TO_ASCII |
                                   UIDNA_NONTRANSITIONAL_TO_UNICODE,
                               &err);
    // A failed open is cached as null for the life of the process, and each later non-ASCII domain
    // then fails in icu_to_ascii.
    return U_SUCCESS(err) ? p : nullptr;
  }();
  return idna;
}

// ICU always verifies hyphens and DNS lengths; the URL Standard runs UTS #46
// with CheckHyphens and VerifyDnsLength off, so those findings do not count.
constexpr std::uint32_t kIgnoredIdnaErrors =
    UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG | UIDNA_ERROR_DOMAIN_NAME_TOO_LONG |
    UIDNA_ERROR_LEADING_HYPHEN | UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4;

std::optional<std::string> icu_to_ascii(std::string_view domain) {
  const UIDNA* idna = uts46();
  // The size cap keeps the casts to int32_t below in range.
  if (!idna || domain.size() > static_cast<std::size_t>(std::numeric_limits<int32_t>::max() / 4))
    return std::nullopt;
  std::string out(domain.size() + 64, '\0');
  for (int attempt = 0; attempt < 2; ++attempt) {
    UErrorCode err = U_ZERO_ERROR;
    UIDNAInfo info = UIDNA_INFO_INITIALIZER;
    const int32_t len =
        uidna_nameToASCII_UTF8(idna, domain.data(), static_cast<int32_t>(domain.size()), out.data(),
                               static_cast<int32_t>(out.size()), &info, &err);
    // On overflow ICU reports the length it needs, so the second attempt gets a buffer of that
    // size. A second overflow is treated as a failure.
    if (err == U_BUFFER_OVERFLOW_ERROR && attempt == 0) {
      out.assign(static_cast<std::size_t>(len) + 1, '\0');
      continue;
    }
    if (U_FAILURE(err)) return std::nullopt;
    // IDNA findings arrive in info.errors, separately from err, so both have to be checked.
    if (static_cast<std::uint32_t>(info.errors) & ~kIgnoredIdnaErrors) return std::nullopt;
    out.resize(static_cast<std::size_t>(len));
    return out;
  }
  return std::nullopt;
}

bool is_ascii(std::string_view s) {
  for (char c : s) {
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

}  // namespace

Result<std::string, UrlError> domain_to_ascii(std::string_view domain) {
  std::string result;
  if (is_ascii(domain)) {
    // The standard lower-cases an all-ASCII domain whatever UTS #46 says of it:
    // sites with malformed "xn--" labels must keep working. Where UTS #46
    // accepts such a domain its answer is this same lower-casing.
    result.resize(domain.size());
    for (std::size_t i = 0; i < domain.size(); ++i) result[i] = to_lower(domain[i]);
  } else {
    std::string input(domain);
    // Percent-decoding can produce bytes that are not UTF-8, such as those from "%FF"; they become
    // U+FFFD before ICU sees them.
    url_detail::make_well_formed_utf8(input);
    auto ascii = icu_to_ascii(input);
    if (!ascii) return Unexpected{UrlError::IdnaError};
    result = std::move(*ascii);
  }
  // Mapping can remove every character, as with a lone soft hyphen, and the empty-label error is
  // masked out, so emptiness is tested here.
  if (result.empty()) return Unexpected{UrlError::IdnaError};
  // Checked on the result because mapping can create forbidden characters: a fullwidth solidus
  // turns into "/".
  for (char c : result) {
    if (is_forbidden_domain_code_point(static_cast<unsigned char>(c)))
      return Unexpected{UrlError::InvalidDomainCharacter};
  }
  return result;
}

namespace url_detail {

Result<std::string, UrlError> parse_host(std::string_view input, bool is_opaque) {
  if (!input.empty() && input.front() == '[') {
    if (input.size() < 2 || input.back() != ']') return Unexpected{UrlError::InvalidIpv6Address};
    auto v6 = parse_ipv6(input.substr(1, input.size() - 2));
    if (!v6) return Unexpected{UrlError::InvalidIpv6Address};
    return serialize_ipv6(*v6);
  }
  if (is_opaque) return parse_opaque_host(input);
  // Special hosts are never empty here; the parser reports that first.
  if (input.empty()) return Unexpected{UrlError::EmptyHost};
  auto ascii = domain_to_ascii(percent_decode(input));
  if (!ascii.ok()) return ascii;
  // Tested after decoding and mapping, so digits written as escapes or in fullwidth form are
  // recognized too.
  if (ends_in_a_number(*ascii)) {
    auto v4 = parse_ipv4(*ascii);
    if (!v4) return Unexpected{UrlError::InvalidIpv4Address};
    return serialize_ipv4(*v4);
  }
  return ascii;
}

}  // namespace url_detail

}  // namespace nilo::util
