// The menu service on GTK: the installed menu bar becomes the GtkApplication's
// menu bar (a GMenuModel), which every application window shows below its
// title bar.
//
// Items become application actions: command items share one action whose
// target is the identifier, each check item has a boolean action whose state
// is the mark (changed only through set_checked: choosing the item delivers
// its identifier and leaves the mark to the handler), and each standard role
// has an action of its own. Shortcuts become application accelerators
// (CmdOrCtrl is Ctrl).
//
// Standard roles do what they mean on Linux: the edit roles run the focused
// web view's editing command (their shortcuts are shown but left to the web
// view, so the page sees the key first), full screen, minimize, Zoom
// (maximize), close window and hide (iconify every window) act on the
// application's windows, quit ends the application through App::exit, about
// opens a GtkAboutDialog. Services, hide others and show all mean nothing
// here: they are left out, and separators left with nothing between them
// collapse. The model (MenuService::model()) keeps every entry.
//
// Threads: main thread only; created by GtkShellApp, attached once its
// GtkApplication exists.
#pragma once

#include <gtk/gtk.h>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "gtk/glib_ptr.h"
#include "shell/shell.h"

namespace nilo::gtk {

inline constexpr std::string_view kMenuNotRunning = "the application is not running";

// A shortcut in GTK's accelerator syntax ("<Primary><Shift>o"), or nothing
// when GTK has no key for it.
std::optional<std::string> gtk_accelerator(const shell::Accelerator& accelerator);

class GtkMenuService final : public shell::MenuService {
 public:
  GtkMenuService(shell::App& app, std::string app_name);
  ~GtkMenuService() override;
  GtkMenuService(const GtkMenuService&) = delete;
  GtkMenuService& operator=(const GtkMenuService&) = delete;

  // Main thread, once: the application whose menu bar this is.
  void attach(GtkApplication* application);

 protected:
  Status admit(std::string_view operation, std::string_view subject) override;
  Status present(shell::MenuItemId menu_bar) override;
  Status present_checked(shell::MenuItemId item, bool checked) override;

 private:
  struct RoleAction {
    GtkMenuService* service;
    shell::MenuRole role;
  };
  static void on_command(GSimpleAction*, GVariant*, gpointer);
  static void on_check(GSimpleAction*, GVariant*, gpointer);
  static void on_role(GSimpleAction*, GVariant*, gpointer);
  static void on_about_response(GtkDialog*, gint, gpointer);

  void add_actions();
  GPtr<GMenu> build_submenu(const shell::MenuEntry& submenu);
  GPtr<GMenuItem> build_item(const shell::MenuEntry& entry);
  void run_role(shell::MenuRole role);
  void show_about(const shell::AboutMetadata& about);
  void forget_installed();

  shell::App& app_;
  std::string app_name_;
  GtkApplication* application_ = nullptr;
  std::thread::id main_thread_;
  std::vector<std::unique_ptr<RoleAction>> role_actions_;
  std::map<shell::MenuItemId, std::string> check_actions_;  // installed check items' action names
  std::vector<std::string> accelerated_;             // detailed action names given accelerators
  std::optional<shell::AboutMetadata> about_;  // the installed about item's
  GtkWidget* about_dialog_ = nullptr;   // the open About panel (weak)
};

}  // namespace nilo::gtk
