#include "window/title_bar.h"

#include <gtest/gtest.h>

#include <cmath>

namespace nilo::window {
namespace {

using shell::Rect;
using shell::Rgba;

struct FakeView : shell::NativeView {
  Rect f;
  int writes = 0;
  bool has_color = true;
  std::optional<Rgba> color;
  Rect frame() const override { return f; }
  void set_frame(const Rect& r) override { f = r, ++writes; }
  bool has_theme_color() const override { return has_color; }
  std::optional<Rgba> theme_color() const override { return color; }
};

struct FakeNative : shell::NativeWindow {
  bool content = true;
  Rect bounds{0, 0, 1280, 852}, layout{0, 0, 1280, 820}, wframe{100, 100, 1280, 852};
  std::uint64_t mask = 0;
  std::optional<Rect> title_bar;
  std::vector<FakeView*> views;
  std::optional<Rgba> background;
  bool has_content_view() const override { return content; }
  Rect content_bounds() const override { return bounds; }
  std::vector<shell::NativeView*> subviews() override { return {views.begin(), views.end()}; }
  std::uint64_t style_mask() const override { return mask; }
  Rect content_layout_rect() const override { return layout; }
  Rect frame() const override { return wframe; }
  std::optional<Rect> separate_title_bar_frame() const override { return title_bar; }
  void set_background_color(const Rgba& c) override { background = c; }
};

TEST(TitleBarPass, WindowedUsesTheLayoutRectAndWritesOnlyChanges) {
  FakeView v;
  FakeNative w;
  w.views = {&v};
  run_title_bar_pass(w);
  EXPECT_EQ(v.writes, 1);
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
    w.mask = shell::kFullScreenStyleMask | 1;
    w.title_bar = c.title_bar;
    w.views = {&v};
    run_title_bar_pass(w);
    EXPECT_EQ(v.f.y, 0);
    EXPECT_EQ(v.f.height, 852 - c.strip) << (c.title_bar ? c.title_bar->y : -1);
  }
}

TEST(TitleBarPass, ThemeColourLastSubviewWinsAndIsNeverReset) {
  FakeView a, b, c;
  a.color = Rgba{1, 0, 0, 1};
  b.color = Rgba{0, 1, 0, 1};
  c.has_color = false;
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
