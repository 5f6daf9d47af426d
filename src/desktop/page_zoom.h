// Page zoom: the levels Ctrl+plus, Ctrl+minus, Ctrl+0 and Ctrl+scroll step
// through, and the zoom file that keeps the level across runs.
//
// Levels go from 50 % to 300 % in steps of 10 % of the current level (100 %,
// 110 %, 121 %, …, 285 %, then 300 %; 91 %, 83 %, …, 51 %, then 50 %). A
// level read from anywhere is taken as it is once clamped into that range;
// the next step goes to the nearest listed level beyond it.
//
// The zoom file, "<data_dir>/.zoom.json", holds one JSON object
// {"zoom": 1.21}. It is separate from the window-state file, whose format it
// leaves alone. A missing, unreadable or malformed file, or one whose level is
// not a positive finite number, reads as 100 %. Saving replaces the file
// atomically.
//
// Pure functions and a small value class: any thread, no global state.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/result.h"

namespace nilo::desktop {

inline constexpr double kMinZoom = 0.5;
inline constexpr double kMaxZoom = 3.0;
inline constexpr double kDefaultZoom = 1.0;
inline constexpr std::string_view kZoomFileName = ".zoom.json";
// The tag of the zoom's lines on standard error.
inline constexpr std::string_view kZoomLogTag = "zoom";

enum class ZoomCommand { In, Out, Reset };

// Every level, ascending, from kMinZoom to kMaxZoom.
const std::vector<double>& zoom_levels();

// A level within [kMinZoom, kMaxZoom]; anything not a positive finite number
// is kDefaultZoom.
double clamp_zoom(double level);

// The level after `command` from `current` (clamped first).
double next_zoom(double current, ZoomCommand command);

// Ctrl+scroll: wheel clicks and smooth-scroll deltas (negative = up = in)
// add up; each whole notch is one step.
class ScrollZoom {
 public:
  // The step the scroll completes, if any.
  std::optional<ZoomCommand> scrolled(double delta_y);

 private:
  double pending_ = 0;
};

// <data_dir>/.zoom.json
std::filesystem::path zoom_file_path(const std::filesystem::path& data_dir);

// The file's text to a level, forgiving as described above. Never fails.
double parse_zoom_file(std::string_view text);
std::string serialize_zoom_file(double level);

// Reads the file; anything unreadable is kDefaultZoom.
double load_zoom(const std::filesystem::path& path);
// Replaces the file atomically (errors name the "zoom" file).
Status save_zoom(const std::filesystem::path& path, double level);

}  // namespace nilo::desktop
