// Url value, serialization, origins, form encoding and the URL-pattern
// canonicalisers. The parser itself lives in url_parser.cpp, hosts in url_host.cpp.

#include "util/url.h"

#include <charconv>
#include <limits>

#include "util/url_internal.h"

namespace nilo::util {

using url_detail::kAbsent;
using url_detail::ParseState;
using url_detail::UrlRecord;

namespace {

bool is_hex(unsigned char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
// Valid only for characters that is_hex accepts. Setting bit 0x20 lower-cases a letter: 'F' (0x46)
// becomes 'f' (0x66), and 0x66 - 0x61 + 10 is 15.
unsigned hex_value(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  return (c | 0x20) - 'a' + 10;
}

void append_number(std::string& out, unsigned v) {
  // A 32-bit unsigned has at most 10 digits, so to_chars has room and its error code can be
  // dropped.
  char buf[12];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
  (void)ec;
  out.append(buf, end);
}

// The URL the URL Pattern Standard calls "a dummy URL": https://dummy.invalid/.
UrlRecord dummy_record() {
  UrlRecord rec;
  rec.set_scheme("https");
  rec.host = "dummy.invalid";
  rec.has_host = true;
  rec.path = "/";
  return rec;
}

}  // namespace

// --- names ------------------------------------------------------------------------

std::string_view url_error_name(UrlError e) {
  switch (e) {
    case UrlError::EmptyHost: return "EmptyHost";
    case UrlError::IdnaError: return "IdnaError";
    case UrlError::InvalidPort: return "InvalidPort";
    case UrlError::InvalidIpv4Address: return "InvalidIpv4Address";
    case UrlError::InvalidIpv6Address: return "InvalidIpv6Address";
    case UrlError::InvalidDomainCharacter: return "InvalidDomainCharacter";
    case UrlError::RelativeUrlWithoutBase: return "RelativeUrlWithoutBase";
    case UrlError::RelativeUrlWithCannotBeABaseBase: return "RelativeUrlWithCannotBeABaseBase";
    case UrlError::Overflow: return "Overflow";
  }
  // Reached by a value outside the enumerators, such as one made by a cast. A new enumerator needs
  // its own case above or it ends up here too.
  return "UnknownUrlError";
}

// Compares exact lower-case text, so "HTTP" gets no port. "file" has none either, although
// is_special accepts it.
std::optional<std::uint16_t> default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "ftp") return 21;
  return std::nullopt;
}

// --- record <-> Url -------------------------------------------------------------------

Result<Url, UrlError> UrlBuilder::build(const UrlRecord& rec) {
  // Parts are appended in layout order and each offset is taken as the text reaches that spot, so
  // the appends and the offsets have to change together. The accessors and record rely on the same
  // layout.
  Url u;
  std::string& h = u.href_;
  // The 16 covers the separators: with a host these are at most ':', "//", ':', '@', ':' plus five
  // port digits, '?' and '#', 13 characters in all.
  h.reserve(rec.scheme.size() + rec.username.size() + rec.password.size() + rec.host.size() +
            rec.path.size() + (rec.query ? rec.query->size() : 0) +
            (rec.fragment ? rec.fragment->size() : 0) + 16);
  h.append(rec.scheme);
  u.scheme_end_ = static_cast<std::uint32_t>(h.size());
  h.push_back(':');
  if (rec.has_host) {
    h.append("//");
    if (rec.includes_credentials()) {
      h.append(rec.username);
      u.username_end_ = static_cast<std::uint32_t>(h.size());
      if (!rec.password.empty()) {
        h.push_back(':');
        h.append(rec.password);
      }
      h.push_back('@');
    } else {
      u.username_end_ = static_cast<std::uint32_t>(h.size());
    }
    u.host_start_ = static_cast<std::uint32_t>(h.size());
    h.append(rec.host);
    u.host_end_ = static_cast<std::uint32_t>(h.size());
    if (rec.port) {
      h.push_back(':');
      append_number(h, *rec.port);
    }
  } else {
    u.username_end_ = u.host_start_ = u.host_end_ = static_cast<std::uint32_t>(h.size());
    // Keeps a path starting with "//" from reading back as a host.
    if (!rec.opaque_path && rec.path.starts_with("//")) h.append("/.");
  }
  // Taken after any "/.", so pathname() and record return the path without it and build adds it
  // again when needed. Scheme "a" with path "//p" is written "a:/.//p", and pathname() gives
  // "//p".
  u.pathname_start_ = static_cast<std::uint32_t>(h.size());
  h.append(rec.path);
  u.search_start_ = kAbsent;
  if (rec.query) {
    u.search_start_ = static_cast<std::uint32_t>(h.size());
    h.push_back('?');
    h.append(*rec.query);
  }
  u.hash_start_ = kAbsent;
  if (rec.fragment) {
    u.hash_start_ = static_cast<std::uint32_t>(h.size());
    h.push_back('#');
    h.append(*rec.fragment);
  }
  // The offsets above were narrowed to 32 bits before this check; a wrapped one does not get out,
  // because the whole Url is dropped here. Using >= also keeps a real offset from equalling
  // kAbsent.
  if (h.size() >= kAbsent) return Unexpected{UrlError::Overflow};
  u.port_ = rec.port;
  u.has_host_ = rec.has_host;
  u.opaque_path_ = rec.opaque_path;
  return u;
}

// The inverse of build, used to hand a base URL to the parser. Query and fragment come from
// query() and fragment() rather than search() and hash(), because only the former keep an empty
// part distinct from an absent one.
UrlRecord UrlBuilder::record(const Url& u) {
  UrlRecord rec;
  rec.set_scheme(u.scheme());
  rec.has_host = u.has_host_;
  if (u.has_host_) {
    rec.username = u.username();
    rec.password = u.password();
    rec.host = u.hostname();
  }
  rec.port = u.port_;
  rec.path = u.pathname();
  rec.opaque_path = u.opaque_path_;
  rec.query = u.query();
  rec.fragment = u.fragment();
  return rec;
}

// --- Url ----------------------------------------------------------------------------

Result<Url, UrlError> Url::parse(std::string_view input, const Url* base) {
  UrlRecord rec;
  if (base) {
    const UrlRecord base_rec = UrlBuilder::record(*base);
    if (auto err = url_detail::basic_parse(input, &base_rec, rec, std::nullopt)) return Unexpected{*err};
  } else {
    if (auto err = url_detail::basic_parse(input, nullptr, rec, std::nullopt)) return Unexpected{*err};
  }
  return UrlBuilder::build(rec);
}

Result<Url, UrlError> Url::parse(std::string_view input, std::string_view base) {
  // The base is parsed first, and its error is returned even when input is an absolute URL that
  // would not need a base.
  auto b = parse(base);
  if (!b.ok()) return Unexpected{b.error()};
  return parse(input, &b.value());
}

std::string Url::protocol() const { return href_.substr(0, scheme_end_ + 1); }

// The view points into href_, so it must not be kept longer than this Url or taken from a
// temporary and stored.
std::string_view Url::scheme() const { return std::string_view(href_).substr(0, scheme_end_); }

std::string Url::username() const {
  if (!has_host_) return {};
  const std::uint32_t start = scheme_end_ + 3;
  return href_.substr(start, username_end_ - start);
}

std::string Url::password() const {
  // Credentials end in '@' right before the host; a password follows a ':'.
  if (!has_host_ || host_start_ <= scheme_end_ + 3 || username_end_ + 1 >= host_start_) return {};
  return href_.substr(username_end_ + 1, host_start_ - 1 - (username_end_ + 1));
}

std::string Url::host() const {
  if (!has_host_) return {};
  // "/." is written only without a host, so here the path follows the port directly and the range
  // is host plus port.
  return href_.substr(host_start_, pathname_start_ - host_start_);
}

std::string Url::hostname() const {
  if (!has_host_) return {};
  return href_.substr(host_start_, host_end_ - host_start_);
}

std::string Url::port() const {
  std::string out;
  if (port_) append_number(out, *port_);
  return out;
}

std::string Url::pathname() const {
  // The query precedes the fragment in href_, so '?' is the nearer end when both exist.
  const std::uint32_t end = search_start_ != kAbsent ? search_start_
                            : hash_start_ != kAbsent ? hash_start_
                                                     : static_cast<std::uint32_t>(href_.size());
  return href_.substr(pathname_start_, end - pathname_start_);
}

std::string Url::search() const {
  if (search_start_ == kAbsent) return {};
  const std::uint32_t end = hash_start_ != kAbsent ? hash_start_ : static_cast<std::uint32_t>(href_.size());
  // A lone '?' gives "", the same as no query at all; query() tells them apart as an empty string
  // and nullopt. hash() and fragment() differ in the same way.
  if (end - search_start_ <= 1) return {};
  return href_.substr(search_start_, end - search_start_);
}

std::string Url::hash() const {
  if (hash_start_ == kAbsent || href_.size() - hash_start_ <= 1) return {};
  return href_.substr(hash_start_);
}

bool Url::has_host() const { return has_host_; }
std::optional<std::uint16_t> Url::port_number() const { return port_; }

bool Url::same_origin(const Url& other) const {
  return has_host() && other.has_host() && scheme() == other.scheme() && hostname() == other.hostname() &&
         port_number() == other.port_number();
}

bool Url::same_host(const Url& other) const {
  // The flags must match too, because an empty host and no host both read as "" from hostname().
  return has_host() == other.has_host() && hostname() == other.hostname();
}
bool Url::has_opaque_path() const { return opaque_path_; }

std::optional<std::string> Url::query() const {
  if (search_start_ == kAbsent) return std::nullopt;
  const std::uint32_t end = hash_start_ != kAbsent ? hash_start_ : static_cast<std::uint32_t>(href_.size());
  return href_.substr(search_start_ + 1, end - search_start_ - 1);
}

std::optional<std::string> Url::fragment() const {
  if (hash_start_ == kAbsent) return std::nullopt;
  return href_.substr(hash_start_ + 1);
}

bool Url::is_special() const {
  const std::string_view s = scheme();
  return s == "http" || s == "https" || s == "ws" || s == "wss" || s == "ftp" || s == "file";
}

std::string Url::origin() const {
  const std::string_view s = scheme();
  if (s == "blob") {
    // A blob URL's origin is that of the http(s) URL it was made under.
    auto inner = Url::parse(pathname());
    // The inner scheme is http or https, not blob, so the recursion goes one level deep.
    if (inner.ok() && (inner->scheme() == "http" || inner->scheme() == "https")) return inner->origin();
    return "null";
  }
  if (s == "http" || s == "https" || s == "ws" || s == "wss" || s == "ftp") {
    std::string out(s);
    out.append("://");
    // Starting at the host leaves out credentials; ending at the path keeps a port that is set.
    out.append(href_, host_start_, pathname_start_ - host_start_);
    return out;
  }
  // file: and every other scheme have an opaque origin.
  return "null";
}

// --- percent-encoding and forms ------------------------------------------------------

std::string percent_encode(std::string_view input, PercentEncodeSet set) {
  std::string out;
  out.reserve(input.size());
  url_detail::append_percent_encoded(out, input, set);
  return out;
}

std::string percent_decode(std::string_view input) {
  std::string out;
  out.reserve(input.size());
  for (std::size_t i = 0; i < input.size(); ++i) {
    const auto c = static_cast<unsigned char>(input[i]);
    // An escape needs two more characters: "%41" has size 3 and passes with i + 2 = 2, while "%4"
    // is copied unchanged. On failure only the '%' is copied and the next character is examined
    // afresh, so "%%41" gives "%A".
    if (c == '%' && i + 2 < input.size() && is_hex(static_cast<unsigned char>(input[i + 1])) &&
        is_hex(static_cast<unsigned char>(input[i + 2]))) {
      out.push_back(static_cast<char>(hex_value(static_cast<unsigned char>(input[i + 1])) * 16 +
                                      hex_value(static_cast<unsigned char>(input[i + 2]))));
      // Skips the digits just used. Decoded bytes are not scanned again: "%2541" becomes "%41",
      // not "A".
      i += 2;
    } else {
      out.push_back(static_cast<char>(c));
    }
  }
  return out;
}

std::string form_urlencode(const std::vector<std::pair<std::string, std::string>>& pairs) {
  std::string out;
  for (std::size_t i = 0; i < pairs.size(); ++i) {
    const auto& [name, value] = pairs[i];
    if (i) out.push_back('&');
    url_detail::append_percent_encoded(out, name, PercentEncodeSet::FormUrlencoded, true);
    out.push_back('=');
    url_detail::append_percent_encoded(out, value, PercentEncodeSet::FormUrlencoded, true);
  }
  return out;
}

std::vector<std::pair<std::string, std::string>> form_urldecode(std::string_view input) {
  std::vector<std::pair<std::string, std::string>> out;
  auto decode = [](std::string_view s) {
    std::string plus(s);
    // '+' has to become a space before escapes are decoded, so that an escaped plus survives:
    // "a+b%2Bc" gives "a b+c".
    for (char& c : plus) {
      if (c == '+') c = ' ';
    }
    std::string bytes = percent_decode(plus);
    // Runs after decoding, since escapes such as "%FF" can produce bytes that are not UTF-8.
    url_detail::make_well_formed_utf8(bytes);
    return bytes;
  };
  std::size_t start = 0;
  // start may equal size(), where substr is still valid and gives an empty piece. When no '&' is
  // left, amp becomes size(), start moves to size() + 1 and the loop ends. Empty pieces are
  // skipped, so "a&&b" gives two pairs.
  while (start <= input.size()) {
    auto amp = input.find('&', start);
    if (amp == std::string_view::npos) amp = input.size();
    const std::string_view seq = input.substr(start, amp - start);
    if (!seq.empty()) {
      // Only the first '=' splits: "a=b=c" gives "a" and "b=c". Splitting before decoding keeps an
      // escaped '=' or '&' as data.
      const auto eq = seq.find('=');
      if (eq == std::string_view::npos) {
        out.emplace_back(decode(seq), std::string());
      } else {
        out.emplace_back(decode(seq.substr(0, eq)), decode(seq.substr(eq + 1)));
      }
    }
    start = amp + 1;
  }
  return out;
}

// --- URL-pattern canonicalisers ------------------------------------------------------------

namespace canonicalize {

Result<std::string, UrlError> protocol(std::string_view value) {
  if (value.empty()) return std::string();
  std::string input(value);
  input.append("://dummy.invalid/");
  auto url = Url::parse(input);
  if (!url.ok()) return Unexpected{url.error()};
  // Copies the scheme, because the view points into url, which ends with this function.
  return std::string(url->scheme());
}

Result<std::string, UrlError> username(std::string_view value) {
  return percent_encode(value, PercentEncodeSet::Userinfo);
}

Result<std::string, UrlError> password(std::string_view value) {
  return percent_encode(value, PercentEncodeSet::Userinfo);
}

Result<std::string, UrlError> hostname(std::string_view value) {
  if (value.empty()) return std::string();
  UrlRecord rec = dummy_record();
  if (auto err = url_detail::basic_parse(value, nullptr, rec, ParseState::Hostname))
    return Unexpected{*err};
  return rec.has_host ? rec.host : std::string();
}

Result<std::string, UrlError> ipv6_hostname(std::string_view value) {
  std::string out;
  out.reserve(value.size());
  for (char c : value) {
    const auto u = static_cast<unsigned char>(c);
    if (!is_hex(u) && c != '[' && c != ']' && c != ':') return Unexpected{UrlError::InvalidIpv6Address};
    // is_hex has already passed, so an upper-case letter here is A to F; adding 32 turns 'A' (65)
    // into 'a' (97).
    out.push_back((c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c);
  }
  return out;
}

namespace {
// protocol is a pointer so that no protocol (null, the dummy's https stays) differs from an empty
// one.
Result<std::string, UrlError> port_with(std::string_view value, const std::string_view* protocol) {
  if (value.empty()) return std::string();
  UrlRecord rec = dummy_record();
  // Has to happen before parsing, because the record's scheme decides which port is dropped as the
  // default: "80" gives "" with "http", but "80" with null.
  if (protocol) rec.set_scheme(*protocol);
  if (auto err = url_detail::basic_parse(value, nullptr, rec, ParseState::Port)) return Unexpected{*err};
  std::string out;
  if (rec.port) append_number(out, *rec.port);
  return out;
}
}  // namespace

Result<std::string, UrlError> port(std::string_view value) { return port_with(value, nullptr); }

Result<std::string, UrlError> port(std::string_view value, std::string_view protocol) {
  return port_with(value, &protocol);
}

Result<std::string, UrlError> pathname(std::string_view value) {
  if (value.empty()) return std::string();
  const bool leading_slash = value.front() == '/';
  // A value without a leading slash gets "/-" in front, as the parser would add a '/' itself. The
  // '-' keeps a leading ".." from acting as a dot segment: it is parsed as "/-..", and cutting two
  // characters gives ".." back.
  std::string modified = leading_slash ? std::string() : std::string("/-");
  modified.append(value);
  UrlRecord rec = dummy_record();
  // Drops the dummy's own "/" so that the result holds only the path of the value.
  rec.path.clear();
  if (auto err = url_detail::basic_parse(modified, nullptr, rec, ParseState::PathStart))
    return Unexpected{*err};
  // Dot segments can remove the added prefix: "x/.." is parsed as "/-x/.." and comes out as "/".
  // The size test avoids substr(2) on that single character, which would throw.
  if (!leading_slash) return rec.path.size() >= 2 ? rec.path.substr(2) : std::string();
  return std::move(rec.path);
}

Result<std::string, UrlError> opaque_pathname(std::string_view value) {
  if (value.empty()) return std::string();
  UrlRecord rec = dummy_record();
  rec.path.clear();
  rec.opaque_path = true;
  if (auto err = url_detail::basic_parse(value, nullptr, rec, ParseState::OpaquePath))
    return Unexpected{*err};
  return std::move(rec.path);
}

Result<std::string, UrlError> search(std::string_view value) {
  if (value.empty()) return std::string();
  UrlRecord rec = dummy_record();
  // Makes the query present before parsing, since the dereference at the end needs a value. hash()
  // does the same with the fragment.
  rec.query.emplace();
  if (auto err = url_detail::basic_parse(value, nullptr, rec, ParseState::Query)) return Unexpected{*err};
  return std::move(*rec.query);
}

Result<std::string, UrlError> hash(std::string_view value) {
  if (value.empty()) return std::string();
  UrlRecord rec = dummy_record();
  rec.fragment.emplace();
  if (auto err = url_detail::basic_parse(value, nullptr, rec, ParseState::Fragment))
    return Unexpected{*err};
  return std::move(*rec.fragment);
}

}  // namespace canonicalize

}  // namespace nilo::util
