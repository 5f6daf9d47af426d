// The desktop's light or dark preference, and what the application makes of it.
//
// The preference comes from the desktop's settings portal (the freedesktop
// appearance setting "color-scheme", a number) or, where no portal answers,
// from GNOME's interface setting "color-scheme" (a name). Both say one of
// three things: no preference, prefer dark, prefer light. Dark means GTK's
// dark variant, which WebKit also takes as the page's `prefers-color-scheme:
// dark`; light means the light variant; no preference leaves the variant the
// toolkit's own settings chose (a settings.ini, say).
//
// Pure: any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace nilo::desktop {

enum class ColorScheme { NoPreference, PreferDark, PreferLight };

// Where the portal keeps the preference.
inline constexpr std::string_view kAppearanceNamespace = "org.freedesktop.appearance";
inline constexpr std::string_view kColorSchemeKey = "color-scheme";
// GNOME's schema and key, for desktops without a portal.
inline constexpr std::string_view kGnomeInterfaceSchema = "org.gnome.desktop.interface";
inline constexpr std::string_view kGnomeColorSchemeKey = "color-scheme";

// The portal's number: 0 no preference, 1 prefer dark, 2 prefer light. A
// number the portal may add later counts as no preference.
ColorScheme color_scheme_from_portal(std::uint32_t value);
// GNOME's name: "default", "prefer-dark" or "prefer-light"; anything else
// counts as no preference.
ColorScheme color_scheme_from_gnome(std::string_view name);
// Whether GTK's dark variant is wanted; `toolkit_default` is the variant the
// toolkit's own settings chose before the preference was applied.
bool prefers_dark_variant(ColorScheme scheme, bool toolkit_default);

}  // namespace nilo::desktop
