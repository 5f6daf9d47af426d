// One compiled component of a URL pattern (protocol, hostname, ...) and the
// encoding callbacks that canonicalize its fixed text, after the URL Pattern
// Standard.
//
// Private to the URL pattern module (see urlpattern.h).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/regex/regex.h"
#include "util/result.h"
#include "util/urlpattern_parser.h"

namespace nilo::util::urlpattern_detail {

// One value per group name; nullopt for a group that took no part.
using GroupValues = std::vector<std::optional<std::string>>;

struct Component {
  std::string pattern;             // the normalized pattern string
  regex::Regex regex;              // anchored; one group per name
  std::vector<std::string> names;  // group names in capture order
  bool has_regexp_groups = false;
};

Result<Component> compile_component(std::string_view input, const EncodingCallback& encode,
                                    const Options& options);

// Runs the component's expression: one value per group name, nullopt when the
// input does not match, an error when the expression ran out of its work
// budget (see util/regex/regex.h).
Result<std::optional<GroupValues>> exec_component(const Component& component, std::string_view input);

// Whether the protocol component matches one of the special schemes; an error
// when that cannot be told within the work budget.
Result<bool> protocol_component_matches_special_scheme(const Component& protocol);

// The encoding callbacks ("canonicalize a protocol", ...).
Result<std::string> encode_protocol(std::string_view value);
Result<std::string> encode_username(std::string_view value);
Result<std::string> encode_password(std::string_view value);
Result<std::string> encode_hostname(std::string_view value);
Result<std::string> encode_ipv6_hostname(std::string_view value);
Result<std::string> encode_port(std::string_view value);  // no protocol known
Result<std::string> encode_port_for(std::string_view value, std::string_view protocol);
Result<std::string> encode_pathname(std::string_view value);
Result<std::string> encode_opaque_pathname(std::string_view value);
Result<std::string> encode_search(std::string_view value);
Result<std::string> encode_hash(std::string_view value);

bool is_special_scheme(std::string_view scheme);

}  // namespace nilo::util::urlpattern_detail
