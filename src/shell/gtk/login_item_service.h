// The login-item service: launch at login for the running executable, in the
// form the entry point chooses (login_item.h), named after the application.
//
// Threads: main thread; every operation is synchronous file-system work.
#pragma once

#include <memory>
#include <string>

#include "shell/login_item.h"
#include "shell/shell.h"

namespace nilo::shell::gtk {

class LoginItemService final : public Service, public LoginItems {
 public:
  LoginItemService(LoginItemForm form, std::string item_name);
  std::string_view name() const override { return "login-item"; }

  Result<bool> is_registered() override;
  Status register_item() override;
  Status unregister_item() override;

 private:
  LoginItemForm form_;
  std::string item_name_;
};

// The path of the running executable as it is on disk.
Result<std::filesystem::path> running_executable();

}  // namespace nilo::shell::gtk
