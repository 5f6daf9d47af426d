// The window-state file: the last known size, place and state of each window,
// by window label, kept in the per-user data folder as ".window-state.json".
//
// File format (JSON object, one member per window label):
//   { "main": { "x": 10, "y": 20, "width": 1280, "height": 820,
//               "maximized": false, "visible": true, "decorated": true,
//               "fullscreen": false, "background": "#1d2433" } }
// Width and height are the inner (content) size, x and y the outer position,
// all in logical points. "background" is the colour the window's title bar
// last wore (the page's colour, opaque, "#rrggbb"): a window opening again
// wears it until its page draws, instead of a white page under a grey bar.
//
// Reading is forgiving: a missing, unreadable or malformed file is an empty
// map; an entry that is not an object is skipped; within an entry each aspect
// is read on its own, and one that is missing or of the wrong kind is left
// empty (the window keeps its own setting for it) while the others still count.
// Unknown members are ignored. Writing is atomic: a reader sees either the old
// file or the new one, never a mix, whatever moment the process dies.
//
// Pure functions, no global state: safe from any thread as long as two saves of
// the same file do not overlap (the window-state service saves from the main
// thread only).
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "shell/shell.h"
#include "util/result.h"

namespace nilo::desktop {

inline constexpr std::string_view kWindowStateFileName = ".window-state.json";

struct Point {
  double x = 0;
  double y = 0;
  friend bool operator==(const Point&, const Point&) = default;
};

// One window's state; an empty aspect is one the file did not record (or
// recorded unusably) and is not restored.
struct WindowState {
  std::optional<Point> position;  // both coordinates finite
  std::optional<shell::Size> size;       // inner size, both finite and > 0
  std::optional<bool> maximized;
  std::optional<bool> visible;
  std::optional<bool> decorated;
  std::optional<bool> fullscreen;
  std::optional<shell::Rgba> background;  // opaque (alpha 1)
  friend bool operator==(const WindowState& a, const WindowState& b) {
    auto same_size = [](const std::optional<shell::Size>& p, const std::optional<shell::Size>& q) {
      if (!p || !q) return p.has_value() == q.has_value();
      return p->width == q->width && p->height == q->height;
    };
    auto same_color = [](const std::optional<shell::Rgba>& p, const std::optional<shell::Rgba>& q) {
      if (!p || !q) return p.has_value() == q.has_value();
      return p->red == q->red && p->green == q->green && p->blue == q->blue && p->alpha == q->alpha;
    };
    return a.position == b.position && same_size(a.size, b.size) && a.maximized == b.maximized &&
           a.visible == b.visible && a.decorated == b.decorated && a.fullscreen == b.fullscreen &&
           same_color(a.background, b.background);
  }
};

using WindowStates = std::map<std::string, WindowState, std::less<>>;

// The state to save for a window last seen as `seen`: an aspect the window
// could not tell (a position on a display that keeps positions to itself)
// keeps its value from `saved`, the state read at start.
WindowState state_to_save(const WindowState& seen, const WindowState* saved);

// "#rrggbb" (lower case) of a colour's components (0..1, clamped, rounded to
// 8 bits); alpha is left out.
std::string hex_color(const shell::Rgba& color);
// An opaque colour from exactly "#" and six hex digits (either case); anything
// else is none.
std::optional<shell::Rgba> parse_hex_color(std::string_view text);

// <data_dir>/.window-state.json
std::filesystem::path window_state_path(const std::filesystem::path& data_dir);

// The file's text to states, forgiving as described above. Never fails.
WindowStates parse_window_states(std::string_view text);
// States to the file's text; empty aspects are left out.
std::string serialize_window_states(const WindowStates& states);

// Reads the file at `path`. Never fails: anything unreadable is an empty map.
WindowStates load_window_states(const std::filesystem::path& path);

// Replaces the file at `path` atomically: writes a temporary file in the same
// folder, flushes it to disk, renames it over `path` and flushes the folder.
// Creates the folder when missing. On error the old file is left as it was and
// no temporary file remains.
Status save_window_states(const std::filesystem::path& path, const WindowStates& states);

}  // namespace nilo::desktop
