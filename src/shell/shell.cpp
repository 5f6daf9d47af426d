#include "shell/shell.h"

#include <nlohmann/json.hpp>

namespace nilo::shell {

std::string refusal_message(std::string_view key) {
  return "Command " + std::string(key) + " not allowed by ACL";
}

void MainThreadHandle::post(std::function<void(App&)> fn) {
  std::lock_guard lock(mu_);
  if (!app_) return;
  // The App cannot go away while the lock is held: detach() takes it first.
  app_->run_on_main([self = shared_from_this(), fn = std::move(fn)] {
    App* app = nullptr;
    {
      std::lock_guard lock(self->mu_);
      app = self->app_;
    }
    // detach() runs on the main thread too, so the App stays while fn runs.
    if (app) fn(*app);
  });
}

void MainThreadHandle::detach() {
  std::lock_guard lock(mu_);
  app_ = nullptr;
}

void Service::invoke(App&, const std::string& command, const nlohmann::json&,
                     std::shared_ptr<Reply> reply) {
  reply->reject("command " + command + " not found");
}

}  // namespace nilo::shell
