// How the web views paint, chosen from what the machine's display offers.
//
// With a GPU render node WebKit's defaults stay: DMA-BUF frames painted by
// the GPU. Without one, WebKit's DMA-BUF renderer hands every frame through
// Mesa's software GL in both the web and the UI process; a page that changes
// every few milliseconds (a streamed reply) then shows a few frames a second
// at several times a browser's CPU. There the DMA-BUF renderer is switched
// off, and WebKit composites into shared memory painted on the CPU. On that
// path WebKit computes no theme colour, so the shell reads the page's
// theme-colour meta element with a script of its own
// (desktop/page_theme_color.h).
//
// A value the user set for one of the variables is kept, and the theme
// colour then follows what the variables say.
//
// Threads: call once, on the main thread, before the display is opened and
// before the first web process starts (it changes the process environment,
// which the web processes inherit).
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace nilo::gtk {

inline constexpr const char* kDisableDmabufVariable = "WEBKIT_DISABLE_DMABUF_RENDERER";
inline constexpr const char* kDisableCompositingVariable = "WEBKIT_DISABLE_COMPOSITING_MODE";

struct RendererChoice {
  // Variables to set, each only where the user has not set it.
  std::vector<std::pair<const char*, std::string>> set;
  // WebKit reports no theme colour on the renderer chosen: the shell reads it
  // from the page.
  bool page_theme_color = false;
};

// Whether `dri_dir` (normally /dev/dri) holds a GPU render node this user may
// open for reading and writing.
bool has_render_node(const std::filesystem::path& dri_dir);

// `env` reads an environment variable (nothing when unset).
RendererChoice choose_renderer(bool render_node, const std::function<std::optional<std::string>(const char*)>& env);

// Applies the choice to this process's environment and returns it.
RendererChoice choose_renderer_for_display();

}  // namespace nilo::gtk
