// The application on GTK: a GtkApplication running the main loop, one WebKit
// web context with persistent website data, the embedded asset scheme, the
// page bridge's native end, the worker pool and the services.
//
// Threads: as App says; everything not marked "any thread" there runs on the
// thread that called run().
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "gtk/appearance_service.h"
#include "gtk/glib_ptr.h"
#include "gtk/gtk_main_thread.h"
#include "gtk/gtk_menu.h"
#include "gtk/page_zoom_service.h"
#include "gtk/gtk_window.h"
#include "gtk/window_host.h"
#include "gtk/worker_pool.h"
#include "shell/shell.h"

namespace nilo::gtk {

class GtkShellApp final : public shell::App, public WindowHost {
 public:
  GtkShellApp(shell::AppSpec app_spec, std::vector<std::string> args);
  ~GtkShellApp() override;

  // The whole life of the application; returns the process exit code.
  int run();

  const shell::AppInfo& info() const override { return spec_.info; }
  shell::Window* window(std::string_view label) override;
  Result<shell::Window*> create_window(shell::WindowDescription description) override;
  void run_on_main(std::function<void()> fn) override { post_to_main(std::move(fn)); }
  std::shared_ptr<shell::MainThreadHandle> main_thread() override { return main_thread_handle_; }
  void spawn(std::function<void()> task) override { pool_.post(std::move(task)); }
  void exit(int code) override;
  void restart() override;
  shell::StateRegistry& state() override { return state_; }
  std::vector<shell::Service*> services() override;
  shell::MenuService* menu() override { return &menu_; }
  std::filesystem::path data_dir() const override;
  std::string asset_origin() const override;
  std::filesystem::path executable_path() const override { return executable_path_; }

  // The GtkApplication, from the start of the services until the app is
  // destroyed; services follow its windows through its signals.
  GtkApplication* gtk_application() const { return gtk_app_.get(); }
  // The one web context of every window (downloads are its signals), from
  // the start of the services until the app is destroyed.
  WebKitWebContext* web_context() const { return context_.get(); }
  // WindowHost. The first page finished turns spell checking on: loading the
  // dictionaries takes the main thread for about 50 ms, which the first page
  // should not wait for.
  void handle_bridge_message(GtkShellWindow& window, JSCValue* message, WebKitScriptMessageReply* reply) override;
  void window_destroyed(GtkShellWindow& window) override;
  void page_finished() override;
  // After run(): whether every worker has ended.
  bool quiet() const { return quiet_; }

 private:
  static void on_activate(GtkApplication*, gpointer);
  void activate();
  bool create_web_context();
  void request_quit();
  void end_services();
  void release_windows();
  bool exit_requested() const;

  shell::AppSpec spec_;
  std::vector<std::string> args_;
  std::filesystem::path executable_path_;  // made absolute at start; restart runs what is there then
  std::thread::id main_thread_;
  std::filesystem::path data_dir_, cache_dir_;
  std::string bridge_key_;
  WindowScripts scripts_;
  shell::StateRegistry state_;
  WorkerPool pool_;

  GPtr<GtkApplication> gtk_app_;
  GtkMenuService menu_{*this, spec_.info.name};
  GPtr<WebKitWebContext> context_;
  GtkPageZoom zoom_;
  GtkAppearance appearance_;
  std::map<std::string, std::unique_ptr<GtkShellWindow>, std::less<>> windows_;
  std::vector<std::unique_ptr<GtkShellWindow>> retired_;
  std::size_t services_started_ = 0;
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);  // posted work holds a weak_ptr
  std::shared_ptr<shell::MainThreadHandle> main_thread_handle_ = std::make_shared<shell::MainThreadHandle>(*this);
  bool spelling_on_ = false;
  bool failed_ = false;         // start-up failed: exit code 1
  bool quiet_ = true;

  mutable std::mutex exit_mu_;
  std::optional<int> exit_code_;  // set by exit()/restart(); the first request wins
  bool restart_ = false;
};

}  // namespace nilo::gtk
