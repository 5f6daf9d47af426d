/*
 * Runs a table of inputs and expected literals through json_string_literal, covering quotes,
 * backslashes, control characters and text that must pass unchanged.
 */
#include "util/json_text.h"

#include <gtest/gtest.h>

namespace nilo::util {
namespace {

TEST(JsonStringLiteral, EscapesExactlyTheJsonSet) {
  struct Case {
    // std::string rather than const char*, so the case with an embedded NUL keeps its full length.
    std::string in, out;
  } cases[] = {
      {"", R"("")"},
      {"https://vozoza.com", R"("https://vozoza.com")"},  // "/" stays
      {R"(a"b)", R"("a\"b")"},
      {R"(a\b)", R"("a\\b")"},
      {"\b\t\n\f\r", R"("\b\t\n\f\r")"},
      {std::string("\x00\x01\x0b\x1f", 4), R"("\u0000\u0001\u000b\u001f")"},
      {"\x7f", "\"\x7f\""},  // DEL is not a control below U+0020
      {"vozoza://auth-callback?x=é→", "\"vozoza://auth-callback?x=é→\""},
      {"</script>", R"("</script>")"},
  };
  for (const auto& c : cases) EXPECT_EQ(json_string_literal(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace nilo::util
