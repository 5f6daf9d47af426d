/*
 * Moves rectangles between y-down and y-up coordinates, turns frames into margins, checks window
 * rectangles against monitors and writes title bar CSS. The functions keep no state, so a result
 * depends on the arguments alone. Two small helpers turn non-finite numbers into 0 before they
 * reach a margin or a colour channel. The CSS writer takes its text colour from the luminance
 * test, and both clamp channels with the same helper, so they judge the same colour.
 */
#include "desktop/native_window_geometry.h"

#include <algorithm>
#include <charconv>
#include <cmath>

namespace nilo::desktop {
namespace {

// Limiting to 1e6 before the cast keeps huge values within int. Negative and non-finite input
// gives 0, infinity included; 0.4 gives 0 and 0.6 gives 1.
int whole(double v) {
  if (!std::isfinite(v) || v <= 0) return 0;
  return static_cast<int>(std::lround(std::min(v, 1e6)));
}

// The finite check has to come first, because clamping a NaN would hand the NaN back.
double unit(double v) { return std::isfinite(v) ? std::clamp(v, 0.0, 1.0) : 0.0; }

}  // namespace

shell::Rect flip_y(const shell::Rect& r, double container_height) {
  return {r.x, container_height - r.y - r.height, r.width, r.height};
}

Margins margins_for(const shell::Rect& frame, const shell::Rect& bounds) {
  Margins m;
  m.left = whole(frame.x - bounds.x);
  m.bottom = whole(frame.y - bounds.y);
  m.right = whole((bounds.x + bounds.width) - (frame.x + frame.width));
  // With y growing upwards the top edge is the high end: in bounds 100 tall, a frame at y 20 with
  // height 50 leaves 100 - 70 = 30.
  m.top = whole((bounds.y + bounds.height) - (frame.y + frame.height));
  return m;
}

bool visible_on_any(const shell::Rect& window, const std::vector<shell::Rect>& monitors) {
  // At least this much of the window must lie on a monitor, in both directions.
  constexpr double kMinimumOverlap = 50;
  for (const auto& m : monitors) {
    double w = std::min(window.x + window.width, m.x + m.width) - std::max(window.x, m.x);
    double h = std::min(window.y + window.height, m.y + m.height) - std::max(window.y, m.y);
    // A window smaller than 50 in one direction needs only its own size there. The tests against 0
    // reject a window of zero width or height, whose lowered minimum of 0 would otherwise be met.
    if (w >= std::min(kMinimumOverlap, window.width) && h >= std::min(kMinimumOverlap, window.height) && w > 0 &&
        h > 0) {
      return true;
    }
  }
  return false;
}

namespace {

// Undoes the sRGB transfer curve, since luminance is a weighted sum of linear light.
double linear(double channel) {
  const double c = unit(channel);
  return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
}

std::string css_rgba(const shell::Rgba& color) {
  auto component = [](double v) { return std::to_string(static_cast<int>(std::lround(unit(v) * 255))); };
  char alpha[32];
  // to_chars ignores the locale, so the decimal separator stays a dot, as CSS requires: 0.25
  // becomes "0.250".
  auto [end, ec] = std::to_chars(alpha, alpha + sizeof alpha, unit(color.alpha), std::chars_format::fixed, 3);
  std::string a = ec == std::errc() ? std::string(alpha, end) : "1";
  return "rgba(" + component(color.red) + "," + component(color.green) + "," + component(color.blue) + "," + a + ")";
}

}  // namespace

bool wants_dark_text(const shell::Rgba& color) {
  const double luminance = 0.2126 * linear(color.red) + 0.7152 * linear(color.green) + 0.0722 * linear(color.blue);
  // (L + 0.05) / 0.05 >= 1.05 / (L + 0.05)
  return (luminance + 0.05) * (luminance + 0.05) >= 1.05 * 0.05;
}

std::string title_bar_css(std::string_view scope_class, const std::optional<shell::Rgba>& color) {
  const std::string w = "window." + std::string(scope_class);
  std::string css = w + ".solid-csd, " + w + ".solid-csd > decoration { margin: 0; padding: 0; border-width: 0; "
                    "border-radius: 0; box-shadow: none; }\n";
  // Without a colour only the frame rules are returned, and the theme's own colours stay in force.
  if (!color) return css;
  const std::string c = css_rgba(*color);
  const std::string text = wants_dark_text(*color) ? "#000000" : "#ffffff";
  css += w + ", " + w + " headerbar, " + w + " menubar { background: " + c + "; border-color: " + c +
         "; box-shadow: none; }\n";
  css += w + " headerbar, " + w + " headerbar .title, " + w + " headerbar .subtitle, " + w + " headerbar button, " +
         w + " menubar > menuitem { color: " + text + "; text-shadow: none; -gtk-icon-shadow: none; }\n";
  css += w + " headerbar button.titlebutton { background: none; border-color: transparent; box-shadow: none; }\n";
  return css;
}

}  // namespace nilo::desktop
