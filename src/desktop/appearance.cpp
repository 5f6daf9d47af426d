/*
 * Maps the portal's number or GNOME's name onto one ColorScheme, then turns that into a yes or no
 * for the dark variant; unrecognised input ends at the toolkit's own default.
 */
#include "desktop/appearance.h"

namespace nilo::desktop {

ColorScheme color_scheme_from_portal(std::uint32_t value) {
  switch (value) {
    case 1: return ColorScheme::PreferDark;
    case 2: return ColorScheme::PreferLight;
    default: return ColorScheme::NoPreference;
  }
}

// The match is exact: a different case or a trailing space gives NoPreference.
ColorScheme color_scheme_from_gnome(std::string_view name) {
  if (name == "prefer-dark") return ColorScheme::PreferDark;
  if (name == "prefer-light") return ColorScheme::PreferLight;
  return ColorScheme::NoPreference;
}

bool prefers_dark_variant(ColorScheme scheme, bool toolkit_default) {
  switch (scheme) {
    case ColorScheme::PreferDark: return true;
    case ColorScheme::PreferLight: return false;
    case ColorScheme::NoPreference: break;
  }
  return toolkit_default;
}

}  // namespace nilo::desktop
