// URL parsing and serialization after the WHATWG URL Standard.
//
// Url::parse is the standard's basic URL parser (no state override) with an
// optional base. All accessors return the standard's serializations; a Url is a
// plain value, cheap to copy and safe to share between threads once built.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "util/result.h"

namespace nilo::util {

// Every way a parse can fail. The names are user-facing: they appear in
// start-up messages, so keep them stable.
//
// How the standard's failures map: a relative input without a base, or whose
// base is not hierarchical → RelativeUrlWithoutBase (base missing) or
// RelativeUrlWithCannotBeABaseBase (base has an opaque path); a missing or
// empty host where one is required ("http://", "http://user@/") → EmptyHost;
// UTS #46 rejecting a domain, or mapping it to nothing → IdnaError; a
// forbidden code point in a domain or opaque host, or a port given to a
// hostname → InvalidDomainCharacter; a non-digit or out-of-range port →
// InvalidPort; IPv4 / IPv6 syntax or range errors → InvalidIpv4Address /
// InvalidIpv6Address; a serialization too long for the Url offsets (4 GiB) →
// Overflow.
enum class UrlError {
  EmptyHost,
  IdnaError,
  InvalidPort,
  InvalidIpv4Address,
  InvalidIpv6Address,
  InvalidDomainCharacter,
  RelativeUrlWithoutBase,
  RelativeUrlWithCannotBeABaseBase,
  Overflow,
};

// "EmptyHost", "IdnaError", ... exactly as the enumerator is spelled.
std::string_view url_error_name(UrlError e);

class Url {
 public:
  // Parses `input` against `base` (may be null). Leading/trailing C0 controls and
  // spaces are stripped and tabs/newlines removed, as the standard says. Input
  // that is not well-formed UTF-8 reads as if each ill-formed part were U+FFFD.
  static Result<Url, UrlError> parse(std::string_view input, const Url* base = nullptr);
  static Result<Url, UrlError> parse(std::string_view input, std::string_view base);

  const std::string& href() const { return href_; }  // the serialization

  // Component accessors, as the URL Standard's API exposes them.
  std::string protocol() const;  // "https:"
  std::string username() const;
  std::string password() const;
  std::string host() const;      // host and ":" port when a port is set
  std::string hostname() const;  // serialized host, "" when none
  std::string port() const;      // "" when none or default
  std::string pathname() const;
  std::string search() const;    // "" or "?..."
  std::string hash() const;      // "" or "#..."

  // Raw record parts.
  std::string_view scheme() const;                   // "https" (no colon)
  bool has_host() const;                             // host is non-null
  std::optional<std::uint16_t> port_number() const;  // null when default/none
  bool has_opaque_path() const;
  std::optional<std::string> query() const;          // without "?"
  std::optional<std::string> fragment() const;       // without "#"

  // The origin's ASCII serialization: "https://example.com:8443", or "null" for
  // an opaque origin.
  std::string origin() const;

  bool is_special() const;

  // The one rule for "same origin" in this program: scheme, host and port
  // equal. It is the URL Standard's tuple origin, taken for every URL that has
  // a host, so a non-special scheme with a host (the embedded pages'
  // "nilo://localhost") has an origin too. A URL without a host matches
  // nothing, not even itself.
  bool same_origin(const Url& other) const;
  // Host equality as text, ports and schemes ignored; two URLs without a host
  // count as the same host.
  bool same_host(const Url& other) const;

  friend bool operator==(const Url& a, const Url& b) { return a.href_ == b.href_; }

 private:
  // href_ laid out as scheme ":" ["//" [username [":" password] "@"] host
  // [":" port]] ["/."] path ["?" query] ["#" fragment]; the offsets below index it.
  std::string href_;
  std::uint32_t scheme_end_ = 0;      // index of ':' after the scheme
  std::uint32_t username_end_ = 0;    // end of username (scheme_end_ + 3 without credentials)
  std::uint32_t host_start_ = 0;      // after '@' when there are credentials
  std::uint32_t host_end_ = 0;        // end of the serialized host; ":" port may follow
  std::uint32_t pathname_start_ = 0;  // after the host and port, or after "/."
  std::uint32_t search_start_ = UINT32_MAX;  // index of '?', UINT32_MAX when the query is null
  std::uint32_t hash_start_ = UINT32_MAX;    // index of '#', UINT32_MAX when the fragment is null
  std::optional<std::uint16_t> port_;
  bool has_host_ = false;
  bool opaque_path_ = false;
  friend class UrlBuilder;
};

// The percent-encode sets of the URL Standard.
enum class PercentEncodeSet {
  C0Control,
  Fragment,
  Query,
  SpecialQuery,
  Path,
  Userinfo,
  Component,
  FormUrlencoded,
};
// Escapes every byte of the set as "%XX" (upper-case hex); a space in the set
// becomes "%20" here, form_urlencode writes it as "+".
std::string percent_encode(std::string_view input, PercentEncodeSet set);
std::string percent_decode(std::string_view input);  // bytes; invalid escapes kept

// application/x-www-form-urlencoded serializer: "a=b&c=d", space as "+".
std::string form_urlencode(const std::vector<std::pair<std::string, std::string>>& pairs);
// application/x-www-form-urlencoded parser ("+" as space, escapes decoded).
std::vector<std::pair<std::string, std::string>> form_urldecode(std::string_view input);

// Domain to ASCII with the URL Standard's UTS #46 flags (beStrict = false).
Result<std::string, UrlError> domain_to_ascii(std::string_view domain);

// Canonicalisers used by URL patterns: each runs the basic URL parser with the
// matching state override on a dummy URL (https://dummy.invalid/), as the URL
// Pattern Standard defines them. They fail with the parser's error where the
// parser fails; an empty value is returned as is. ipv6_hostname only checks
// for hex digits, '[', ']' and ':' (InvalidIpv6Address) and lower-cases.
// hostname fails on a ':' (InvalidDomainCharacter): a port does not belong in it.
// Values are the component alone: no leading ':' '?' or '#'.
namespace canonicalize {
Result<std::string, UrlError> protocol(std::string_view value);
Result<std::string, UrlError> username(std::string_view value);
Result<std::string, UrlError> password(std::string_view value);
Result<std::string, UrlError> hostname(std::string_view value);
Result<std::string, UrlError> ipv6_hostname(std::string_view value);
// Without a protocol the dummy URL's https decides the default port ("443" →
// ""); with one, that scheme does ("" has no default port).
Result<std::string, UrlError> port(std::string_view value);
Result<std::string, UrlError> port(std::string_view value, std::string_view protocol);
Result<std::string, UrlError> pathname(std::string_view value);
Result<std::string, UrlError> opaque_pathname(std::string_view value);
Result<std::string, UrlError> search(std::string_view value);
Result<std::string, UrlError> hash(std::string_view value);
}  // namespace canonicalize

// Default port of a special scheme, if it has one.
std::optional<std::uint16_t> default_port(std::string_view scheme);

}  // namespace nilo::util
