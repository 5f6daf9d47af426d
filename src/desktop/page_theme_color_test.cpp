/*
 * Runs parse_reported_color() over a table of texts, each paired with the colour it must give or
 * with nullopt when it must be refused.
 */
#include "desktop/page_theme_color.h"

#include <gtest/gtest.h>

#include <optional>

namespace nilo::desktop {
namespace {

TEST(PageThemeColor, ReadsBothOfTheCanvasFormsAndNothingElse) {
  // Channels are expected as fractions of 255, so 51 reads as 0.2 and 0x0e as 14 / 255; alpha is
  // taken as written.
  struct Case {
    const char* text;
    std::optional<shell::Rgba> expected;
  } cases[] = {
      {"#0e0e10", shell::Rgba{14 / 255.0, 14 / 255.0, 16 / 255.0, 1}},
      {"#FFFFFF", shell::Rgba{1, 1, 1, 1}},
      {"rgba(51, 102, 204, 0.5)", shell::Rgba{0.2, 0.4, 0.8, 0.5}},
      {"rgba(0, 0, 0, 0)", shell::Rgba{0, 0, 0, 0}},
      {"", std::nullopt},  // the page declares none
      {"#0e0e1", std::nullopt},
      {"#0e0e1g", std::nullopt},
      {"red", std::nullopt},
      {"rgb(1, 2, 3)", std::nullopt},
      {"rgba(1, 2, 3)", std::nullopt},
      {"rgba(1, 2, 3, 0.5, 1)", std::nullopt},
      {"rgba(256, 2, 3, 1)", std::nullopt},
      {"rgba(1.5, 2, 3, 1)", std::nullopt},
      {"rgba(1, 2, 3, 2)", std::nullopt},
      {"rgba(1, 2, 3, nan)", std::nullopt},
      {"rgba(1, 2x, 3, 1)", std::nullopt},
      {"rgba(1, 2, 3, 1", std::nullopt},
  };
  for (const auto& c : cases) {
    auto got = parse_reported_color(c.text);
    // ASSERT ends the test on a mismatch, so past the next line both optionals are known to hold a
    // colour and can be dereferenced.
    ASSERT_EQ(got.has_value(), c.expected.has_value()) << c.text;
    if (!got) continue;
    EXPECT_DOUBLE_EQ(got->red, c.expected->red) << c.text;
    EXPECT_DOUBLE_EQ(got->green, c.expected->green) << c.text;
    EXPECT_DOUBLE_EQ(got->blue, c.expected->blue) << c.text;
    EXPECT_DOUBLE_EQ(got->alpha, c.expected->alpha) << c.text;
  }
}

}  // namespace
}  // namespace nilo::desktop
