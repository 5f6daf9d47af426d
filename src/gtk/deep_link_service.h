// The deep-link service on Linux. The system opens a link of one of the
// product's schemes by starting the application with the URL as an argument
// (the desktop entry declares the schemes as x-scheme-handler types and
// passes %u). The first instance finds its links among its own arguments
// (launch_urls); a later launch ends in the single-instance service, which
// hands its arguments to the running instance, and this service turns them
// into a batch for the listener (desktop/deep_link.h says which arguments count
// and how a batch is bounded).
//
// Threads: start, listen and launch_urls on the main thread; on_later_launch
// on the single-instance listener's thread, which posts the batch to the main
// thread. The listener is called on the main thread only.
#pragma once

#include <deque>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "gtk/single_instance_service.h"
#include "shell/shell.h"

namespace nilo::gtk {

class DeepLinkService final : public shell::Service, public shell::DeepLinks, public LaterLaunchListener {
 public:
  // `launch_args`: this process's arguments, program name first.
  DeepLinkService(std::vector<std::string> schemes, std::vector<std::string> launch_args);

  std::string_view name() const override { return "deep-link"; }
  Status start(shell::App& app) override;
  void listen(std::function<void(const std::string& batch)> listener) override;
  Result<std::vector<std::string>> launch_urls() override;
  void on_later_launch(shell::App& app, const std::vector<std::string>& args) override;

  // Batches kept while no listener is registered; older ones are dropped first.
  static constexpr std::size_t kMaxWaitingBatches = 8;

 private:
  void deliver(std::string batch);  // main thread
  void deliver_waiting();            // main thread
  std::vector<std::string_view> scheme_views() const;

  const std::vector<std::string> schemes_;
  const std::vector<std::string> launch_args_;
  shell::App* app_ = nullptr;  // main thread
  std::function<void(const std::string&)> listener_;
  std::deque<std::string> waiting_;
};

// The deep-link service for `schemes`, with this process's arguments
// (program name first).
std::unique_ptr<shell::Service> make_deep_link_service(std::vector<std::string> schemes,
                                                       std::vector<std::string> launch_args);

}  // namespace nilo::gtk
