// Geometry between GTK's terms (pixels, y growing downwards) and the native
// window view's (points, y growing upwards). GTK logical pixels are points.
//
// Threads: pure, any thread.
#pragma once

#include <string>
#include <vector>

#include "shell/native_window.h"

namespace nilo::shell::gtk {

// Mirrors a rectangle inside a container of the given height between y-down
// and y-up coordinates (the mapping is its own inverse).
Rect flip_y(const Rect& r, double container_height);

struct Margins {
  int left = 0, top = 0, right = 0, bottom = 0;
  friend bool operator==(const Margins&, const Margins&) = default;
};
// The margins that place a child at `frame` (y-up) inside `bounds` (y-up, the
// container's own rectangle). Parts of the frame outside the bounds are cut
// off; values are rounded to whole pixels.
Margins margins_for(const Rect& frame, const Rect& bounds);

// Whether a window rectangle overlaps at least one monitor by a usable amount
// (so a window restored there can be seen and grabbed).
bool visible_on_any(const Rect& window, const std::vector<Rect>& monitors);

// CSS that paints a window's background in `color` (components 0..1, clamped),
// written the same whatever the process locale.
std::string background_css(const Rgba& color);

}  // namespace nilo::shell::gtk
