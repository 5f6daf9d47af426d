// Error texts of the URL pattern module, in one place. Each is the start of the
// message; the thrower appends the detail (position, name, component).
#pragma once

#include <string_view>

namespace nilo::util::urlpattern_error {

inline constexpr std::string_view kMalformedToken = "invalid URL pattern: malformed token at position ";
inline constexpr std::string_view kUnexpectedToken = "invalid URL pattern: unexpected token at position ";
inline constexpr std::string_view kDuplicateName = "invalid URL pattern: duplicate group name ";
// Followed by the regex engine's own message ("bad regular expression /.../: ...").
inline constexpr std::string_view kBadRegexp = "invalid URL pattern: ";
// Followed by the component's name, ": " and the regex engine's message.
inline constexpr std::string_view kMatchGaveUp = "URL pattern match gave up in the ";
inline constexpr std::string_view kBadComponent = "invalid URL pattern: cannot canonicalize ";
inline constexpr std::string_view kRelativeWithoutBase =
    "invalid URL pattern: relative pattern without a base URL";
inline constexpr std::string_view kBadBaseUrl = "invalid URL pattern: base URL does not parse: ";
inline constexpr std::string_view kBadIpv6Hostname = "invalid URL pattern: bad IPv6 hostname ";

}  // namespace nilo::util::urlpattern_error
