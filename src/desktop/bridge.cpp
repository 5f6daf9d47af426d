/*
 * Runs a page's command through three gates in a fixed order: origin, permission, then service
 * lookup. A gate that fails answers the reply and returns, so the later steps can rely on the
 * earlier ones. The key is split only once the call is permitted, so a refused page does not learn
 * whether the service exists.
 */
#include "desktop/bridge.h"

#include <exception>

#include "util/url.h"

namespace nilo::desktop {
namespace {

// A URL that does not parse matches nothing, not even an identical string, so an empty page_url
// refuses the call.
bool same_origin(std::string_view a, std::string_view b) {
  auto ua = util::Url::parse(a);
  auto ub = util::Url::parse(b);
  return ua.ok() && ub.ok() && ua->same_origin(*ub);
}

}  // namespace

std::string unknown_command_message(std::string_view key) {
  return "command " + std::string(key) + " not found";
}

std::optional<CommandTarget> split_command_key(std::string_view key) {
  constexpr std::string_view kPrefix = "plugin:";
  if (key.substr(0, kPrefix.size()) != kPrefix) return std::nullopt;
  key.remove_prefix(kPrefix.size());
  // The first bar splits: "plugin:a|b|c" gives service "a" and command "b|c".
  auto bar = key.find('|');
  if (bar == std::string_view::npos || bar == 0 || bar + 1 == key.size()) return std::nullopt;
  return CommandTarget{std::string(key.substr(0, bar)), std::string(key.substr(bar + 1))};
}

void dispatch_bridge_call(shell::App& app, const BridgeCall& call, const shell::PermissionCheck& permissions,
                          std::span<shell::Service* const> services, std::shared_ptr<shell::Reply> reply) {
  const shell::CommandCall asked{call.key, call.window_label, call.window_label, call.page_url};
  if (!same_origin(call.sender_url, call.page_url) || !permissions || !permissions(asked)) {
    reply->reject(shell::refusal_message(call.key));
    return;
  }
  auto target = split_command_key(call.key);
  shell::Service* service = nullptr;
  for (shell::Service* s : services) {
    if (target && s->name() == target->service) {
      service = s;
      break;
    }
  }
  if (!service) {
    reply->reject(unknown_command_message(call.key));
    return;
  }
  try {
    // Passes a copy of the pointer, so the catch below still has a reply to reject.
    service->invoke(app, target->command, call.args, reply);
  } catch (const std::exception& e) {
    reply->reject(e.what());
  }
}

}  // namespace nilo::desktop
