/*
 * Turns the identifier of a chosen menu item into an action. handle_menu_event picks one helper by
 * exact comparison; the helpers then run a script in the main window, navigate it, switch the
 * login item or start an update check. Windows, services and state are looked up anew at each
 * event, and whatever is absent is skipped.
 */
#include "menu/menu_events.h"

#include "menu/app_menu.h"
#include "product/identity.h"
#include "shell/login_items.h"
#include "window/main_window.h"
#include "window/site_load.h"

namespace nilo::menu {
namespace {

void send_page_command(shell::App& app, std::string_view id) {
  auto* w = app.window(product::kMainWindowLabel);
  if (!w) return;
  // The result is dropped, so the window comes forward even when the script could not be run.
  w->evaluate_script(page_command_script(id)).ignore();
  window::bring_forward(*w);
}

void navigate_in_page(shell::App& app, std::string_view id) {
  auto* w = app.window(product::kMainWindowLabel);
  if (!w) return;
  w->evaluate_script(in_page_navigation_script(id)).ignore();
  window::bring_forward(*w);
}

void reload(shell::App& app) {
  auto* w = app.window(product::kMainWindowLabel);
  if (!w) return;
  if (window::on_site()) {
    w->evaluate_script("location.reload()").ignore();
    return;
  }
  // The offline page (or another page off the site): try the site again, and
  // fall back to the offline page if it still does not answer.
  w->navigate(product::site_url().href()).ignore();
  // Armed even if navigate reported an error, since that result is dropped.
  window::arm_offline_watchdog(app);
}

// The mark shows what the service reports after the attempt, not what was
// asked for.
void switch_open_at_login(shell::App& app) {
  auto* login = app.service<shell::LoginItems>();
  const bool registered = login && login->is_registered().value_or(false);
  if (login) {
    // A failed query counts as not registered and therefore leads to an attempt to register.
    if (registered) {
      login->unregister_item().ignore();
    } else {
      login->register_item().ignore();
    }
  }
  const bool now = login && login->is_registered().value_or(false);
  auto item = app.state().get<OpenAtLoginItem>();
  if (item && app.menu()) app.menu()->set_checked(item->item, now).ignore();
}

void start_manual_update_check(shell::App& app) {
  auto check = app.state().get<ManualUpdateCheck>();
  if (!check || !check->run) return;
  // app is captured by reference and has to outlive the spawned task; check is captured by value.
  app.spawn([&app, check] { check->run(app); });
}

}  // namespace

std::string page_command_script(std::string_view id) {
  return "window.dispatchEvent(new CustomEvent('nilo-desktop-command', { detail: { cmd: '" + std::string(id) +
         "' } }));";
}

std::string in_page_navigation_script(std::string_view id) { return "location.href = '/" + std::string(id) + "'"; }

void handle_menu_event(shell::App& app, const std::string& id) {
  if (id == kNewChat || id == kSearch || id == kSettings) {
    send_page_command(app, id);
  } else if (id == kSupport || id == kPrivacy) {
    navigate_in_page(app, id);
  } else if (id == kReload) {
    reload(app);
  } else if (id == kOpenAtLogin) {
    switch_open_at_login(app);
  } else if (id == kCheckUpdates) {
    start_manual_update_check(app);
  }
}

}  // namespace nilo::menu
