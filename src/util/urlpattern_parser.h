// Pattern strings to part lists, and part lists back to regular expressions
// and normalized pattern strings, after the URL Pattern Standard.
//
// Private to the URL pattern module (see urlpattern.h).
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "util/result.h"

namespace nilo::util::urlpattern_detail {

enum class PartType { FixedText, Regexp, SegmentWildcard, FullWildcard };
enum class Modifier { None, Optional, ZeroOrMore, OneOrMore };

struct Part {
  PartType type = PartType::FixedText;
  std::string value;  // fixed text (encoded) or the regexp of a Regexp part
  Modifier modifier = Modifier::None;
  std::string name;  // UTF-8; numeric ("0", "1", ...) for unnamed groups
  std::string prefix;
  std::string suffix;
};

// How one component treats pattern strings: the delimiter ends a segment
// wildcard, the prefix code point becomes an automatic group prefix. Each is
// empty or one ASCII character.
struct Options {
  std::string delimiter;
  std::string prefix;
  bool ignore_case = false;
};

inline Options default_options() { return {}; }
inline Options hostname_options() { return {".", "", false}; }
inline Options pathname_options() { return {"/", "/", false}; }

// Validates and encodes one piece of fixed text of a pattern string.
using EncodingCallback = std::function<Result<std::string>(std::string_view)>;

Result<std::vector<Part>> parse_pattern_string(std::string_view input, const Options& options,
                                               const EncodingCallback& encode);

std::string segment_wildcard_regexp(const Options& options);
inline constexpr std::string_view kFullWildcardRegexp = ".*";

// The anchored regular expression and the group names in capture order.
std::pair<std::string, std::vector<std::string>> generate_regular_expression(
    const std::vector<Part>& parts, const Options& options);

std::string generate_pattern_string(const std::vector<Part>& parts, const Options& options);

std::string escape_regexp_string(std::string_view input);
std::string escape_pattern_string(std::string_view input);

}  // namespace nilo::util::urlpattern_detail
