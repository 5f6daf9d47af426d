#include "desktop/appearance.h"

#include <gtest/gtest.h>

namespace nilo::desktop {
namespace {

TEST(Appearance, PortalNumbers) {
  struct Case {
    std::uint32_t value;
    ColorScheme expected;
  } cases[] = {
      {0, ColorScheme::NoPreference}, {1, ColorScheme::PreferDark}, {2, ColorScheme::PreferLight},
      // A value a later portal may add is not taken for dark or light.
      {3, ColorScheme::NoPreference}, {0xffffffffu, ColorScheme::NoPreference},
  };
  for (const auto& c : cases) EXPECT_EQ(color_scheme_from_portal(c.value), c.expected) << c.value;
}

TEST(Appearance, GnomeNames) {
  struct Case {
    const char* name;
    ColorScheme expected;
  } cases[] = {
      {"default", ColorScheme::NoPreference},   {"prefer-dark", ColorScheme::PreferDark},
      {"prefer-light", ColorScheme::PreferLight}, {"", ColorScheme::NoPreference},
      {"Prefer-Dark", ColorScheme::NoPreference}, {"prefer-dark ", ColorScheme::NoPreference},
  };
  for (const auto& c : cases) EXPECT_EQ(color_scheme_from_gnome(c.name), c.expected) << c.name;
}

TEST(Appearance, DarkVariant) {
  for (bool toolkit : {false, true}) {
    EXPECT_TRUE(prefers_dark_variant(ColorScheme::PreferDark, toolkit));
    EXPECT_FALSE(prefers_dark_variant(ColorScheme::PreferLight, toolkit));
    // No preference keeps whatever the toolkit's own settings chose.
    EXPECT_EQ(prefers_dark_variant(ColorScheme::NoPreference, toolkit), toolkit);
  }
}

}  // namespace
}  // namespace nilo::desktop
