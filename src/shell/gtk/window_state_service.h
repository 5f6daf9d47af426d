// The window-state service on GTK ("window-state"): the size, place and state
// of every window, kept in the per-user data folder as ".window-state.json".
//   - start: reads the file (anything unreadable counts as no saved state);
//   - a window being created gets its saved state before it is first shown
//     (size, position when it lies on a monitor, decorations, maximized, full
//     screen; saved as visible: shown and focused);
//   - restore_state applies the saved state again;
//   - the service follows every window's geometry and state, and on_exit
//     saves the last known state of every window it has seen, windows closed
//     earlier included; labels of the file that no window used this time are
//     kept as they were.
// Threads: main thread only.
#pragma once

#include <filesystem>
#include <map>
#include <string>

#include "shell/shell.h"
#include "shell/window_state.h"

namespace nilo::shell::gtk {

class GtkShellWindow;

class GtkWindowStateService final : public Service, public WindowStateRestorer {
 public:
  std::string_view name() const override { return "window-state"; }
  Status start(App& app) override;
  void on_exit(App& app) override;
  Status restore_state(Window& window) override;

  // A new window, not shown yet.
  void attach(GtkShellWindow& window);
  // The window is being destroyed (its last state has been reported).
  void detach(GtkShellWindow& window);

 private:
  void apply(GtkShellWindow& window, const WindowState& state);

  std::filesystem::path path_;
  WindowStates saved_;   // as read at start
  WindowStates seen_;    // last known state of each window of this run
  std::map<std::string, GtkShellWindow*, std::less<>> open_;
};

}  // namespace nilo::shell::gtk
