// Launch at login, as product code sees it: the capability the login-item
// service offers (App::service<LoginItems>()). The application counts as
// registered exactly while its login-item file exists (desktop/login_item.h
// has the file's forms and rules).
//
// Threads: main thread; each call does its file-system work synchronously.
#pragma once

#include "util/result.h"

namespace nilo::shell {

class LoginItems {
 public:
  virtual ~LoginItems() = default;
  virtual Result<bool> is_registered() = 0;
  virtual Status register_item() = 0;
  virtual Status unregister_item() = 0;
};

}  // namespace nilo::shell
