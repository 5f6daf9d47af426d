/*
 * Finds out whether a usable GPU render node exists, derives the WebKit variables from that, and
 * puts them into the process environment. The decision itself takes its inputs as arguments and
 * changes nothing.
 */
#include "gtk/renderer_choice.h"

#include "desktop/user_dirs.h"

#include <unistd.h>

#include <cstdlib>
#include <system_error>

namespace nilo::gtk {
namespace {

// WebKit reads these switches as on when set to anything but "0", empty included.
bool switched_on(const std::optional<std::string>& value) { return value && *value != "0"; }

}  // namespace

bool has_render_node(const std::filesystem::path& dri_dir) {
  std::error_code ec;
  // A missing folder sets ec, so the loop never starts and the answer is false.
  for (std::filesystem::directory_iterator it(dri_dir, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.rfind("renderD", 0) == 0 && ::access(it->path().c_str(), R_OK | W_OK) == 0) return true;
  }
  return false;
}

RendererChoice choose_renderer(bool render_node,
                               const std::function<std::optional<std::string>(const char*)>& env) {
  RendererChoice out;
  auto dmabuf_off = env(kDisableDmabufVariable);
  if (!render_node && !dmabuf_off) {
    out.set.emplace_back(kDisableDmabufVariable, "1");
    dmabuf_off = "1";
  }
  // Without a render node but with the user's value "0", nothing is set and the first test is
  // false.
  out.page_theme_color = switched_on(dmabuf_off) || switched_on(env(kDisableCompositingVariable));
  return out;
}

RendererChoice choose_renderer_for_display() {
  RendererChoice choice = choose_renderer(has_render_node("/dev/dri"), desktop::environment);
  // The final 0 keeps a value that is already set.
  for (const auto& [name, value] : choice.set) ::setenv(name, value.c_str(), 0);
  return choice;
}

}  // namespace nilo::gtk
