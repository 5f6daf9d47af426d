#include "gtk/gtk_app.h"

#include <glib-unix.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <span>

#include "gtk/app_icon.h"
#include "gtk/asset_scheme.h"
#include "desktop/executable_path.h"
#include "desktop/page_theme_color.h"
#include "gtk/bridge_service.h"
#include "gtk/gtk_bridge_reply.h"
#include "gtk/gtk_shell.h"
#include "gtk/spelling_service.h"
#include "gtk/web_sandbox_service.h"
#include "gtk/renderer_choice.h"
#include "desktop/user_dirs.h"
#include "desktop/bridge.h"
#include "desktop/deep_link.h"
#include "util/log_line.h"

namespace nilo::gtk {
namespace {

constexpr std::string_view kCannotOpenDisplay = "cannot open display";
constexpr std::string_view kNoIdentifier = "the application has no identifier";
constexpr std::string_view kEmptyLabel = "a window needs a label";
constexpr std::string_view kNotRunning = "the application is not running";
constexpr std::string_view kRestartFailed = "could not start again: ";
constexpr std::string_view kCookieFile = "cookies.sqlite";

}  // namespace

std::string run_error_message(std::string_view app_name, std::string_view error) {
  return "error while running " + std::string(app_name) + ": " + std::string(error);
}

namespace {
desktop::UserDirs user_dirs_of(std::string_view identifier) {
  const char* home = g_get_home_dir();
  return desktop::user_dirs(identifier, desktop::environment, home ? home : "/");
}
}  // namespace

std::filesystem::path app_data_dir(std::string_view identifier) { return user_dirs_of(identifier).data; }

GtkShellApp::GtkShellApp(shell::AppSpec app_spec, std::vector<std::string> args)
    : spec_(std::move(app_spec)),
      args_(std::move(args)),
      executable_path_(desktop::startup_executable_path(args_.empty() ? std::string_view() : args_.front())) {
  auto dirs = user_dirs_of(spec_.info.identifier);
  data_dir_ = dirs.data;
  cache_dir_ = dirs.cache;
  bridge_key_ = new_bridge_key();
  scripts_.bridge_page = bridge_page_script(bridge_key_);
  scripts_.bridge_relay = bridge_relay_script(bridge_key_);
}

GtkShellApp::~GtkShellApp() {
  main_thread_handle_->detach();
  release_windows();
  // Before the members go: the application's actions point at the menu
  // service's data.
  context_.reset();
  gtk_app_.reset();
}

std::filesystem::path GtkShellApp::data_dir() const {
  g_mkdir_with_parents(data_dir_.c_str(), 0700);
  return data_dir_;
}

std::string GtkShellApp::asset_origin() const { return gtk::asset_origin(); }

std::vector<shell::Service*> GtkShellApp::services() {
  std::vector<shell::Service*> out;
  for (auto& s : spec_.services) out.push_back(s.get());
  return out;
}

shell::Window* GtkShellApp::window(std::string_view label) {
  auto it = windows_.find(label);
  return it == windows_.end() ? nullptr : it->second.get();
}

Result<shell::Window*> GtkShellApp::create_window(shell::WindowDescription description) {
  if (description.label.empty()) return fail(std::string(kEmptyLabel));
  if (windows_.count(description.label)) {
    return fail("a window labelled \"" + description.label + "\" already exists");
  }
  if (!context_ || !gtk_app_) return fail(std::string(kNotRunning));
  auto owned = std::make_unique<GtkShellWindow>(*this, std::move(description), context_.get(), scripts_);
  GtkShellWindow* w = owned.get();
  windows_.emplace(w->label(), std::move(owned));
  gtk_window_set_application(w->gtk_window(), gtk_app_.get());
  zoom_.attach(*w);
  w->start();
  return static_cast<shell::Window*>(w);
}

void GtkShellApp::window_destroyed(GtkShellWindow& window) {
  auto it = windows_.find(window.label());
  if (it == windows_.end() || it->second.get() != &window) return;  // being released at exit
  retired_.push_back(std::move(it->second));
  windows_.erase(it);
  post_to_main([this, alive = std::weak_ptr<int>(alive_)] {
    if (alive.lock()) retired_.clear();
  });
}

void GtkShellApp::exit(int code) {
  {
    std::lock_guard lock(exit_mu_);
    if (!exit_code_) exit_code_ = code;
  }
  request_quit();
}

void GtkShellApp::restart() {
  {
    std::lock_guard lock(exit_mu_);
    if (!exit_code_) {
      exit_code_ = 0;
      restart_ = true;
    }
  }
  request_quit();
}

bool GtkShellApp::exit_requested() const {
  std::lock_guard lock(exit_mu_);
  return exit_code_.has_value();
}

void GtkShellApp::request_quit() {
  if (std::this_thread::get_id() == main_thread_) {
    if (gtk_app_) g_application_quit(G_APPLICATION(gtk_app_.get()));
    return;
  }
  post_to_main([this, alive = std::weak_ptr<int>(alive_)] {
    if (alive.lock() && gtk_app_) g_application_quit(G_APPLICATION(gtk_app_.get()));
  });
}

void GtkShellApp::handle_bridge_message(GtkShellWindow& window, JSCValue* message,
                                        WebKitScriptMessageReply* reply) {
  auto answer = std::make_shared<BridgeReply>(reply);
  if (!jsc_value_is_string(message)) {
    answer->reject(std::string(kInvalidBridgeMessage));
    return;
  }
  GPtr<gchar> raw(jsc_value_to_string(message));
  std::string text = raw ? raw.get() : "";
  auto request = parse_bridge_request(text);
  if (!request) {
    answer->reject(request.error().message);
    return;
  }
  std::vector<shell::Service*> started;
  for (std::size_t i = 0; i < services_started_ && i < spec_.services.size(); ++i) {
    started.push_back(spec_.services[i].get());
  }
  desktop::dispatch_bridge_call(*this, desktop::BridgeCall{request->key, std::move(request->args), request->sender_url, window.label(),
                                         window.page_url()},
                       spec_.permissions, started, std::move(answer));
}

bool GtkShellApp::create_web_context() {
  g_mkdir_with_parents(data_dir_.c_str(), 0700);
  g_mkdir_with_parents(cache_dir_.c_str(), 0700);
  GPtr<WebKitWebsiteDataManager> manager(webkit_website_data_manager_new(
      "base-data-directory", data_dir_.c_str(), "base-cache-directory", cache_dir_.c_str(), nullptr));
  // Cookies in a file of their own, so a signed-in user stays signed in.
  webkit_cookie_manager_set_persistent_storage(webkit_website_data_manager_get_cookie_manager(manager.get()),
                                               (data_dir_ / kCookieFile).c_str(),
                                               WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
  context_ = GPtr<WebKitWebContext>(webkit_web_context_new_with_website_data_manager(manager.get()));
  confine_web_content(context_.get());

  register_asset_scheme(context_.get(), spec_.assets);
  zoom_.load(desktop::zoom_file_path(data_dir_));
  return true;
}

void GtkShellApp::page_finished() {
  if (spelling_on_) return;
  spelling_on_ = true;
  enable_spell_checking(context_.get());
}

void GtkShellApp::on_activate(GtkApplication*, gpointer data) { static_cast<GtkShellApp*>(data)->activate(); }

void GtkShellApp::activate() {
  if (spec_.register_state) spec_.register_state(state_);
  for (auto& s : spec_.services) {
    ++services_started_;
    auto started = s->start(*this);
    if (!started) {
      util::print_line(run_error_message(spec_.info.name, started.error().message));
      failed_ = true;
      g_application_quit(G_APPLICATION(gtk_app_.get()));
      return;
    }
    if (exit_requested()) return;  // quit already requested
  }
  for (auto& s : spec_.services) {
    auto script = s->page_script();
    if (!script.empty()) scripts_.services.push_back(std::move(script));
  }
  if (spec_.setup) {
    auto ready = spec_.setup(*this);
    if (!ready) {
      util::print_line(std::string(kSetupFailedPrefix) + ready.error().message);
      failed_ = true;
      g_application_quit(G_APPLICATION(gtk_app_.get()));
      return;
    }
  }
  // With no window left (or none made), nothing holds the GtkApplication and
  // the loop ends on its own.
}

void GtkShellApp::end_services() {
  for (std::size_t i = 0; i < services_started_ && i < spec_.services.size(); ++i) {
    spec_.services[i]->on_exit(*this);
  }
  services_started_ = 0;
}

void GtkShellApp::release_windows() {
  auto open = std::move(windows_);
  windows_.clear();
  for (auto& [label, window] : open) window->destroy_quietly();
  open.clear();
  retired_.clear();
}

int GtkShellApp::run() {
  main_thread_ = std::this_thread::get_id();
  if (spec_.info.identifier.empty()) {
    util::print_line(run_error_message(spec_.info.name, kNoIdentifier));
    return 1;
  }
  // A second launch is decided before the display is opened, so one without
  // a display still hands over and ends with its code.
  for (auto& s : spec_.services) {
    if (auto early = s->start_before_display(*this); !early) {
      util::print_line(run_error_message(spec_.info.name, early.error().message));
      return 1;
    }
    if (exit_requested()) {
      std::lock_guard lock(exit_mu_);
      return *exit_code_;
    }
  }
  if (choose_renderer_for_display().page_theme_color) scripts_.page_theme_color = desktop::page_theme_color_script();
  if (!gtk_init_check(nullptr, nullptr)) {
    const auto display = desktop::environment("DISPLAY");
    util::print_line(
        run_error_message(spec_.info.name, std::string(kCannotOpenDisplay) + (display ? " " + *display : "")));
    return 1;
  }
  if (!spec_.info.name.empty()) g_set_application_name(spec_.info.name.c_str());
  // The windows' class (WM_CLASS) is the identifier, whatever the executable
  // is called: the installed desktop entry names it in StartupWMClass.
  gdk_set_program_class(spec_.info.identifier.c_str());
  use_app_icon();
  // Before the first window, so it never shows in the other variant first.
  appearance_.start();
  create_web_context();

  gtk_app_ = GPtr<GtkApplication>(gtk_application_new(nullptr, G_APPLICATION_NON_UNIQUE));
  g_signal_connect(gtk_app_.get(), "activate", G_CALLBACK(on_activate), this);
  menu_.attach(gtk_app_.get());
  // A session ending (SIGTERM, SIGHUP) or Ctrl+C ends the application the
  // ordinary way, so the services' on_exit still runs (the window state is
  // saved); the exit code tells which signal it was.
  std::vector<guint> signal_sources;
  for (int signo : {SIGTERM, SIGINT, SIGHUP}) {
    signal_sources.push_back(g_unix_signal_add_full(
        G_PRIORITY_HIGH, signo,
        [](gpointer data) -> gboolean {
          auto* source = static_cast<std::pair<GtkShellApp*, int>*>(data);
          source->first->exit(128 + source->second);
          return G_SOURCE_CONTINUE;
        },
        new std::pair<GtkShellApp*, int>(this, signo),
        [](gpointer data) { delete static_cast<std::pair<GtkShellApp*, int>*>(data); }));
  }
  // Arguments are the services' business (deep links, second launch), not
  // GApplication's: it would refuse to "open" them.
  std::string program = args_.empty() ? std::string("nilo") : args_.front();
  char* argv0[] = {program.data(), nullptr};
  g_application_run(G_APPLICATION(gtk_app_.get()), 1, argv0);

  end_services();
  release_windows();
  for (guint id : signal_sources) g_source_remove(id);

  int code = 0;
  bool restart = false;
  {
    std::lock_guard lock(exit_mu_);
    if (failed_) {
      code = 1;
    } else if (exit_code_) {
      code = *exit_code_;
      restart = restart_;
    }
  }
  quiet_ = pool_.shutdown(std::chrono::milliseconds(500));
  if (restart) {
    std::vector<std::string> args;
    if (!args_.empty()) {
      // A deep link of this launch (a one-time sign-in link) was handled in
      // this run: handed over again after the restart, it would be used twice.
      const std::vector<std::string_view> schemes(spec_.deep_link_schemes.begin(), spec_.deep_link_schemes.end());
      args = desktop::without_deep_links(std::span(args_).subspan(1), schemes);
      args.insert(args.begin(), args_.front());
    }
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::fflush(nullptr);
    // The program at the path it was started from, which after an update is
    // the new version (/proc/self/exe would still name the replaced file).
    execv(executable_path_.c_str(), argv.data());
    util::print_line(run_error_message(spec_.info.name, std::string(kRestartFailed) + std::strerror(errno)));
    return 1;
  }
  return code;
}

int run(shell::AppSpec app_spec, int argc, char** argv) {
  std::vector<std::string> args(argv, argv + (argc > 0 ? argc : 0));
  auto app = std::make_unique<GtkShellApp>(std::move(app_spec), std::move(args));
  int code = app->run();
  // A worker still busy may hold references to the app and its services; they
  // stay alive for the few moments until the process ends.
  if (!app->quiet()) (void)app.release();
  return code;
}

}  // namespace nilo::gtk
