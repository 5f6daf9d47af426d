// The two informational switches, `--help` and `--version`: the program prints
// their text to standard output and exits before anything else starts (no
// single-instance socket, no display). Every other argument list, a deep link
// included, starts the application as usual. The manual page
// (packaging/nilo-ai.1.in) describes the same switches.
//
// Pure functions; safe on any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace nilo::app {

inline constexpr std::string_view kHelpSwitch = "--help";
inline constexpr std::string_view kVersionSwitch = "--version";

// The text to print (ending in a line feed) when the arguments after the
// program name are exactly one informational switch; nullopt otherwise.
// `args` is the whole argument vector, the program name first.
std::optional<std::string> informational_text(const std::vector<std::string>& args);

}  // namespace nilo::app
