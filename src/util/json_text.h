// JSON text helpers for scripts composed by the application.
#pragma once

#include <string>
#include <string_view>

namespace nilo::util {

// `text` as a JSON string literal, the form every script the application
// composes uses: enclosed in double quotes; `"` and `\` escaped with a
// backslash; control characters below U+0020 as \b \t \n \f \r where such an
// escape exists, otherwise \u00xx with lower-case hex digits; everything else,
// "/" and non-ASCII included, unchanged.
std::string json_string_literal(std::string_view text);

}  // namespace nilo::util
