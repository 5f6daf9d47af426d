// The native end of a page's command: whether a call that came through the
// page bridge may run, and running it. Free of GTK, so the rule is tested
// without a web view; the GTK application hands each decoded call here.
//
// dispatch_bridge_call answers `reply` exactly once, or hands it to the
// service that answers it:
//   1. a call whose sending document does not have the origin of the window's
//      current top-level page (a message that a document posted just before it
//      was replaced) is refused with refusal_message(key): it is not judged on
//      its successor;
//   2. a call the permission check does not allow (a null check allows none)
//      is refused with refusal_message(key);
//   3. a permitted call whose key is malformed or names no started service is
//      rejected with unknown_command_message(key);
//   4. otherwise the service's invoke runs with the command and arguments; an
//      exception it throws (arguments of the wrong shape) rejects the call
//      with the exception's message instead of ending the program.
// Origins follow util::Url::same_origin.
//
// Threads: main thread (services' invoke is main-thread only).
#pragma once

#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "shell/shell.h"

namespace nilo::desktop {

// "command <key> not found"
std::string unknown_command_message(std::string_view key);

// One call of a page, as the bridge received it.
struct BridgeCall {
  std::string key;           // "plugin:<service>|<command>"
  nlohmann::json args;       // {} when the page gave none
  std::string sender_url;    // the URL of the document that sent the call
  std::string window_label;  // the window whose page sent it (also its web view's label)
  std::string page_url;      // that window's current top-level page URL
};

struct CommandTarget {
  std::string service;
  std::string command;
};
// "plugin:<service>|<command>" with both parts non-empty, else nothing.
std::optional<CommandTarget> split_command_key(std::string_view key);

// `services` are the started services, in start order.
void dispatch_bridge_call(shell::App& app, const BridgeCall& call, const shell::PermissionCheck& permissions,
                          std::span<shell::Service* const> services, std::shared_ptr<shell::Reply> reply);

}  // namespace nilo::desktop
