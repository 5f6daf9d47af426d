/*
 * Answers the colour changes of a load: the first one disarms the watch, even when late.
 */
#include "desktop/theme_color_watch.h"

namespace nilo::desktop {

bool ThemeColorWatch::changed(Clock::time_point now) {
  // No finish time yet means the load is still running, which counts as in time.
  const bool in_time = !finished_at_ || now - *finished_at_ <= kLateness;
  const bool follow = armed_ && in_time;
  armed_ = false;
  return follow;
}

}  // namespace nilo::desktop
