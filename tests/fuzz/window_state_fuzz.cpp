// The window-state file: what is read, written and read again is the same,
// and every aspect read is one a window can be given.
#include <cmath>

#include "desktop/window_state.h"
#include "fuzz_input.h"

namespace {

using namespace nilo::desktop;

// NaN fails both comparisons, so it counts as outside the range.
bool unit(double v) { return v >= 0 && v <= 1; }

// An absent position, size or background passes. A position may be negative, while a size must be
// above zero in both directions.
void check_usable(const WindowState& s) {
  if (s.position && (!std::isfinite(s.position->x) || !std::isfinite(s.position->y))) {
    nilo::fuzz::broken("a position read is not finite");
  }
  if (s.size && !(std::isfinite(s.size->width) && std::isfinite(s.size->height) && s.size->width > 0 &&
                  s.size->height > 0)) {
    nilo::fuzz::broken("a size read is not finite and positive");
  }
  if (s.background) {
    const auto& c = *s.background;
    if (!unit(c.red) || !unit(c.green) || !unit(c.blue) || c.alpha != 1) {
      nilo::fuzz::broken("a background read is not an opaque colour");
    }
    // The channels are compared exactly, so each one read must be a value that its printed hex
    // form gives back without rounding.
    const auto again = parse_hex_color(hex_color(c));
    if (!again || again->red != c.red || again->green != c.green || again->blue != c.blue) {
      nilo::fuzz::broken("a background does not print back");
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  WindowStates states = parse_window_states(nilo::fuzz::text(data, size));
  // This runs before the round trip, so an unusable value is reported as itself and not as a
  // mismatch between two reads.
  for (const auto& [label, state] : states) check_usable(state);
  if (parse_window_states(serialize_window_states(states)) != states) {
    nilo::fuzz::broken("the state written does not read back the same");
  }
  return 0;
}
