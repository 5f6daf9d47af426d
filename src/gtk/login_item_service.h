// The login-item service: launch at login for the running program (the path
// App::executable_path() names, as restart runs it), in the form and under the
// names the entry point chooses (desktop/login_item.h). At start, an item an
// earlier build registered under an earlier name is moved to the current one.
//
// Threads: main thread; every operation is synchronous file-system work.
// Lifetime: registering needs start() to have run; the App outlives the service.
#pragma once

#include <memory>
#include <string>

#include "desktop/login_item.h"
#include "shell/login_items.h"
#include "shell/shell.h"

namespace nilo::gtk {

class LoginItemService final : public shell::Service, public shell::LoginItems {
 public:
  LoginItemService(desktop::LoginItemForm form, desktop::LoginItemNames names);
  std::string_view name() const override { return "login-item"; }
  Status start(shell::App& app) override;

  Result<bool> is_registered() override;
  Status register_item() override;
  Status unregister_item() override;

 private:
  desktop::LoginItemForm form_;
  desktop::LoginItemNames names_;
  shell::App* app_ = nullptr;
};

}  // namespace nilo::gtk
