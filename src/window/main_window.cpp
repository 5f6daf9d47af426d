/*
 * Builds the main window: its description is filled with sizes, scripts and hooks, the window is
 * created from it, and the steps that need an existing window follow. The hooks outlive the
 * function that sets them, so they capture `app` by reference, which must outlive them, and hold
 * their other state by value or shared pointer.
 */
#include "window/main_window.h"

#include <memory>

#include "product/identity.h"
#include "window/crash_recovery.h"
#include "util/json_text.h"
#include "window/media_access.h"
#include "window/navigation.h"
#include "window/site_load.h"
#include "window/title_bar.h"

namespace nilo::window {

std::string user_agent(std::string_view version) {
  return std::string(kBaseUserAgent) + " VozoZADesktop/" + std::string(version) + " (macOS)";
}

// The origin check keeps the marker off pages of other origins. The origin is escaped as a JSON
// string, but `version` is pasted between single quotes as it is, so it must hold no quote or
// backslash.
std::string desktop_marker_script(std::string_view site_origin, std::string_view version) {
  return "if (location.origin === " + util::json_string_literal(site_origin) +
         ") { Object.defineProperty(window, '__NILO_DESKTOP__', { value: Object.freeze({ "
         "platform: 'macos', version: '" +
         std::string(version) + "' }), enumerable: false }); }";
}

Status create_main_window(shell::App& app, LoadFinishedHandler on_load_finished) {
  const util::Url site = product::site_url();
  const std::string version = product::version_text();

  shell::WindowDescription d;
  d.label = std::string(product::kMainWindowLabel);
  d.url = site.href();
  d.title = std::string(kMainWindowTitle);
  d.inner_size = kInitialInnerSize;
  d.min_inner_size = kMinimumInnerSize;
  d.user_agent = user_agent(version);
  d.document_start_scripts.push_back(desktop_marker_script(site.origin(), version));
  d.on_navigation = [&app, site](const std::string& target) { return on_navigation(app, site, target); };
  d.on_new_window = [&app](const std::string& target) { on_new_window(app, target); };
  d.on_page_load = [&app, on_load_finished](shell::PageLoadEvent event, const std::string& url) {
    // A committed load is only recorded; the title bar pass and the caller's handler wait for the
    // other event.
    if (event == shell::PageLoadEvent::Committed) {
      record_committed_load(url);
      return;
    }
    // The window is looked up by label at each call, and a null result skips the pass.
    if (auto* w = app.window(product::kMainWindowLabel)) request_title_bar_pass(app, *w);
    if (on_load_finished) on_load_finished(app);
  };

  d.on_permission_request = media_permission_hook(app);
  // Shared: the shell may call a copy of the hook.
  auto last_recovery = std::make_shared<std::optional<std::chrono::steady_clock::time_point>>();
  d.on_web_process_end = [&app, last_recovery](shell::WebProcessEnd cause) {
    if (auto* w = app.window(product::kMainWindowLabel)) recover_from_web_process_end(app, *w, cause, *last_recovery);
  };

  auto created = app.create_window(std::move(d));
  if (!created.ok()) return Unexpected{created.error()};
  shell::Window& window = **created;

  // The restorer service is optional, and a failed restore does not stop the window's creation.
  if (auto* restorer = app.service<shell::WindowStateRestorer>()) restorer->restore_state(window).ignore();
  arm_offline_watchdog(app);
  request_title_bar_pass(app, window);
  window.on_window_event([&app](shell::WindowEvent event) {
    // The loaded page's theme colour can reach the view after its finished
    // load's pass has run: one more pass then.
    if (event != shell::WindowEvent::Resized && event != shell::WindowEvent::ScaleFactorChanged &&
        event != shell::WindowEvent::ThemeColorLoaded) {
      return;
    }
    if (auto* w = app.window(product::kMainWindowLabel)) request_title_bar_pass(app, *w);
  });
  return {};
}

// Each result is ignored, so a step that fails does not keep the later ones from running.
void bring_forward(shell::Window& window) {
  window.unminimize().ignore();
  window.show().ignore();
  window.set_focus().ignore();
}

}  // namespace nilo::window
