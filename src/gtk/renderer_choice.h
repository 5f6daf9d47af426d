// How the web views paint, chosen from what the machine's display offers.
//
// WebKit paints page tiles with the GPU through GL. Without a GPU render node
// that GL is Mesa's software rasteriser, which paints slower than WebKit's own
// CPU painter and keeps larger buffers (measured: about 15 MB more in the web
// process for one small page, with the same start-up time). So on a machine
// without one, tiles are painted on the CPU; the page is still composited as
// before, so everything that depends on compositing (the page's theme colour
// among them) stays. A value the user set for the variable is kept.
//
// Threads: call once, on the main thread, before the display is opened and
// before the first web process starts (it changes the process environment,
// which the web processes inherit).
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace nilo::gtk {

inline constexpr const char* kCpuPaintingVariable = "WEBKIT_SKIA_ENABLE_CPU_RENDERING";

// Whether `dri_dir` (normally /dev/dri) holds a GPU render node this user may
// open for reading and writing.
bool has_render_node(const std::filesystem::path& dri_dir);

// The value to give kCpuPaintingVariable, or nothing to leave it as it is.
// `env` reads an environment variable (nothing when unset).
std::optional<std::string> cpu_painting_value(bool render_node,
                                              const std::function<std::optional<std::string>(const char*)>& env);

// Applies the choice to this process's environment.
void choose_renderer_for_display();

}  // namespace nilo::gtk
