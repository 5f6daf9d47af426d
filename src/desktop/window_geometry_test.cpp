/*
 * Drives WindowGeometryTracker with scripted signals and compares what it reports. The main table
 * plays a list of steps into a fresh tracker and compares the whole WindowState with the one
 * want() builds; two smaller tests cover a display without positions and the answers of
 * configured(). No window or display is involved, so a case can give the signals in whatever order
 * it needs.
 */
#include "desktop/window_geometry.h"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

namespace nilo::desktop {
namespace {

// Each kind becomes one tracker call in the switch below. The two Read kinds differ only in the
// `mapped` flag, and Maximized, FullScreen and Normal are three settings of the same
// state_changed() call.
enum class Kind { Configured, ReadMapped, ReadUnmapped, Maximized, FullScreen, Normal, Shown, Hidden, CloseRequested };

struct Step {
  Kind kind;
  // Used by the Configured and Read kinds; the others ignore it.
  IntRect geometry{};
};

struct Expected {
  std::optional<IntRect> normal;  // the saved position and size
  bool maximized = false, fullscreen = false, visible = false;
};

// Builds the state that state() should give on a display that tells positions. Without a normal
// geometry, position and size both stay unset; `decorated` is not touched either, so a tracker
// that filled it in would fail the comparison.
WindowState want(const Expected& e) {
  WindowState s;
  if (e.normal) {
    s.position = Point{double(e.normal->x), double(e.normal->y)};
    s.size = shell::Size{double(e.normal->width), double(e.normal->height)};
  }
  s.maximized = e.maximized;
  s.fullscreen = e.fullscreen;
  s.visible = e.visible;
  return s;
}

TEST(WindowGeometryTracker, KeepsTheLastNormalGeometryAndState) {
  // The three rectangles differ in every field, so a single number taken from the wrong one shows
  // up.
  const IntRect a{100, 120, 700, 500}, b{210, 220, 720, 530}, screen{0, 0, 1920, 1080};
  struct Case {
    const char* name;
    std::vector<Step> steps;
    Expected expected;
  };
  const Case cases[] = {
      {"nothing known", {}, {}},
      {"shown and mapped", {{Kind::Shown}, {Kind::ReadMapped, a}}, {a, false, false, true}},
      {"an unmapped window's answer is not taken", {{Kind::ReadUnmapped, a}}, {}},
      {"moved and resized by the user", {{Kind::Shown}, {Kind::ReadMapped, a}, {Kind::Configured, b}, {Kind::ReadMapped, b}},
       {b, false, false, true}},
      {"a configure event alone is not the normal geometry", {{Kind::Shown}, {Kind::Configured, b}},
       {std::nullopt, false, false, true}},
      {"maximized keeps the geometry from before",
       {{Kind::Shown}, {Kind::ReadMapped, a}, {Kind::Maximized}, {Kind::Configured, screen}, {Kind::ReadMapped, screen}},
       {a, true, false, true}},
      {"full screen keeps the geometry from before",
       {{Kind::Shown}, {Kind::ReadMapped, a}, {Kind::FullScreen}, {Kind::ReadMapped, screen}}, {a, false, true, true}},
      {"back to normal takes the geometry again",
       {{Kind::Shown}, {Kind::ReadMapped, a}, {Kind::Maximized}, {Kind::ReadMapped, screen}, {Kind::Normal},
        {Kind::ReadMapped, b}},
       {b, false, false, true}},
      {"hidden", {{Kind::Shown}, {Kind::ReadMapped, a}, {Kind::Hidden}}, {a, false, false, false}},
      {"the hide of a close keeps it visible",
       {{Kind::Shown}, {Kind::ReadMapped, a}, {Kind::CloseRequested}, {Kind::ReadMapped, b}, {Kind::Hidden}},
       {b, false, false, true}},
      {"a window closed while maximized",
       {{Kind::Shown}, {Kind::ReadMapped, a}, {Kind::Maximized}, {Kind::CloseRequested}, {Kind::ReadMapped, screen},
        {Kind::Hidden}},
       {a, true, false, true}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new tracker per case, since a maximized state or a close request would otherwise carry
    // over into the next.
    WindowGeometryTracker window;
    for (const auto& step : c.steps) {
      switch (step.kind) {
        // The answer is dropped because the last test covers it; here the event only has to leave
        // the normal geometry alone.
        case Kind::Configured: (void)window.configured(step.geometry); break;
        case Kind::ReadMapped: window.read(true, step.geometry); break;
        case Kind::ReadUnmapped: window.read(false, step.geometry); break;
        case Kind::Maximized: window.state_changed(true, false); break;
        case Kind::FullScreen: window.state_changed(false, true); break;
        case Kind::Normal: window.state_changed(false, false); break;
        case Kind::Shown: window.shown(); break;
        case Kind::Hidden: window.hidden(); break;
        // A close request does not stop later reads: in the case of a hide after a close, b is
        // read after the request and replaces a.
        case Kind::CloseRequested: window.close_requested(); break;
      }
    }
    EXPECT_EQ(window.state(), want(c.expected));
    EXPECT_EQ(window.maximized(), c.expected.maximized);
    EXPECT_EQ(window.fullscreen(), c.expected.fullscreen);
  }
}

TEST(WindowGeometryTracker, WithoutPositionsTheStateHasTheSizeOnly) {
  WindowGeometryTracker window;
  // Affects state() only: the read below still stores 0,0 with the size, and the position is left
  // out when the state is built.
  window.positions_unknown();
  (void)window.configured({0, 0, 1000, 700});
  window.shown();
  window.read(true, {0, 0, 1000, 700});
  const WindowState s = window.state();
  EXPECT_FALSE(s.position.has_value());
  // Ends the test here when there is no size, because the next lines dereference it.
  ASSERT_TRUE(s.size.has_value());
  EXPECT_EQ(s.size->width, 1000);
  EXPECT_EQ(s.size->height, 700);
  EXPECT_EQ(s.visible, true);
}

TEST(WindowGeometryTracker, ConfigureTellsMovesAndResizes) {
  struct Case {
    const char* name;
    IntRect before;  // width 0: no configure event before
    IntRect now;
    bool moved, resized;
  };
  const Case cases[] = {
      {"the first one does both", {}, {10, 20, 300, 200}, true, true},
      {"the same again does nothing", {10, 20, 300, 200}, {10, 20, 300, 200}, false, false},
      {"moved", {10, 20, 300, 200}, {11, 20, 300, 200}, true, false},
      {"moved down", {10, 20, 300, 200}, {10, 21, 300, 200}, true, false},
      {"wider", {10, 20, 300, 200}, {10, 20, 301, 200}, false, true},
      {"taller", {10, 20, 300, 200}, {10, 20, 300, 199}, false, true},
      {"both", {10, 20, 300, 200}, {0, 0, 640, 480}, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WindowGeometryTracker window;
    // Width 0 skips the earlier event, so the first case meets a tracker that has seen none, where
    // both answers are true whatever the rectangle.
    if (c.before.width) (void)window.configured(c.before);
    // From 10,20 to 11,20 at an unchanged 300 by 200, only x differs: moved, not resized.
    auto change = window.configured(c.now);
    EXPECT_EQ(change.moved, c.moved);
    EXPECT_EQ(change.resized, c.resized);
  }
}

}  // namespace
}  // namespace nilo::desktop
