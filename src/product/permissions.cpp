/*
 * Answers whether a page may run a native command. product_permissions() builds a table from two
 * origins and permission_check() binds it to an asset origin; each call then goes through
 * decide(), where the key picks the entries, classify() finds out whether the page is local or
 * remote, and covers() judges one entry at a time. A call that no permitted entry covers is
 * refused.
 */
#include "product/permissions.h"

#include <memory>
#include <utility>

#include "nilo/build_settings.h"
#include "product/identity.h"
#include "util/glob.h"
#include "util/url.h"

namespace nilo::product {

namespace {

constexpr std::string_view kPatternWithoutScheme = "URL pattern has no scheme and there is no base URL: ";
constexpr std::string_view kBadOriginPattern = "page permission pattern ";

// Returns a reference either way: to the table's own vector, valid as long as the table lives, or
// to one shared empty vector, so callers need no null check.
const std::vector<PermissionEntry>& entries_for(
    const std::map<std::string, std::vector<PermissionEntry>, std::less<>>& by_key, std::string_view key) {
  static const std::vector<PermissionEntry> kNone;
  auto it = by_key.find(key);
  return it == by_key.end() ? kNone : it->second;
}

// The calling page as the entries see it: local, or remote with its URL
// (nullopt when the URL does not parse).
struct CallingPage {
  bool local = false;
  std::optional<util::Url> url;
};

CallingPage classify(std::string_view page_url, std::string_view asset_origin) {
  CallingPage page;
  auto url = util::Url::parse(page_url);
  // The defaults, not local and without a URL, make covers() answer No for local and remote
  // entries alike.
  if (!url) return page;
  auto asset = util::Url::parse(asset_origin);
  // Compared before the next line moves the URL out. An asset origin that does not parse makes no
  // page local.
  page.local = asset.ok() && url->same_origin(*asset);
  page.url = std::move(url.value());
  return page;
}

bool any_glob(const std::vector<std::string>& patterns, std::string_view label) {
  for (const auto& p : patterns) {
    if (util::glob_match(p, label)) return true;
  }
  return false;
}

// Whether an entry covers the call; Unknown when its URL pattern ran out of
// its work budget on the page's URL.
enum class Covers { Yes, No, Unknown };

Covers covers(const PermissionEntry& e, const shell::CommandCall& call, const CallingPage& page) {
  // The labels are tested before the URL pattern, so an entry for another window answers No
  // without running its pattern and cannot end up Unknown. An entry with no globs in either list
  // covers no call.
  if (!any_glob(e.windows, call.window_label) && !any_glob(e.webviews, call.webview_label)) return Covers::No;
  if (e.context.kind == PageContext::Kind::Local) return page.local ? Covers::Yes : Covers::No;
  // A local page stops here even when the pattern would match its URL.
  if (page.local || !page.url || !e.context.pattern) return Covers::No;
  switch (e.context.pattern->test(*page.url)) {
    case util::UrlPatternMatch::Matched:
      return Covers::Yes;
    case util::UrlPatternMatch::NoMatch:
      return Covers::No;
    case util::UrlPatternMatch::BudgetExceeded:
      break;
  }
  return Covers::Unknown;
}

// Leaves the web-view globs empty; an empty list matches nothing, so the window label alone
// decides.
PermissionEntry entry(std::string_view key, PageContext context) {
  PermissionEntry e;
  e.key = std::string(key);
  e.context = std::move(context);
  e.windows = {std::string(kMainWindowLabel)};
  return e;
}

}  // namespace

PermissionTable::PermissionTable(std::vector<PermissionEntry> permitted, std::vector<PermissionEntry> denied) {
  // The lookup copies the key into the map before push_back() moves the entry.
  for (auto& e : permitted) permitted_[e.key].push_back(std::move(e));
  for (auto& e : denied) denied_[e.key].push_back(std::move(e));
}

const std::vector<PermissionEntry>& PermissionTable::permitted(std::string_view key) const {
  return entries_for(permitted_, key);
}

const std::vector<PermissionEntry>& PermissionTable::denied(std::string_view key) const {
  return entries_for(denied_, key);
}

std::vector<std::string> PermissionTable::permitted_keys() const {
  std::vector<std::string> keys;
  for (const auto& [key, entries] : permitted_) keys.push_back(key);
  return keys;
}

Result<util::UrlPattern> remote_url_pattern(std::string_view constructor_string) {
  auto init = util::UrlPattern::parse_constructor_string(constructor_string);
  if (!init) return Unexpected{init.error()};
  if (!init->protocol) return fail(std::string(kPatternWithoutScheme) + std::string(constructor_string));
  if (!init->search || init->search->empty()) init->search = "*";
  if (!init->hash || init->hash->empty()) init->hash = "*";
  if (!init->pathname || init->pathname->empty() || *init->pathname == "/") init->pathname = "*";
  return util::UrlPattern::create(init.value());
}

Result<PermissionTable> product_permissions(std::string_view default_origin, std::string_view preview_origin) {
  std::vector<PageContext> contexts;
  contexts.push_back(PageContext{PageContext::Kind::Local, std::nullopt, ""});
  for (std::string_view origin : {default_origin, preview_origin}) {
    std::string text = std::string(origin) + "/*";
    auto pattern = remote_url_pattern(text);
    if (!pattern) return fail(std::string(kBadOriginPattern) + text + ": " + pattern.error().message);
    contexts.push_back(PageContext{PageContext::Kind::Remote, std::move(pattern.value()), text});
  }
  std::vector<PermissionEntry> permitted;
  for (const auto& command : shell::kNotificationCommands) {
    const std::string key = shell::notification_command_key(command.name);
    for (const auto& context : contexts) permitted.push_back(entry(key, context));
  }
  return PermissionTable(std::move(permitted), {});
}

Result<PermissionTable> product_permissions() {
  return product_permissions(build::kDefaultSiteOrigin, build::kPreviewSiteOrigin);
}

bool decide(const PermissionTable& table, const shell::CommandCall& call, std::string_view asset_origin) {
  const auto& denied = table.denied(call.key);
  const auto& permitted = table.permitted(call.key);
  // An unknown key ends here, before the page URL is parsed. Denied entries need no look in that
  // case, as the answer is false anyway.
  if (permitted.empty()) return false;
  CallingPage page = classify(call.page_url, asset_origin);
  // A denied entry that cannot be judged might have matched, so it refuses.
  // A permitted one refuses too, and every entry is judged, so that the
  // answer never depends on where an unjudgeable entry stands in the table.
  for (const auto& e : denied) {
    if (covers(e, call, page) != Covers::No) return false;
  }
  bool allowed = false;
  for (const auto& e : permitted) {
    Covers c = covers(e, call, page);
    if (c == Covers::Unknown) return false;
    if (c == Covers::Yes) allowed = true;
  }
  return allowed;
}

std::string refusal(std::string_view key) { return shell::refusal_message(key); }

shell::PermissionCheck permission_check(PermissionTable table, std::string asset_origin) {
  // Copies of the returned check share this one table, which lives as long as the last of them.
  // Being const, it needs no lock between threads.
  auto shared = std::make_shared<const PermissionTable>(std::move(table));
  return [shared, origin = std::move(asset_origin)](const shell::CommandCall& call) {
    return decide(*shared, call, origin);
  };
}

}  // namespace nilo::product
