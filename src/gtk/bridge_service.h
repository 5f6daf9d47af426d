// The page bridge: how scripts of a page reach the services' native commands.
//
// PAGE-FACING CONTRACT
//   window.__NILO_INVOKE__(key, args) -> Promise
//     key   "plugin:<service>|<command>", e.g. "plugin:notification|notify"
//     args  any JSON-serialisable value; omitted or undefined means {}
//   The promise resolves with the command's answer (a JSON value) and rejects
//   with a plain string, the error message itself; a refused call rejects with
//   exactly "Command <key> not allowed by ACL". Arguments that cannot be
//   serialised reject at once with the serialiser's message.
//   __NILO_INVOKE__ exists in every top-level document (never in sub-frames),
//   from document start on: it is defined by the first document-start script,
//   before the services' page scripts and the window's own scripts, so those
//   may call it right away. It is a frozen function on a non-enumerable,
//   non-writable, non-configurable property of `window`.
//
// HOW IT WORKS
//   The native handler "nilo" (script message with reply) lives only in the
//   isolated script world "nilo-bridge", which has a script in the top frame
//   only. Pages, sub-frames included, therefore cannot post to it directly.
//   The page world and that isolated world share the DOM; they talk through
//   CustomEvents on `window` whose detail is JSON text and whose type carries a
//   per-launch random key (kept in the two scripts' closures, never in the
//   DOM), so page code can neither observe nor fake the channel:
//     nilo-bridge-hello-<k>    page world -> relay   (are you there?)
//     nilo-bridge-ready-<k>    relay -> page world   (calls before it are queued)
//     nilo-bridge-request-<k>  page world -> relay   {"id":n,"cmd":key,"args":v}
//     nilo-bridge-response-<k> relay -> page world   {"id":n,"ok":true,"value":v}
//                                                  | {"id":n,"ok":false,"error":"text"}
//   No page code runs while an event of the channel is being dispatched: the
//   page world settles a call's promise (which may run a page's `then` getter)
//   from a microtask queued by the response listener, through functions it
//   captured at document start, once the dispatch is over.
//   The hello/ready exchange makes the order in which the two worlds' scripts
//   run irrelevant. The relay posts to the native handler one string,
//   {"cmd":key,"args":v,"url":<the document's location.href>}, and gets one
//   string back, the envelope {"ok":...} above without the id.
//
//   The native side decides each call on the window's current top-level page
//   URL (page_url_tracker.h); a call whose sending document's origin is not
//   that page's origin (a message of a document that is being replaced) is
//   refused like any other denied call (desktop/bridge.h).
//
// Threads: pure functions, any thread.
#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "util/result.h"

namespace nilo::gtk {

inline constexpr std::string_view kBridgeWorld = "nilo-bridge";
inline constexpr std::string_view kBridgeHandler = "nilo";
inline constexpr std::string_view kBridgeFunction = "__NILO_INVOKE__";

// Error texts a page may receive.
inline constexpr std::string_view kInvalidBridgeMessage = "invalid bridge message";
inline constexpr std::string_view kNoAnswer = "the command gave no answer";

// A fresh per-launch key: 32 lower-case hex digits from the system's random source.
std::string new_bridge_key();

// Document-start script of the page world: defines __NILO_INVOKE__.
std::string bridge_page_script(std::string_view key);
// Document-start script of the isolated world kBridgeWorld: the relay.
std::string bridge_relay_script(std::string_view key);

struct BridgeRequest {
  std::string key;
  nlohmann::json args;      // {} when the page gave none
  std::string sender_url;   // the sending document's URL
};
// The relay's message text; fails with kInvalidBridgeMessage.
Result<BridgeRequest> parse_bridge_request(std::string_view text);

// Reply envelopes.
std::string bridge_resolution(const nlohmann::json& value);
std::string bridge_rejection(std::string_view message);

}  // namespace nilo::gtk
