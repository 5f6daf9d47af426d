// The title-bar pass: keeps the web view below the window's title bar and
// gives the window the page's theme colour.
#pragma once

#include "shell/native_window.h"
#include "shell/shell.h"

namespace nilo::window {

inline constexpr double kDefaultTitleBarHeight = 32.0;
inline constexpr double kMaxTitleBarHeight = 120.0;

// One pass over the native window, main thread only. Writes a subview's frame
// only when it differs from the target; a page without a theme colour leaves
// the background as it was.
void run_title_bar_pass(shell::NativeWindow& window);

// Posts one pass for `window` to the main thread's event loop and returns at
// once; the pass reads the window's state when it runs. Nothing happens when
// the window has no native object or is gone by then.
void request_title_bar_pass(shell::App& app, shell::Window& window);

}  // namespace nilo::window
