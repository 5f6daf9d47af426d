// Geometry between GTK's terms (pixels, y growing downwards) and the native
// window view's (points, y growing upwards). GTK logical pixels are points.
//
// Threads: pure, any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/native_window.h"

namespace nilo::desktop {

// Mirrors a rectangle inside a container of the given height between y-down
// and y-up coordinates (the mapping is its own inverse).
shell::Rect flip_y(const shell::Rect& r, double container_height);

struct Margins {
  int left = 0, top = 0, right = 0, bottom = 0;
  friend bool operator==(const Margins&, const Margins&) = default;
};
// The margins that place a child at `frame` (y-up) inside `bounds` (y-up, the
// container's own rectangle). Parts of the frame outside the bounds are cut
// off; values are rounded to whole pixels.
Margins margins_for(const shell::Rect& frame, const shell::Rect& bounds);

// Whether a window rectangle overlaps at least one monitor by a usable amount
// (so a window restored there can be seen and grabbed).
bool visible_on_any(const shell::Rect& window, const std::vector<shell::Rect>& monitors);

// Whether text on `color` reads better dark than light: WCAG relative
// luminance, dark from the point (about 0.179) where black on the colour has
// at least the contrast of white. Alpha is not taken into account.
bool wants_dark_text(const shell::Rgba& color);

// The CSS of the window whose main node carries the style class `scope`.
// Without a compositor (GTK's "solid-csd") the window keeps no resize frame,
// so that its X window is its client area. With a colour (components 0..1,
// clamped), the window, its header bar and a menu bar are painted in it and
// their text and window buttons take the contrasting text colour. Written the
// same whatever the process locale.
std::string title_bar_css(std::string_view scope, const std::optional<shell::Rgba>& color);

}  // namespace nilo::desktop
