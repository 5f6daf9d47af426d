/*
 * Turns program arguments into deep links and hands those of later launches to one listener. Such
 * a launch is filtered on the calling thread, then posted as one batch to the main thread, where
 * app_, listener_ and waiting_ are used, so they need no lock. The posted tasks hold `this`, so
 * the service must outlive them.
 */
#include "gtk/deep_link_service.h"

#include <span>

#include "desktop/deep_link.h"

namespace nilo::gtk {

DeepLinkService::DeepLinkService(std::vector<std::string> schemes, std::vector<std::string> launch_args)
    : schemes_(std::move(schemes)), launch_args_(std::move(launch_args)) {}

// The views point into schemes_, which is const, so they hold as long as the service does.
std::vector<std::string_view> DeepLinkService::scheme_views() const {
  return {schemes_.begin(), schemes_.end()};
}

Status DeepLinkService::start(shell::App& app) {
  app_ = &app;
  return {};
}

void DeepLinkService::listen(std::function<void(const std::string& batch)> listener) {
  listener_ = std::move(listener);
  // Later, not now: the start-up hook handles this launch's own URLs first.
  if (listener_ && !waiting_.empty() && app_) app_->run_on_main([this] { deliver_waiting(); });
}

Result<std::vector<std::string>> DeepLinkService::launch_urls() {
  // subspan(1) skips the program name and needs at least one element.
  if (launch_args_.empty()) return std::vector<std::string>{};
  return desktop::deep_links(std::span(launch_args_).subspan(1), scheme_views());
}

void DeepLinkService::on_later_launch(shell::App& app, const std::vector<std::string>& args) {
  if (args.empty()) return;
  auto urls = desktop::deep_links(std::span(args).subspan(1), scheme_views());
  if (urls.empty()) return;
  // The single-instance listener may run before this service starts: the
  // batch carries its way to the main thread with it.
  app.run_on_main([this, &app, batch = desktop::deep_link_batch(urls)]() mutable {
    if (!app_) app_ = &app;
    deliver(std::move(batch));
  });
}

void DeepLinkService::deliver(std::string batch) {
  if (listener_) {
    listener_(batch);
    return;
  }
  waiting_.push_back(std::move(batch));
  // The ninth batch pushes out the first, so eight remain.
  if (waiting_.size() > kMaxWaitingBatches) waiting_.pop_front();
}

void DeepLinkService::deliver_waiting() {
  // Emptied before delivering, because deliver() puts a batch back into waiting_ if the listener
  // has been removed, which must not change the container being looped over.
  auto batches = std::move(waiting_);
  waiting_.clear();
  for (auto& b : batches) deliver(std::move(b));
}

std::unique_ptr<shell::Service> make_deep_link_service(std::vector<std::string> schemes,
                                                       std::vector<std::string> launch_args) {
  return std::make_unique<DeepLinkService>(std::move(schemes), std::move(launch_args));
}

}  // namespace nilo::gtk
