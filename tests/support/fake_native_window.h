// A native window and views held in memory, for the title-bar pass and
// whatever else reads or writes the native view: the test sets what the
// window reports, and reads back what was written (frames, how often, the
// background colour). Main thread only, like the real one.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "shell/native_window.h"

namespace nilo::shell::testing {

class FakeNativeView : public NativeView {
 public:
  Rect frame() const override { return f; }
  void set_frame(const Rect& r) override { f = r, ++writes; }
  bool has_theme_color() const override { return has_color; }
  std::optional<Rgba> theme_color() const override { return color; }

  Rect f;
  int writes = 0;  // frames set
  bool has_color = true;
  std::optional<Rgba> color;
};

// By default a 1280 × 852 windowed window with a content view, a 32 pt title
// bar and no subviews.
class FakeNativeWindow : public NativeWindow {
 public:
  bool has_content_view() const override { return content; }
  Rect content_bounds() const override { return bounds; }
  std::vector<NativeView*> subviews() override { return {views.begin(), views.end()}; }
  std::uint64_t style_mask() const override { return mask; }
  Rect content_layout_rect() const override { return layout; }
  Rect frame() const override { return wframe; }
  std::optional<Rect> separate_title_bar_frame() const override { return title_bar; }
  void set_background_color(const Rgba& c) override { background = c; }

  bool content = true;
  Rect bounds{0, 0, 1280, 852}, layout{0, 0, 1280, 820}, wframe{100, 100, 1280, 852};
  std::uint64_t mask = 0;
  std::optional<Rect> title_bar;
  std::vector<FakeNativeView*> views;
  std::optional<Rgba> background;  // the last colour set
};

}  // namespace nilo::shell::testing
