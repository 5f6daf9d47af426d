/*
 * Steps, clamps and stores the page zoom. ScrollZoom turns scroll deltas into commands,
 * next_zoom() applies a command using the table from zoom_levels(), and the file functions pass
 * levels through clamp_zoom() both when writing and when reading.
 */
#include "desktop/page_zoom.h"

#include <cmath>

#include <nlohmann/json.hpp>

#include "shell/atomic_file.h"

namespace nilo::desktop {
namespace {

constexpr double kStepFactor = 1.1;
// Levels computed by repeated multiplication differ from a stored text in
// the last bits; closer than this counts as the same level.
constexpr double kSameLevel = 1e-6;

std::vector<double> make_levels() {
  std::vector<double> levels{kMinZoom};
  for (int n = -20; n <= 20; ++n) {
    const double level = std::pow(kStepFactor, n);
    // The ends are added by hand, so powers at or beyond them are dropped. Of n = -20 to 20, only
    // -7 (about 0.513) to 11 (about 2.853) stay, which keeps the list ascending, as next_zoom()
    // needs.
    if (level > kMinZoom + kSameLevel && level < kMaxZoom - kSameLevel) levels.push_back(level);
  }
  levels.push_back(kMaxZoom);
  return levels;
}

}  // namespace

const std::vector<double>& zoom_levels() {
  static const std::vector<double> levels = make_levels();
  return levels;
}

double clamp_zoom(double level) {
  if (!std::isfinite(level) || level <= 0) return kDefaultZoom;
  if (level < kMinZoom) return kMinZoom;
  if (level > kMaxZoom) return kMaxZoom;
  return level;
}

double next_zoom(double current, ZoomCommand command) {
  const double from = clamp_zoom(current);
  const auto& levels = zoom_levels();
  switch (command) {
    case ZoomCommand::Reset:
      return kDefaultZoom;
    case ZoomCommand::In:
      for (double level : levels) {
        // The first level clearly above wins: from 1.05 this gives 1.1, and Out gives 1.0. The
        // margin stops a stored 1.21 from stepping to the computed 1.21.
        if (level > from + kSameLevel) return level;
      }
      return kMaxZoom;
    case ZoomCommand::Out:
      for (auto it = levels.rbegin(); it != levels.rend(); ++it) {
        if (*it < from - kSameLevel) return *it;
      }
      return kMinZoom;
  }
  return from;
}

std::optional<ZoomCommand> ScrollZoom::scrolled(double delta_y) {
  // A NaN or infinity added to pending_ would stay in the sum.
  if (!std::isfinite(delta_y)) return std::nullopt;
  // A change of direction starts the count afresh.
  if ((pending_ > 0 && delta_y < 0) || (pending_ < 0 && delta_y > 0)) pending_ = 0;
  pending_ += delta_y;
  if (pending_ <= -1) {
    // Keeps the remainder: three deltas of -0.4 reach -1.2, give one In and leave -0.2.
    pending_ += 1;
    return ZoomCommand::In;
  }
  if (pending_ >= 1) {
    pending_ -= 1;
    return ZoomCommand::Out;
  }
  return std::nullopt;
}

std::filesystem::path zoom_file_path(const std::filesystem::path& data_dir) { return data_dir / kZoomFileName; }

double parse_zoom_file(std::string_view text) {
  auto json = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
  // With exceptions off, malformed text parses to a discarded value, which is not an object and so
  // ends here too.
  if (!json.is_object()) return kDefaultZoom;
  auto it = json.find("zoom");
  if (it == json.end() || !it->is_number()) return kDefaultZoom;
  return clamp_zoom(it->get<double>());
}

std::string serialize_zoom_file(double level) {
  nlohmann::json json = nlohmann::json::object();
  // Clamping first means a non-finite level is written as 1.0, since JSON has no number for it.
  json["zoom"] = clamp_zoom(level);
  return json.dump() + "\n";
}

double load_zoom(const std::filesystem::path& path) {
  auto text = shell::read_whole_file(path);
  return text ? parse_zoom_file(*text) : kDefaultZoom;
}

Status save_zoom(const std::filesystem::path& path, double level) {
  return shell::replace_file_atomically(path, serialize_zoom_file(level), "zoom");
}

}  // namespace nilo::desktop
