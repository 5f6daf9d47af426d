/*
 * Compiles one component's pattern string into a matcher and reads the matches back.
 * compile_component parses the string into parts and derives from them both the expression with
 * its group names and the normalized pattern string, so the two describe the same parts.
 * exec_component then pairs captures with those names by position. The encode_ functions serve as
 * the callbacks given to the parser and turn canonicalizer failures into readable messages.
 */
#include "util/urlpattern_component.h"

#include <array>

#include "util/url.h"
#include "util/urlpattern_errors.h"

namespace nilo::util::urlpattern_detail {

namespace {

constexpr std::array<std::string_view, 6> kSpecialSchemes = {"ftp", "file", "http", "https", "ws", "wss"};

// Carries a canonicalizer's result over to the string error type. A rejected port 8x yields the
// shared prefix, then port "8x": and the name of the URL error.
Result<std::string> wrap(Result<std::string, UrlError> r, std::string_view component, std::string_view value) {
  if (r.ok()) return std::move(r).value();
  return fail(std::string(urlpattern_error::kBadComponent) + std::string(component) + " \"" + std::string(value) +
              "\": " + std::string(url_error_name(r.error())));
}

}  // namespace

bool is_special_scheme(std::string_view scheme) {
  for (auto s : kSpecialSchemes) {
    // An exact comparison, so "HTTP" is not special; pass a lowercase scheme.
    if (s == scheme) return true;
  }
  return false;
}

Result<Component> compile_component(std::string_view input, const EncodingCallback& encode,
                                    const Options& options) {
  auto parts = parse_pattern_string(input, options, encode);
  if (!parts) return Unexpected{parts.error()};
  auto [source, names] = generate_regular_expression(parts.value(), options);
  auto regex = regex::Regex::compile(source, options.ignore_case);
  // A parse error above is passed on as it is, while an expression the engine refuses gets its own
  // prefix.
  if (!regex) return fail(std::string(urlpattern_error::kBadRegexp) + regex.error().message);
  Component c;
  c.pattern = generate_pattern_string(parts.value(), options);
  c.regex = std::move(regex.value());
  c.names = std::move(names);
  for (const Part& p : parts.value()) {
    if (p.type == PartType::Regexp) c.has_regexp_groups = true;
  }
  return c;
}

Result<std::optional<GroupValues>> exec_component(const Component& component, std::string_view input) {
  auto run = component.regex.exec(input);
  if (!run) return Unexpected{run.error()};
  const auto& m = run.value();
  // An empty optional means no match, which callers must keep apart from the error returned above.
  if (!m) return std::optional<GroupValues>();
  // Group i of the name list is capture i + 1, even when a regexp group of its
  // own shifted the numbering: the standard reads the captures by position.
  GroupValues values;
  values.reserve(component.names.size());
  for (std::size_t i = 0; i < component.names.size(); ++i) {
    // Entry 0 of the match is skipped. The bounds check gives a name without a capture nullopt:
    // with two names and a match of size 2, the second name gets nullopt.
    values.push_back(i + 1 < m->size() ? (*m)[i + 1] : std::nullopt);
  }
  return std::optional(std::move(values));
}

// Tries the schemes in list order and stops at the first match: for "http{s}?", ftp and file fail
// and http settles it. An error ends the loop too, so later schemes are not tried.
Result<bool> protocol_component_matches_special_scheme(const Component& protocol) {
  for (auto scheme : kSpecialSchemes) {
    auto m = protocol.regex.exec(scheme);
    if (!m) return fail(std::string(urlpattern_error::kMatchGaveUp) + "protocol: " + m.error().message);
    if (m.value()) return true;
  }
  return false;
}

Result<std::string> encode_protocol(std::string_view v) { return wrap(canonicalize::protocol(v), "protocol", v); }
Result<std::string> encode_username(std::string_view v) { return wrap(canonicalize::username(v), "username", v); }
Result<std::string> encode_password(std::string_view v) { return wrap(canonicalize::password(v), "password", v); }
Result<std::string> encode_hostname(std::string_view v) { return wrap(canonicalize::hostname(v), "hostname", v); }
// Reports failures as "hostname", the component the caller wrote, just as encode_hostname does.
Result<std::string> encode_ipv6_hostname(std::string_view v) {
  return wrap(canonicalize::ipv6_hostname(v), "hostname", v);
}
// The standard's "canonicalize a port" without a protocol parses on a dummy
// URL whose scheme is empty, so no port counts as a default one.
Result<std::string> encode_port(std::string_view v) { return wrap(canonicalize::port(v, ""), "port", v); }
// Hands the scheme to the canonicalizer, so unlike encode_port it can take that scheme's default
// port into account.
Result<std::string> encode_port_for(std::string_view v, std::string_view protocol) {
  return wrap(canonicalize::port(v, protocol), "port", v);
}
Result<std::string> encode_pathname(std::string_view v) { return wrap(canonicalize::pathname(v), "pathname", v); }
Result<std::string> encode_opaque_pathname(std::string_view v) {
  return wrap(canonicalize::opaque_pathname(v), "pathname", v);
}
Result<std::string> encode_search(std::string_view v) { return wrap(canonicalize::search(v), "search", v); }
Result<std::string> encode_hash(std::string_view v) { return wrap(canonicalize::hash(v), "hash", v); }

}  // namespace nilo::util::urlpattern_detail
