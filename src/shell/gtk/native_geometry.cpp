/*
 * Converts rectangles, margins and colours for the GTK window code with plain arithmetic and no
 * shared state. The two helpers at the top absorb non-finite and out-of-range numbers before
 * anything becomes an integer or CSS text.
 */
#include "shell/gtk/native_geometry.h"

#include <algorithm>
#include <charconv>
#include <cmath>

namespace nilo::shell::gtk {
namespace {

// NaN, infinities and negatives become 0; the cap of 1e6 keeps the rounded value inside int.
int whole(double v) {
  if (!std::isfinite(v) || v <= 0) return 0;
  return static_cast<int>(std::lround(std::min(v, 1e6)));
}

double unit(double v) { return std::isfinite(v) ? std::clamp(v, 0.0, 1.0) : 0.0; }

}  // namespace

// A rectangle 20 high at y 10 in a container of 100 lands at 100 - 10 - 20 = 70.
Rect flip_y(const Rect& r, double container_height) {
  return {r.x, container_height - r.y - r.height, r.width, r.height};
}

// A frame 560 high at the bottom of bounds 600 high gets top = 600 - 560 = 40 and bottom = 0.
Margins margins_for(const Rect& frame, const Rect& bounds) {
  Margins m;
  m.left = whole(frame.x - bounds.x);
  m.bottom = whole(frame.y - bounds.y);
  m.right = whole((bounds.x + bounds.width) - (frame.x + frame.width));
  m.top = whole((bounds.y + bounds.height) - (frame.y + frame.height));
  return m;
}

bool visible_on_any(const Rect& window, const std::vector<Rect>& monitors) {
  // At least this much of the window must lie on a monitor, in both directions.
  constexpr double kMinimumOverlap = 50;
  for (const auto& m : monitors) {
    double w = std::min(window.x + window.width, m.x + m.width) - std::max(window.x, m.x);
    double h = std::min(window.y + window.height, m.y + m.height) - std::max(window.y, m.y);
    // A window smaller than the minimum must be covered in full instead. The tests against 0
    // reject an empty window, whose required overlap would be 0.
    if (w >= std::min(kMinimumOverlap, window.width) && h >= std::min(kMinimumOverlap, window.height) && w > 0 &&
        h > 0) {
      return true;
    }
  }
  return false;
}

std::string background_css(const Rgba& color) {
  auto component = [](double v) { return std::to_string(static_cast<int>(std::lround(unit(v) * 255))); };
  char alpha[32];
  // to_chars ignores the locale, so 0.5 gives "0.500" and never a decimal comma, which CSS would
  // reject.
  auto [end, ec] = std::to_chars(alpha, alpha + sizeof alpha, unit(color.alpha), std::chars_format::fixed, 3);
  std::string a = ec == std::errc() ? std::string(alpha, end) : "1";
  return "window { background-color: rgba(" + component(color.red) + "," + component(color.green) + "," +
         component(color.blue) + "," + a + "); background-image: none; }";
}

}  // namespace nilo::shell::gtk
