#include "gtk/renderer_choice.h"

#include "desktop/user_dirs.h"

#include <unistd.h>

#include <cstdlib>
#include <system_error>

namespace nilo::gtk {

bool has_render_node(const std::filesystem::path& dri_dir) {
  std::error_code ec;
  for (std::filesystem::directory_iterator it(dri_dir, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.rfind("renderD", 0) == 0 && ::access(it->path().c_str(), R_OK | W_OK) == 0) return true;
  }
  return false;
}

std::optional<std::string> cpu_painting_value(bool render_node,
                                              const std::function<std::optional<std::string>(const char*)>& env) {
  if (render_node || env(kCpuPaintingVariable)) return std::nullopt;
  return "1";
}

void choose_renderer_for_display() {
  if (auto value = cpu_painting_value(has_render_node("/dev/dri"), desktop::environment)) {
    ::setenv(kCpuPaintingVariable, value->c_str(), 0);
  }
}

}  // namespace nilo::gtk
