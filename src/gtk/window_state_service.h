// The window-state service on GTK ("window-state"): the size, place and state
// of every window, kept in the per-user data folder as ".window-state.json".
//   - start: reads the file (anything unreadable counts as no saved state) and
//     from then on follows the application's windows through the
//     GtkApplication's window-added and window-removed signals;
//   - a window added to the application gets its saved state before it is
//     first shown (size, position when it lies on a monitor, decorations,
//     maximized, full screen; saved as visible: shown and focused; the colour
//     its title bar wore, worn until its first page load finishes). That is
//     the one time a window's saved state is applied;
//   - restore_state applies the saved state only to a window that has not had
//     it (one the service did not see added); a window restored at creation
//     is left as it is, so a later restore step cannot undo what happened to
//     the window since;
//   - the service follows every window's geometry and state, and on_exit
//     saves the last known state of every window it has seen, windows closed
//     earlier included; labels of the file that no window used this time are
//     kept as they were. A save that fails (a full disk) leaves the earlier
//     file as it was and writes one line, "[window-state] not saved: <why>".
// Windows of the application that are not shell windows (dialogs) are not
// followed. Threads: main thread only.
#pragma once

#include <gtk/gtk.h>

#include <filesystem>
#include <map>
#include <string>

#include "gtk/glib_ptr.h"
#include "shell/shell.h"
#include "desktop/window_state.h"

namespace nilo::gtk {

class GtkShellWindow;

class GtkWindowStateService final : public shell::Service, public shell::WindowStateRestorer {
 public:
  GtkWindowStateService() = default;
  ~GtkWindowStateService() override;
  GtkWindowStateService(const GtkWindowStateService&) = delete;
  GtkWindowStateService& operator=(const GtkWindowStateService&) = delete;

  std::string_view name() const override { return "window-state"; }
  Status start(shell::App& app) override;
  void on_exit(shell::App& app) override;
  Status restore_state(shell::Window& window) override;

 private:
  static void on_window_added(GtkApplication*, GtkWindow*, gpointer);
  static void on_window_removed(GtkApplication*, GtkWindow*, gpointer);
  void attach(GtkShellWindow& window);
  void apply(GtkShellWindow& window, const desktop::WindowState& state);

  GPtr<GtkApplication> gtk_app_;  // once started
  std::filesystem::path path_;
  desktop::WindowStates saved_;  // as read at start
  desktop::WindowStates seen_;   // last known state of each window of this run
  // The open shell windows, each restored when it was added.
  std::map<GtkWindow*, GtkShellWindow*> open_;
};

}  // namespace nilo::gtk
