// URL patterns: pattern NUL input [NUL base URL]. Builds the pattern (with the
// base when given), reads it back as a constructor string, and matches the
// input against it, case-sensitive and not.
#include "fuzz_input.h"
#include "util/urlpattern.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace nilo::util;
  if (size > 4096) return 0;  // long inputs only slow the search down
  auto p = nilo::fuzz::parts(nilo::fuzz::text(data, size), 3);
  std::optional<std::string_view> base;
  if (p.size() == 3) base = p[2];
  (void)UrlPattern::parse_constructor_string(p[0]);
  for (bool ignore_case : {false, true}) {
    auto pattern = UrlPattern::parse(p[0], base, UrlPatternOptions{ignore_case});
    if (!pattern.ok()) continue;
    if (p.size() >= 2) {
      (void)pattern->exec(p[1], base);
      (void)pattern->test(p[1]);
    }
    (void)pattern->has_regexp_groups();
  }
  return 0;
}
