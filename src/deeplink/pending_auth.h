// Application state shared between threads, registered with the shell's state
// registry before the start-up hook runs.
#pragma once

#include <mutex>
#include <optional>
#include <string>

namespace nilo::deeplink {

// The sign-in URL that arrived by deep link and has not yet been handed to the
// page. The lock is held only for the moment of a replace or take.
class PendingAuth {
 public:
  void replace(std::string url) {
    std::lock_guard lock(mu_);
    url_ = std::move(url);
  }
  std::optional<std::string> take() {
    std::lock_guard lock(mu_);
    return std::exchange(url_, std::nullopt);
  }

 private:
  std::mutex mu_;
  std::optional<std::string> url_;
};

}  // namespace nilo::deeplink
