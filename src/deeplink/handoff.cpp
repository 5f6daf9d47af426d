/*
 * Carries sign-in URLs from the deep-link service into the page as a script. A URL that passes the
 * prefix test is stored in PendingAuth and, if the main window exists, also run there at once. The
 * stored copy outlives that delivery until take_and_deliver_pending takes it, so a page still
 * loading gets the URL again. PendingAuth must be in the application's state before any link
 * arrives, or the link is dropped.
 */
#include "deeplink/handoff.h"

#include <nlohmann/json.hpp>

#include "deeplink/pending_auth.h"
#include "product/identity.h"
#include "util/json_text.h"
#include "util/url.h"
#include "window/main_window.h"

namespace nilo::deeplink {
namespace {

void deliver(shell::Window& window, std::string_view url) {
  window.evaluate_script(handoff_script(url)).ignore();
}

}  // namespace

std::string handoff_script(std::string_view url) {
  // A JSON string literal is also a script string literal, so a quote or backslash in the URL
  // cannot end the string early.
  const std::string u = util::json_string_literal(url);
  return "window.__niloDesktopAuthUrl = " + u +
         "; window.dispatchEvent(new CustomEvent('nilo-desktop-auth', { detail: { url: " + u + " } }));";
}

void handle_batch(shell::App& app, std::string_view json_batch) {
  auto batch = nlohmann::json::parse(json_batch, nullptr, /*allow_exceptions=*/false);
  if (!batch.is_array()) return;
  // Collected first and handled after the loop, so a bad last item leaves the earlier ones
  // unhandled too.
  std::vector<std::string> urls;
  for (const auto& item : batch) {
    if (!item.is_string()) return;
    auto url = util::Url::parse(item.get<std::string>());
    if (!url.ok()) return;
    urls.push_back(url->href());
  }
  for (const auto& url : urls) handle_url(app, url);
}

void handle_url(shell::App& app, std::string_view url) {
  if (url.size() < kSignInPrefix.size() || url.substr(0, kSignInPrefix.size()) != kSignInPrefix) return;
  auto pending = app.state().get<PendingAuth>();
  if (!pending) return;
  // Stored before the window is looked up, so a URL that arrives without a window is kept. One
  // slot: a newer URL replaces the older.
  pending->replace(std::string(url));
  auto* main = app.window(product::kMainWindowLabel);
  if (main == nullptr) return;
  deliver(*main, url);
  window::bring_forward(*main);
}

void listen_for_deep_links(shell::App& app) {
  auto* links = app.service<shell::DeepLinks>();
  if (links == nullptr) return;
  // Registered before the launch URLs are asked for. The listener keeps a reference to `app`,
  // which must outlive it.
  links->listen([&app](const std::string& batch) { handle_batch(app, batch); });
  auto urls = links->launch_urls();
  if (!urls.ok()) return;
  for (const auto& url : *urls) handle_url(app, url);
}

void take_and_deliver_pending(shell::App& app) {
  auto pending = app.state().get<PendingAuth>();
  if (!pending) return;
  auto url = pending->take();
  if (!url) return;
  if (auto* main = app.window(product::kMainWindowLabel)) deliver(*main, *url);
}

void on_second_launch(shell::App& app, const std::vector<std::string>&, const std::string&) {
  // Window calls belong on the main thread, and this may run on another, so the work is posted;
  // the window is looked up only when it runs.
  app.run_on_main([&app] {
    if (auto* main = app.window(product::kMainWindowLabel)) window::bring_forward(*main);
  });
}

}  // namespace nilo::deeplink
