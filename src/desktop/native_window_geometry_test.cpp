/*
 * Checks the geometry and title bar functions against fixed inputs, mostly as tables walked by a
 * loop. Rectangles are compared with exact equality, which works because the ones used here hold
 * small whole numbers. The loop checks are non-fatal and print the row's input or name, so one
 * failing row does not hide the later ones. The CSS test is the one that changes process-wide
 * state, the locale, and it restores it at its end.
 */
#include "desktop/native_window_geometry.h"

#include <gtest/gtest.h>

#include <clocale>
#include <limits>

namespace nilo::desktop {
namespace {

bool same(const shell::Rect& a, const shell::Rect& b) {
  return a.x == b.x && a.y == b.y && a.width == b.width && a.height == b.height;
}

TEST(NativeGeometry, FlipsBetweenYDownAndYUp) {
  // A view 32 px below the top of an 820 px tall container spans y-up 0..788.
  EXPECT_TRUE(same(flip_y({0, 32, 1280, 788}, 820), {0, 0, 1280, 788}));
  // The container's height less the offset and the rectangle's own height gives the new y: 820 - 0
  // - 20 = 800.
  EXPECT_TRUE(same(flip_y({10, 0, 100, 20}, 820), {10, 800, 100, 20}));
  shell::Rect r{3, 7, 11, 13};
  // The first flip gives y = 500 - 7 - 13 = 480, the second 500 - 480 - 13 = 7 again.
  EXPECT_TRUE(same(flip_y(flip_y(r, 500), 500), r));
}

TEST(NativeGeometry, MarginsPlaceTheFrameInsideTheBounds) {
  struct Case {
    shell::Rect frame, bounds;
    Margins want;
  };
  // Margins are listed left, top, right, bottom. In the fractional row the left gap 0.4 and the
  // right gap 100 - 99.6 round to 0, while the bottom gap 0.6 and the top gap 100 - 99.4 round to
  // 1. In the NaN row both horizontal gaps are NaN and become 0.
  const Case cases[] = {
      {{0, 0, 1280, 820}, {0, 0, 1280, 820}, {0, 0, 0, 0}},
      // The area below a 32 pt strip at the top (y-up: the strip is at the high end).
      {{0, 0, 1280, 788}, {0, 0, 1280, 820}, {0, 32, 0, 0}},
      {{10, 20, 100, 50}, {0, 0, 200, 100}, {10, 30, 90, 20}},
      // Outside the bounds: nothing negative.
      {{-5, -5, 300, 300}, {0, 0, 200, 100}, {0, 0, 0, 0}},
      {{0.4, 0.6, 99.2, 98.8}, {0, 0, 100, 100}, {0, 1, 0, 1}},
      {{std::numeric_limits<double>::quiet_NaN(), 0, 100, 100}, {0, 0, 100, 100}, {0, 0, 0, 0}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(margins_for(c.frame, c.bounds), c.want)
        << c.frame.x << "," << c.frame.y << " " << c.frame.width << "x" << c.frame.height;
  }
}

TEST(NativeGeometry, RestoredWindowMustOverlapAMonitor) {
  const std::vector<shell::Rect> monitors{{0, 0, 1920, 1080}, {1920, 0, 1280, 1024}};
  struct Case {
    shell::Rect window;
    bool visible;
  };
  // The limit is 50 px: x = -1250 leaves 1280 - 1250 = 30 and fails, x = -1200 leaves 80 and
  // passes. The 40 px window ends at 1910 by 1070, wholly on the first monitor, so its own size is
  // the limit it meets.
  const Case cases[] = {
      {{100, 100, 1280, 820}, true},
      {{3000, 500, 800, 600}, true},                      // second monitor
      {{-1250, 100, 1280, 820}, false},                   // 30 px left on screen
      {{-1200, 100, 1280, 820}, true},                    // 80 px left on screen
      {{5000, 100, 1280, 820}, false},                    // monitor unplugged
      {{100, 1070, 1280, 820}, false},                    // only a 10 px strip
      {{1870, 1030, 40, 40}, true},                       // small window in a corner
  };
  for (const auto& c : cases) {
    EXPECT_EQ(visible_on_any(c.window, monitors), c.visible) << c.window.x << "," << c.window.y;
  }
  // With no monitors the loop body does not run, so the window counts as not visible.
  EXPECT_FALSE(visible_on_any({0, 0, 100, 100}, {}));
}

TEST(NativeGeometry, TextIsDarkOnLightColoursAndLightOnDarkOnes) {
  struct Case {
    const char* name;
    shell::Rgba color;
    bool dark;
  };
  // The two greys sit on either side of the switch near 0.179. Pure green has luminance 0.7152 and
  // takes dark text; pure blue has 0.0722 and takes light text.
  const Case cases[] = {
      {"white", {1, 1, 1, 1}, true},
      {"black", {0, 0, 0, 1}, false},
      {"offline page #0E0E10", {14 / 255.0, 14 / 255.0, 16 / 255.0, 1}, false},
      {"#3366cc", {0x33 / 255.0, 0x66 / 255.0, 0xcc / 255.0, 1}, false},
      {"pale yellow #f5e663", {0xf5 / 255.0, 0xe6 / 255.0, 0x63 / 255.0, 1}, true},
      {"mid grey #777777 (L 0.184)", {0x77 / 255.0, 0x77 / 255.0, 0x77 / 255.0, 1}, true},
      {"grey #757575 (L 0.178)", {0x75 / 255.0, 0x75 / 255.0, 0x75 / 255.0, 1}, false},
      {"pure green reads dark", {0, 1, 0, 1}, true},
      {"pure blue reads light", {0, 0, 1, 1}, false},
      {"out of range clamps", {7, 7, 7, 1}, true},
  };
  for (const auto& c : cases) EXPECT_EQ(wants_dark_text(c.color), c.dark) << c.name;
}

TEST(NativeGeometry, TitleBarCssNamesOnlyItsWindowAndIsLocaleIndependent) {
  const char* old = std::setlocale(LC_ALL, nullptr);
  // The text is copied because a later setlocale call may overwrite the buffer behind the returned
  // pointer.
  std::string saved = old ? old : "C";
  std::setlocale(LC_ALL, "de_DE.UTF-8");  // may be missing; then the test still checks "C"
  const std::string frame =
      "window.w7.solid-csd, window.w7.solid-csd > decoration { margin: 0; padding: 0; border-width: 0; "
      "border-radius: 0; box-shadow: none; }\n";
  EXPECT_EQ(title_bar_css("w7", std::nullopt), frame);

  const std::string dark = title_bar_css("w7", shell::Rgba{14 / 255.0, 14 / 255.0, 16 / 255.0, 1});
  EXPECT_EQ(dark.substr(0, frame.size()), frame);
  EXPECT_NE(dark.find("window.w7, window.w7 headerbar, window.w7 menubar { background: rgba(14,14,16,1.000); "
                      "border-color: rgba(14,14,16,1.000); box-shadow: none; }"),
            std::string::npos)
      << dark;
  EXPECT_NE(dark.find("window.w7 headerbar .title, "), std::string::npos) << dark;
  EXPECT_NE(dark.find("{ color: #ffffff;"), std::string::npos) << dark;
  EXPECT_EQ(dark.find("#000000"), std::string::npos) << dark;

  // Channels clamp and round: 2 gives 255, -1 gives 0, and 0.5 * 255 = 127.5 rounds away from zero
  // to 128. The luminance is about 0.228, so the text is black even though alpha is low.
  const std::string light = title_bar_css("w7", shell::Rgba{2, -1, 0.5, 0.25});
  EXPECT_NE(light.find("background: rgba(255,0,128,0.250);"), std::string::npos) << light;
  EXPECT_NE(light.find("{ color: #000000;"), std::string::npos) << light;
  // Every selector names the window's own class.
  size_t windows = 0, scoped = 0;
  // Stepping one character past each match keeps find from returning the same place again. The 9
  // compared below is the length of "window.w7".
  for (size_t at = 0; (at = light.find("window", at)) != std::string::npos; ++at) {
    ++windows;
    if (light.compare(at, 9, "window.w7") == 0) ++scoped;
  }
  EXPECT_EQ(scoped, windows) << light;
  // The checks above do not return early on failure, so the locale is restored for later tests in
  // this process.
  std::setlocale(LC_ALL, saved.c_str());
}

}  // namespace
}  // namespace nilo::desktop
