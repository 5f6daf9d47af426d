// The zoom file: a level read is always one the window can show (finite,
// within the zoom range), written it reads back the same, and a step from it
// stays in range and goes the way it was asked.
#include <cmath>
#include <cstring>

#include "desktop/page_zoom.h"
#include "fuzz_input.h"

namespace {

using namespace nilo::desktop;

bool in_range(double level) { return std::isfinite(level) && level >= kMinZoom && level <= kMaxZoom; }

void check_level(double level) {
  if (!in_range(level)) nilo::fuzz::broken("a level read lies outside the zoom range");
  if (parse_zoom_file(serialize_zoom_file(level)) != level) {
    nilo::fuzz::broken("the level written does not read back the same");
  }
  const double in = next_zoom(level, ZoomCommand::In);
  const double out = next_zoom(level, ZoomCommand::Out);
  if (!in_range(in) || !in_range(out)) nilo::fuzz::broken("a step leaves the zoom range");
  if (in < level || out > level) nilo::fuzz::broken("a step goes the wrong way");
  if (level < kMaxZoom && !(in > level)) nilo::fuzz::broken("zooming in below the largest level does not zoom in");
  if (level > kMinZoom && !(out < level)) nilo::fuzz::broken("zooming out above the smallest level does not zoom out");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  check_level(parse_zoom_file(nilo::fuzz::text(data, size)));
  // The input's first eight bytes as a level handed to the writer (NaN,
  // infinities, negatives, tiny and huge values included): it saves the
  // level clamped, and that is what reads back.
  if (size >= sizeof(double)) {
    double level;
    std::memcpy(&level, data, sizeof level);
    const double read = parse_zoom_file(serialize_zoom_file(level));
    if (read != clamp_zoom(level)) nilo::fuzz::broken("a level saved does not read back clamped");
    check_level(read);
  }
  return 0;
}
