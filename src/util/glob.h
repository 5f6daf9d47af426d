// Glob matching of labels (window and web-view labels).
//
// `*` matches any run of characters, the empty run included; `?` matches
// exactly one character; every other character matches only itself, case
// included. Characters are Unicode code points of UTF-8 text (an ill-formed
// byte counts as one character). There is no escape and no character class:
// a pattern without `*` and `?` is a plain comparison. Pure function; safe
// from any thread.
#pragma once

#include <string_view>

namespace nilo::util {

bool glob_match(std::string_view pattern, std::string_view text);

}  // namespace nilo::util
