/*
 * Builds the two scripts that carry a page's call to native code and back, and converts between
 * the relay's JSON text and C++ values. The page script numbers a call and sends it as an event;
 * the relay posts its command, arguments and URL to the native handler, whose text
 * parse_bridge_request reads. The answer goes back through bridge_resolution or bridge_rejection.
 * The call's number stays in the relay's closure and is put into the reply there, so native code
 * needs no table of calls. Nothing here keeps state between calls.
 */
#include "gtk/bridge_service.h"

#include <array>
#include <cstdint>
#include <random>

namespace nilo::gtk {
namespace {

// The page world's script. Everything it uses is captured before any page
// script runs, so a page that later replaces built-ins or prototypes can
// neither read the channel's key nor redirect its traffic.
constexpr std::string_view kPageScript = R"JS((function () {
  'use strict';
  const KEY = '@KEY@';
  const HELLO = 'nilo-bridge-hello-' + KEY, READY = 'nilo-bridge-ready-' + KEY;
  const REQUEST = 'nilo-bridge-request-' + KEY, RESPONSE = 'nilo-bridge-response-' + KEY;
  const apply = Reflect.apply, create = Object.create, freeze = Object.freeze;
  const defineProperty = Object.defineProperty, getDescriptor = Object.getOwnPropertyDescriptor;
  const stringify = JSON.stringify, parse = JSON.parse, toText = String;
  const PromiseCtor = Promise, Custom = CustomEvent, target = window;
  const listen = EventTarget.prototype.addEventListener;
  const dispatch = EventTarget.prototype.dispatchEvent;
  const settleLater = queueMicrotask;
  const detailOf = getDescriptor(CustomEvent.prototype, 'detail').get;
  const pending = create(null), queued = create(null);
  let ready = false, nextId = 0, head = 0, tail = 0;

  function send(type, text) {
    apply(dispatch, target, [new Custom(type, { __proto__: null, detail: text })]);
  }
  function describe(error) {
    try { return toText(error !== null && typeof error === 'object' && 'message' in error ? error.message : error); }
    catch (_) { return 'invalid arguments'; }
  }
  function settle(text) {
    let message;
    try { message = parse(text); } catch (_) { return; }
    if (message === null || typeof message !== 'object') return;
    const entry = pending[message.id];
    if (entry === undefined) return;
    delete pending[message.id];
    if (message.ok === true) entry.resolve(message.value);
    else entry.reject(typeof message.error === 'string' ? message.error : 'invalid reply');
  }
  // Settling a promise can run page code: resolving with an object looks up
  // its `then`, which a page may define on Object.prototype. Page code running
  // while the reply event is dispatched could read that event (window.event),
  // key and all, so nothing is settled until the dispatch is over.
  apply(listen, target, [RESPONSE, function (event) {
    const text = apply(detailOf, event, []);
    apply(settleLater, target, [function () { settle(text); }]);
  }]);
  apply(listen, target, [READY, function () {
    if (ready) return;
    ready = true;
    while (head < tail) {
      const text = queued[head];
      delete queued[head];
      head += 1;
      send(REQUEST, text);
    }
  }]);

  const invoke = (cmd, args) => new PromiseCtor((resolve, reject) => {
    const id = ++nextId;
    let text;
    try {
      text = stringify({ __proto__: null, id: id, cmd: toText(cmd), args: args === undefined ? {} : args });
    } catch (error) {
      reject(describe(error));
      return;
    }
    pending[id] = { __proto__: null, resolve: resolve, reject: reject };
    if (ready) send(REQUEST, text);
    else { queued[tail] = text; tail += 1; }
  });
  defineProperty(target, '__NILO_INVOKE__', { __proto__: null, value: freeze(invoke), enumerable: false });
  send(HELLO, '');
})();
)JS";

// The isolated world's relay. Only this world has the native handler.
constexpr std::string_view kRelayScript = R"JS((function () {
  'use strict';
  const KEY = '@KEY@';
  const HELLO = 'nilo-bridge-hello-' + KEY, READY = 'nilo-bridge-ready-' + KEY;
  const REQUEST = 'nilo-bridge-request-' + KEY, RESPONSE = 'nilo-bridge-response-' + KEY;
  const handlers = window.webkit && window.webkit.messageHandlers;
  const handler = handlers && handlers.@HANDLER@;
  if (!handler) return;

  function respond(id, reply) {
    let message;
    try { message = typeof reply === 'string' ? JSON.parse(reply) : null; } catch (_) { message = null; }
    if (message === null || typeof message !== 'object') message = { ok: false, error: 'invalid reply' };
    message.id = id;
    window.dispatchEvent(new CustomEvent(RESPONSE, { detail: JSON.stringify(message) }));
  }
  window.addEventListener(REQUEST, function (event) {
    const text = event.detail;
    if (typeof text !== 'string') return;
    let request;
    try { request = JSON.parse(text); } catch (_) { return; }
    if (request === null || typeof request !== 'object' || typeof request.id !== 'number') return;
    const id = request.id;
    let posted;
    try {
      posted = handler.postMessage(JSON.stringify({ cmd: request.cmd, args: request.args, url: location.href }));
    } catch (error) {
      respond(id, JSON.stringify({ ok: false, error: String(error && error.message || error) }));
      return;
    }
    Promise.resolve(posted).then(
      function (reply) { respond(id, reply); },
      function (error) { respond(id, JSON.stringify({ ok: false, error: String(error && error.message || error) })); });
  });
  window.addEventListener(HELLO, function () { window.dispatchEvent(new CustomEvent(READY)); });
  window.dispatchEvent(new CustomEvent(READY));
})();
)JS";

// Returns a copy of a script template with its placeholders filled in. The values go in as they
// are, without escaping: the key lands between single quotes in JavaScript, so a quote, backslash
// or line break in it would break the script. Hex digits, as new_bridge_key makes them, need no
// escaping.
std::string fill(std::string_view templ, std::string_view key) {
  std::string out(templ);
  auto replace = [&out](std::string_view what, std::string_view with) {
    // The search goes on behind the inserted text, so a value that contained its own placeholder
    // could not loop forever. With a 32-digit key, a match at position 50 replaces 5 characters
    // and the next search starts at 82.
    for (auto pos = out.find(what); pos != std::string::npos; pos = out.find(what, pos + with.size())) {
      out.replace(pos, what.size(), with);
    }
  };
  replace("@KEY@", key);
  // This pass also runs over the key just inserted, which is harmless for hex digits as they
  // contain no '@'.
  replace("@HANDLER@", kBridgeHandler);
  return out;
}

}  // namespace

// Four 32-bit words of eight hex digits each give 32 digits, or 128 random bits.
// std::random_device may throw when its source cannot be read, and that exception passes to the
// caller.
std::string new_bridge_key() {
  std::random_device device;  // the kernel's random source on Linux
  static constexpr char kHex[] = "0123456789abcdef";
  std::string key;
  for (int i = 0; i < 4; ++i) {
    std::uint32_t word = device();
    for (int j = 0; j < 8; ++j) {
      // Takes the lowest four bits first, so the word 0x1234abcd is written as "dcba4321". The
      // order is of no account for a random key, but each digit must use its own four bits to keep
      // all the randomness.
      key.push_back(kHex[word & 0xf]);
      word >>= 4;
    }
  }
  return key;
}

// Both scripts of one page must get the same key. With different keys their event names differ,
// the ready event is not heard, and calls stay in the page's queue without an answer.
std::string bridge_page_script(std::string_view key) { return fill(kPageScript, key); }
std::string bridge_relay_script(std::string_view key) { return fill(kRelayScript, key); }

// Only the shape of the message is checked here: cmd and url must be strings, but may be empty or
// name an unknown command. Further members are ignored.
Result<BridgeRequest> parse_bridge_request(std::string_view text) {
  // With exceptions off, bad JSON gives a discarded value, which is not an object either. The next
  // test therefore catches both broken text and valid JSON of another type, such as "[]".
  auto message = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (!message.is_object()) return fail(std::string(kInvalidBridgeMessage));
  auto cmd = message.find("cmd");
  auto url = message.find("url");
  // The comparison with end() has to come before is_string(), since a missing member leaves an
  // iterator that must not be dereferenced.
  if (cmd == message.end() || !cmd->is_string() || url == message.end() || !url->is_string()) {
    return fail(std::string(kInvalidBridgeMessage));
  }
  BridgeRequest request;
  request.key = cmd->get<std::string>();
  request.sender_url = url->get<std::string>();
  auto args = message.find("args");
  // A page that passes a function as args ends up here without the member, because JSON.stringify
  // leaves it out, and one that passes NaN ends up with null. Both become {}, while other values,
  // arrays and scalars included, are kept as they came.
  request.args = (args == message.end() || args->is_null()) ? nlohmann::json::object() : *args;
  return request;
}

// Gives compact text on one line; a null value yields {"ok":true,"value":null}. The replace
// handler puts U+FFFD in place of invalid UTF-8, where the default handler would throw and leave
// the page's promise without this reply.
std::string bridge_resolution(const nlohmann::json& value) {
  return nlohmann::json{{"ok", true}, {"value", value}}.dump(-1, ' ', false,
                                                             nlohmann::json::error_handler_t::replace);
}

// The page script rejects with the error member only if it is a string, so the message is stored
// as one. For "x" the text is {"error":"x","ok":false}, as the library sorts the members by name.
std::string bridge_rejection(std::string_view message) {
  return nlohmann::json{{"ok", false}, {"error", std::string(message)}}.dump(
      -1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace nilo::gtk
