// A small view of the native window and its views, in the terms the title-bar
// pass uses: rectangles in points with y growing upwards, a style mask, the
// content view's direct subviews and a page theme colour.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

namespace nilo::shell {

struct Rect {
  double x = 0, y = 0, width = 0, height = 0;
};

struct Rgba {
  double red = 0, green = 0, blue = 0, alpha = 1;
};

inline constexpr std::uint64_t kFullScreenStyleMask = 1u << 14;

class NativeView {
 public:
  virtual ~NativeView() = default;
  virtual Rect frame() const = 0;
  virtual void set_frame(const Rect& frame) = 0;
  // Whether the view has a theme-colour property at all.
  virtual bool has_theme_color() const = 0;
  virtual std::optional<Rgba> theme_color() const = 0;
};

class NativeWindow {
 public:
  virtual ~NativeWindow() = default;
  virtual bool has_content_view() const = 0;
  virtual Rect content_bounds() const = 0;
  virtual std::vector<NativeView*> subviews() = 0;
  virtual std::uint64_t style_mask() const = 0;
  virtual Rect content_layout_rect() const = 0;
  virtual Rect frame() const = 0;
  // Frame of the window that holds the close button when it is not this
  // window (full screen), else nothing.
  virtual std::optional<Rect> separate_title_bar_frame() const = 0;
  virtual void set_background_color(const Rgba& color) = 0;
};

}  // namespace nilo::shell
