/*
 * Replays commits, finishes and colour changes through a fresh ThemeColorWatch per case and checks
 * the verdict on each colour change.
 */
#include "desktop/theme_color_watch.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace nilo::desktop {
namespace {

using namespace std::chrono_literals;

TEST(ThemeColorWatch, FollowsOnlyTheLoadsOwnColour) {
  // Steps: 'c' commit, 'f' finish, 'x' colour change (expects the verdict); each after `at` ms.
  struct Step {
    char what;
    int at;
    // Compared for 'x' steps only; the others leave it false.
    bool follow = false;
  };
  struct Case {
    const char* name;
    std::vector<Step> steps;
  };
  const Case cases[] = {
      {"colour during the load", {{'c', 0}, {'x', 50, true}, {'f', 100}}},
      {"colour after the finish", {{'c', 0}, {'f', 100}, {'x', 1500, true}}},
      {"a script change after the colour came", {{'c', 0}, {'f', 100}, {'x', 300, true}, {'x', 2000, false}}},
      {"too late to be the load's", {{'c', 0}, {'f', 100}, {'x', 5200, false}}},
      {"just in time", {{'c', 0}, {'f', 100}, {'x', 5100, true}}},
      {"no load yet", {{'x', 10, false}}},
      {"each load gets its own", {{'c', 0}, {'x', 10, true}, {'f', 20}, {'c', 1000}, {'f', 1100}, {'x', 1900, true}}},
      {"a new commit re-arms a late watch", {{'c', 0}, {'f', 10}, {'c', 9000}, {'x', 9100, true}}},
  };
  for (const auto& c : cases) {
    ThemeColorWatch watch;
    // Time points are built by hand, not read from the clock, so the kLateness limit is tested
    // without waiting.
    const auto start = ThemeColorWatch::Clock::time_point{} + 1h;
    int n = 0;
    for (const auto& s : c.steps) {
      // Each `at` counts from start, not from the step before. A finish at 100 and a change at
      // 5100 are exactly 5000 ms apart, which changed() still accepts; 5200 is past the limit.
      const auto now = start + std::chrono::milliseconds(s.at);
      ++n;
      if (s.what == 'c') watch.committed();
      if (s.what == 'f') watch.finished(now);
      if (s.what == 'x') EXPECT_EQ(watch.changed(now), s.follow) << c.name << ", step " << n;
    }
  }
}

}  // namespace
}  // namespace nilo::desktop
