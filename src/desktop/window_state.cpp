/*
 * Turns window states into JSON text and back, and moves that text to and from disk. Loading reads
 * the whole file, parses it without exceptions and builds each entry from small typed readers that
 * answer with an empty optional instead of an error. Saving builds the complete text in memory
 * first and hands it to the atomic replace in one call. Colours are stored as hex text, so
 * hex_color and parse_hex_color must stay in step for a saved colour to come back the same.
 */
#include "desktop/window_state.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include <nlohmann/json.hpp>

#include "shell/atomic_file.h"

namespace nilo::desktop {

namespace {

std::optional<double> finite_number(const nlohmann::json& entry, const char* key) {
  auto it = entry.find(key);
  if (it == entry.end() || !it->is_number()) return std::nullopt;
  double v = it->get<double>();
  if (!std::isfinite(v)) return std::nullopt;
  return v;
}

std::optional<bool> flag(const nlohmann::json& entry, const char* key) {
  auto it = entry.find(key);
  if (it == entry.end() || !it->is_boolean()) return std::nullopt;
  return it->get<bool>();
}

std::optional<shell::Rgba> color(const nlohmann::json& entry, const char* key) {
  auto it = entry.find(key);
  if (it == entry.end() || !it->is_string()) return std::nullopt;
  return parse_hex_color(it->get_ref<const std::string&>());
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

WindowState parse_entry(const nlohmann::json& entry) {
  WindowState s;
  auto x = finite_number(entry, "x");
  auto y = finite_number(entry, "y");
  // Half a position counts as none: with x at 1 and y missing, the position stays empty.
  if (x && y) s.position = Point{*x, *y};
  auto w = finite_number(entry, "width");
  auto h = finite_number(entry, "height");
  if (w && h && *w > 0 && *h > 0) s.size = shell::Size{*w, *h};
  s.maximized = flag(entry, "maximized");
  s.visible = flag(entry, "visible");
  s.decorated = flag(entry, "decorated");
  s.fullscreen = flag(entry, "fullscreen");
  s.background = color(entry, "background");
  return s;
}

}  // namespace

WindowState state_to_save(const WindowState& seen, const WindowState* saved) {
  WindowState out = seen;
  // Position is the one aspect that falls back; an empty size or flag in `seen` stays empty.
  // `saved` may be null, when nothing was recorded for the window.
  if (!out.position && saved) out.position = saved->position;
  return out;
}

std::string hex_color(const shell::Rgba& c) {
  auto byte = [](double v) {
    if (!(v > 0)) return 0;  // also NaN
    // Capping before scaling keeps the result at 255 or less, so it fits two hex digits. 0.5
    // scales to 127.5, which lround takes away from zero to 128, written "80".
    return static_cast<int>(std::lround(std::min(v, 1.0) * 255));
  };
  char text[8];
  std::snprintf(text, sizeof text, "#%02x%02x%02x", byte(c.red), byte(c.green), byte(c.blue));
  return text;
}

std::optional<shell::Rgba> parse_hex_color(std::string_view text) {
  if (text.size() != 7 || text[0] != '#') return std::nullopt;
  int v[3];
  for (int i = 0; i < 3; ++i) {
    // The length check above keeps both indexes in range: the three passes read characters 1 and
    // 2, 3 and 4, then 5 and 6.
    int hi = hex_digit(text[1 + 2 * i]), lo = hex_digit(text[2 + 2 * i]);
    if (hi < 0 || lo < 0) return std::nullopt;
    v[i] = hi * 16 + lo;
  }
  return shell::Rgba{v[0] / 255.0, v[1] / 255.0, v[2] / 255.0, 1.0};
}

std::filesystem::path window_state_path(const std::filesystem::path& data_dir) {
  return data_dir / kWindowStateFileName;
}

WindowStates parse_window_states(std::string_view text) {
  WindowStates out;
  auto doc = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (!doc.is_object()) return out;  // also the parser's "discarded" value
  for (auto& [label, entry] : doc.items()) {
    if (!entry.is_object()) continue;
    out.emplace(label, parse_entry(entry));
  }
  return out;
}

std::string serialize_window_states(const WindowStates& states) {
  auto doc = nlohmann::json::object();
  for (const auto& [label, s] : states) {
    // A state whose aspects are all empty is still written, as {}, so its label survives a reload.
    auto entry = nlohmann::json::object();
    if (s.position) {
      entry["x"] = s.position->x;
      entry["y"] = s.position->y;
    }
    if (s.size) {
      entry["width"] = s.size->width;
      entry["height"] = s.size->height;
    }
    if (s.maximized) entry["maximized"] = *s.maximized;
    if (s.visible) entry["visible"] = *s.visible;
    if (s.decorated) entry["decorated"] = *s.decorated;
    if (s.fullscreen) entry["fullscreen"] = *s.fullscreen;
    if (s.background) entry["background"] = hex_color(*s.background);
    doc[label] = std::move(entry);
  }
  // Labels are arbitrary text; replace invalid UTF-8 rather than throw.
  return doc.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
}

WindowStates load_window_states(const std::filesystem::path& path) {
  auto text = shell::read_whole_file(path);
  return text ? parse_window_states(*text) : WindowStates{};
}

Status save_window_states(const std::filesystem::path& path, const WindowStates& states) {
  return shell::replace_file_atomically(path, serialize_window_states(states), "window-state");
}

}  // namespace nilo::desktop
