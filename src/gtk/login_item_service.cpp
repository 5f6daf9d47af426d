#include "gtk/login_item_service.h"

#include <string>

#include "desktop/user_dirs.h"

namespace nilo::gtk {
namespace {

constexpr std::string_view kNotStarted = "the login-item service has not started";

}  // namespace

LoginItemService::LoginItemService(desktop::LoginItemForm form, std::string item_name)
    : form_(form), item_name_(std::move(item_name)) {}

Status LoginItemService::start(shell::App& app) {
  app_ = &app;
  return {};
}

Result<bool> LoginItemService::is_registered() {
  auto path = desktop::login_item_path(form_, item_name_, desktop::environment);
  if (!path) return Unexpected{path.error()};
  return desktop::login_item_exists(*path);
}

Status LoginItemService::register_item() {
  if (!app_) return fail(std::string(kNotStarted));
  auto file = desktop::login_item_file(form_, item_name_, app_->executable_path(), desktop::environment);
  if (!file) return Unexpected{file.error()};
  return desktop::write_login_item(*file);
}

Status LoginItemService::unregister_item() {
  auto path = desktop::login_item_path(form_, item_name_, desktop::environment);
  if (!path) return Unexpected{path.error()};
  return desktop::remove_login_item(*path);
}

}  // namespace nilo::gtk
