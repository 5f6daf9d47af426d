// Internals of the URL module: the URL record the parser works on, the parser
// itself with state overrides, host parsing and percent-encoding helpers.
// Only url*.cpp include this; everything else goes through url.h.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "util/result.h"
#include "util/url.h"

namespace nilo::util {

namespace url_detail {

inline constexpr std::uint32_t kAbsent = UINT32_MAX;

// --- percent-encoding -------------------------------------------------------

// One bit per PercentEncodeSet for every byte; every byte >= 0x80 is in all sets,
// so encoding UTF-8 byte by byte equals the standard's per-code-point encoding.
bool in_encode_set(unsigned char c, PercentEncodeSet set);
void append_percent_encoded(std::string& out, unsigned char c, PercentEncodeSet set);
void append_percent_encoded(std::string& out, std::string_view in, PercentEncodeSet set,
                            bool space_as_plus = false);

// Replaces ill-formed UTF-8 with U+FFFD, as the standard's "UTF-8 decode" and
// the conversion of any input to a scalar-value string do. Returns true when
// `s` was changed.
bool make_well_formed_utf8(std::string& s);
bool is_well_formed_utf8(std::string_view s);

// --- hosts ------------------------------------------------------------------

// The host parser. Returns the host's serialization: a domain, dotted IPv4,
// "[...]" IPv6, an opaque host, or "" (the empty host).
Result<std::string, UrlError> parse_host(std::string_view input, bool is_opaque);

// --- the URL record and the basic URL parser -----------------------------------

struct UrlRecord {
  std::string scheme;
  std::string username;
  std::string password;
  std::string host;  // serialized; meaningful only when has_host
  bool has_host = false;
  std::optional<std::uint16_t> port;
  // A list path is kept serialized: "" for the empty list, otherwise "/" before
  // every segment ("/a/b", "/" for one empty segment). An opaque path is kept as is.
  std::string path;
  bool opaque_path = false;
  std::optional<std::string> query;
  std::optional<std::string> fragment;
  bool special = false;  // follows scheme; set through set_scheme

  void set_scheme(std::string_view s);
  bool includes_credentials() const { return !username.empty() || !password.empty(); }
};

enum class ParseState : std::uint8_t {
  SchemeStart,
  Scheme,
  NoScheme,
  SpecialRelativeOrAuthority,
  PathOrAuthority,
  Relative,
  RelativeSlash,
  SpecialAuthoritySlashes,
  SpecialAuthorityIgnoreSlashes,
  Authority,
  Host,
  Hostname,
  Port,
  File,
  FileSlash,
  FileHost,
  PathStart,
  Path,
  OpaquePath,
  Query,
  Fragment,
};

// The basic URL parser. Without a state override `url` must be a fresh record;
// with one, `url` is the record to modify. Returns nullopt on success (which
// includes the standard's early "return" under a state override).
std::optional<UrlError> basic_parse(std::string_view input, const UrlRecord* base, UrlRecord& url,
                                    std::optional<ParseState> state_override);

}  // namespace url_detail

// Converts between the record the parser works on and the packed Url value.
class UrlBuilder {
 public:
  static Result<Url, UrlError> build(const url_detail::UrlRecord& rec);
  static url_detail::UrlRecord record(const Url& url);
};

}  // namespace nilo::util
