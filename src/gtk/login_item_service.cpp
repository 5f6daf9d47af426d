/*
 * Forwards launch-at-login requests to the desktop helpers, using the form and names fixed at
 * construction. start() keeps the App, whose executable path registering needs; asking and
 * unregistering work without it.
 */
#include "gtk/login_item_service.h"

#include <string>

#include "desktop/user_dirs.h"

namespace nilo::gtk {
namespace {

constexpr std::string_view kNotStarted = "the login-item service has not started";

}  // namespace

LoginItemService::LoginItemService(desktop::LoginItemForm form, desktop::LoginItemNames names)
    : form_(form), names_(std::move(names)) {}

Status LoginItemService::start(shell::App& app) {
  app_ = &app;
  // A failed move leaves the earlier file, which still counts as registered.
  desktop::migrate_login_item(form_, names_, app.executable_path(), desktop::environment).ignore();
  // The result of the move is dropped, so a failed move does not make start() fail.
  return {};
}

Result<bool> LoginItemService::is_registered() {
  // No answer is cached here; each call asks the desktop helper again.
  return desktop::login_item_registered(form_, names_, desktop::environment);
}

Status LoginItemService::register_item() {
  if (!app_) return fail(std::string(kNotStarted));
  return desktop::register_login_item(form_, names_, app_->executable_path(), desktop::environment);
}

Status LoginItemService::unregister_item() {
  return desktop::unregister_login_item(form_, names_, desktop::environment);
}

}  // namespace nilo::gtk
