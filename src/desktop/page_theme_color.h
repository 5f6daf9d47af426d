// The page's theme colour read by the shell's own script, for renderers on
// which WebKit reports none (without accelerated compositing WebKit never
// computes it).
//
// The script runs at document start in the top frame, in an isolated world
// of its own that page scripts cannot reach. It takes the colour the way a
// browser does: the first theme-colour meta element in tree order whose media
// attribute is absent or matches and whose content is a colour. It watches
// the document for such elements and their attributes coming and changing,
// and the media queries they name, and posts the colour to kThemeColorHandler
// whenever it changes: the canvas's serialisation ("#rrggbb" or
// "rgba(r, g, b, a)"), or "" when the page declares none.
//
// Threads: pure.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "shell/native_window.h"

namespace nilo::desktop {

inline constexpr std::string_view kThemeColorWorld = "nilo-theme-color";
inline constexpr std::string_view kThemeColorHandler = "niloThemeColor";

// The document-start script of kThemeColorWorld.
std::string page_theme_color_script();

// The colour a message of the script names; nothing for "" (no colour) and
// for anything that is not one of the canvas's two forms.
std::optional<shell::Rgba> parse_reported_color(std::string_view text);

}  // namespace nilo::desktop
