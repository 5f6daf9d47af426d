/*
 * Judges the URLs the web view wants to load and passes refused ones towards the system.
 * on_navigation parses the text, asks decide_navigation and gives a denied URL to open_externally,
 * which filters again by scheme; on_new_window skips the policy and goes straight to that filter.
 * No state is kept between calls.
 */
#include "window/navigation.h"

#include "product/embedded_pages.h"

namespace nilo::window {
namespace {

bool is_offline_page(const util::Url& target, std::string_view asset_origin) {
  auto origin = util::Url::parse(asset_origin);
  if (!origin.ok()) return false;
  return target.same_origin(*origin) && target.pathname() == product::kOfflinePagePath;
}

}  // namespace

bool is_https_on_site_host(const util::Url& target, const util::Url& site) {
  return target.scheme() == "https" && target.same_host(site);
}

NavigationDecision decide_navigation(const util::Url& target, const util::Url& site,
                                     std::string_view asset_origin) {
  // The pairs read {allow, open_externally}.
  if (is_offline_page(target, asset_origin)) return {true, false};
  if (is_https_on_site_host(target, site)) return {true, false};
  if (target.scheme() == "about") return {true, false};
  // Asking for an external open does not ensure one: data:text/html,x gets this result and is then
  // dropped by opens_externally.
  return {false, true};
}

bool opens_externally(const util::Url& url) {
  const auto scheme = url.scheme();
  return scheme == "http" || scheme == "https" || scheme == "mailto" || scheme == "tel";
}

void open_externally(shell::App& app, const util::Url& url) {
  if (!opens_externally(url)) return;
  if (auto* opener = app.service<shell::UrlOpener>()) opener->open_url(url.href());
}

bool on_navigation(shell::App& app, const util::Url& site, const std::string& target) {
  auto url = util::Url::parse(target);
  if (!url.ok()) return true;
  const auto decision = decide_navigation(*url, site, app.asset_origin());
  if (decision.open_externally) open_externally(app, *url);
  return decision.allow;
}

void on_new_window(shell::App& app, const std::string& target) {
  auto url = util::Url::parse(target);
  if (url.ok()) open_externally(app, *url);
}

}  // namespace nilo::window
