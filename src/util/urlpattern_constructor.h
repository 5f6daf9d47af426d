// The constructor string parser of the URL Pattern Standard: splits a pattern
// written as one URL-like string into its component pattern strings.
//
// Private to the URL pattern module (see urlpattern.h).
#pragma once

#include <string_view>

#include "util/result.h"
#include "util/urlpattern.h"

namespace nilo::util::urlpattern_detail {

Result<UrlPatternInit> parse_constructor_string(std::string_view input);

}  // namespace nilo::util::urlpattern_detail
