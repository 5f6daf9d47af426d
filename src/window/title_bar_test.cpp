/*
 * Runs the title-bar pass against an in-memory window and views, then reads back the frames, write
 * counts and background colour it left. Each test builds its own fakes, so nothing carries over
 * between tests; within a test, repeated passes share them, and later expectations build on
 * earlier passes.
 */
#include "window/title_bar.h"

#include <gtest/gtest.h>

#include <cmath>

#include "support/fake_native_window.h"

namespace nilo::window {
namespace {

using shell::Rect;
using shell::Rgba;

using FakeView = shell::testing::FakeNativeView;
using FakeNative = shell::testing::FakeNativeWindow;

TEST(TitleBarPass, WindowedUsesTheLayoutRectAndWritesOnlyChanges) {
  FakeView v;
  FakeNative w;
  w.views = {&v};
  run_title_bar_pass(w);
  EXPECT_EQ(v.writes, 1);
  // The fake's layout rect is 820 high, 32 less than its 852 content bounds.
  EXPECT_EQ(v.f.height, 820);
  run_title_bar_pass(w);
  EXPECT_EQ(v.writes, 1) << "frame already in place";
  v.f.x = NAN;
  run_title_bar_pass(w);
  EXPECT_EQ(v.writes, 2) << "NaN counts as different";
}

TEST(TitleBarPass, FullScreenStripHeight) {
  const double nan = std::nan("");
  struct Case {
    std::optional<Rect> title_bar;
    double strip;
  } cases[] = {
      {std::nullopt, 32},                      // no separate title-bar window
      {Rect{100, 900, 1280, 28}, 52},          // reaches down 52 from the top (952 - 900)
      {Rect{100, 940, 1280, 28}, 28},          // c = 12 < height
      {Rect{100, 960, 1280, 28}, 28},          // c < 0: height
      {Rect{100, 800, 1280, 28}, 32},          // c = 152 > 120: default
      {Rect{100, 952, 1280, 0}, 32},           // m = 0: default
      {Rect{100, 930, 1280, nan}, 22},         // NaN height ignored
      {Rect{100, nan, 1280, 40}, 40},          // NaN c: height
  };
  for (const auto& c : cases) {
    FakeView v;
    FakeNative w;
    // The extra low bit checks that full screen is recognised among other style bits.
    w.mask = shell::kFullScreenStyleMask | 1;
    w.title_bar = c.title_bar;
    w.views = {&v};
    run_title_bar_pass(w);
    EXPECT_EQ(v.f.y, 0);
    // With the title bar at y = 900 the strip is 52, leaving a height of 800. A failure prints the
    // case's y, or -1 without a title bar.
    EXPECT_EQ(v.f.height, 852 - c.strip) << (c.title_bar ? c.title_bar->y : -1);
  }
}

TEST(TitleBarPass, ThemeColourLastSubviewWinsAndIsNeverReset) {
  FakeView a, b, c;
  a.color = Rgba{1, 0, 0, 1};
  b.color = Rgba{0, 1, 0, 1};
  c.has_color = false;
  // Blue would win as the last colour if the pass ignored has_theme_color().
  c.color = Rgba{0, 0, 1, 1};
  FakeNative w;
  w.views = {&a, &b, &c};
  run_title_bar_pass(w);
  ASSERT_TRUE(w.background);
  EXPECT_EQ(w.background->green, 1);
  EXPECT_EQ(c.writes, 1) << "a view without the property still gets its frame";
  a.color.reset();
  b.color.reset();
  run_title_bar_pass(w);
  EXPECT_EQ(w.background->green, 1);
}

TEST(TitleBarPass, NoContentViewDoesNothing) {
  FakeView v;
  FakeNative w;
  w.content = false;
  w.views = {&v};
  run_title_bar_pass(w);
  EXPECT_EQ(v.writes, 0);
}

}  // namespace
}  // namespace nilo::window
