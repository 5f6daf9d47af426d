/*
 * Converts per-window state to JSON and back and keeps it in one file. Reading is lenient: a
 * missing file, unparsable text or a wrongly typed field gives fewer values instead of an error.
 * Saving writes a temporary file beside the target, syncs it and renames it over the old one, so a
 * failure before the rename leaves the previous file as it was.
 */
#include "shell/window_state.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <fstream>
#include <sstream>
#include <system_error>

#include <nlohmann/json.hpp>

namespace nilo::shell {

namespace {

constexpr std::string_view kErrCreateFolder = "cannot create the window-state folder";
constexpr std::string_view kErrCreateTemp = "cannot create a temporary window-state file";
constexpr std::string_view kErrWrite = "cannot write the window-state file";
constexpr std::string_view kErrRename = "cannot replace the window-state file";

// The error number is a parameter because cleanup calls made before reporting can overwrite errno.
Unexpected<Error> os_error(std::string_view what, const std::filesystem::path& p, int err) {
  return fail(std::string(what) + " " + p.string() + ": " + std::strerror(err));
}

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

WindowState parse_entry(const nlohmann::json& entry) {
  WindowState s;
  auto x = finite_number(entry, "x");
  auto y = finite_number(entry, "y");
  // A coordinate without its partner is dropped. Negative positions are kept, while a size needs
  // both sides above zero: 800 by 0 leaves the size unset.
  if (x && y) s.position = Point{*x, *y};
  auto w = finite_number(entry, "width");
  auto h = finite_number(entry, "height");
  if (w && h && *w > 0 && *h > 0) s.size = Size{*w, *h};
  s.maximized = flag(entry, "maximized");
  s.visible = flag(entry, "visible");
  s.decorated = flag(entry, "decorated");
  s.fullscreen = flag(entry, "fullscreen");
  return s;
}

// Writes all of `data`, retrying short writes and interruptions.
bool write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    // After a short write of 10 bytes out of 30, the next round sends the remaining 20.
    data.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

}  // namespace

std::filesystem::path window_state_path(const std::filesystem::path& data_dir) {
  return data_dir / kWindowStateFileName;
}

WindowStates parse_window_states(std::string_view text) {
  WindowStates out;
  auto doc = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (!doc.is_object()) return out;  // also the parser's "discarded" value
  for (auto& [label, entry] : doc.items()) {
    if (!entry.is_object()) continue;
    // An object without a usable field still gets an entry, with its fields unset.
    out.emplace(label, parse_entry(entry));
  }
  return out;
}

std::string serialize_window_states(const WindowStates& states) {
  auto doc = nlohmann::json::object();
  for (const auto& [label, s] : states) {
    auto entry = nlohmann::json::object();
    // Unset fields are left out rather than written as null, so they read back as unset.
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
    doc[label] = std::move(entry);
  }
  // Labels are arbitrary text; replace invalid UTF-8 rather than throw.
  return doc.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
}

WindowStates load_window_states(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return {};
  std::ostringstream buf;
  buf << in.rdbuf();
  if (in.bad()) return {};
  return parse_window_states(buf.str());
}

Status save_window_states(const std::filesystem::path& path, const WindowStates& states) {
  // A bare file name has an empty parent, which create_directories could not use.
  const std::filesystem::path dir = path.has_parent_path() ? path.parent_path() : ".";
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) return os_error(kErrCreateFolder, dir, ec.value());

  // The temporary file shares the target's folder because rename cannot cross file systems.
  // mkstemp replaces the six X's in place, so the string then holds the real name.
  std::string tmpl = (dir / (path.filename().string() + ".XXXXXX")).string();
  int fd = ::mkstemp(tmpl.data());
  if (fd < 0) return os_error(kErrCreateTemp, dir, errno);
  const std::string tmp = tmpl;

  const std::string text = serialize_window_states(states);
  // The data must reach the disk before the rename; otherwise a crash could leave the final name
  // on an incomplete file.
  if (!write_all(fd, text) || ::fsync(fd) != 0) {
    // Saved first, since close and unlink may change errno.
    int err = errno;
    ::close(fd);
    ::unlink(tmp.c_str());
    return os_error(kErrWrite, tmp, err);
  }
  // Closing can still report a delayed write error, so the old file is not replaced until it
  // succeeds.
  if (::close(fd) != 0) {
    int err = errno;
    ::unlink(tmp.c_str());
    return os_error(kErrWrite, tmp, err);
  }
  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    int err = errno;
    ::unlink(tmp.c_str());
    return os_error(kErrRename, path, err);
  }
  // The rename is durable only once the folder itself is on disk; a failure
  // here leaves a complete file either way, so it is not reported.
  int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0) {
    (void)::fsync(dfd);
    ::close(dfd);
  }
  return {};
}

}  // namespace nilo::shell
