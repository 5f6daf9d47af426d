/*
 * Turns whichever comes first, resolve, reject or destruction, into one string envelope that
 * send() queues for the main thread, where it is handed to the page.
 */
#include "gtk/gtk_bridge_reply.h"

#include "gtk/bridge_service.h"
#include "gtk/gtk_main_thread.h"

namespace nilo::gtk {
namespace {

// One JavaScript context for building reply values; main thread only.
JSCContext* reply_context() {
  static JSCContext* context = jsc_context_new();
  return context;
}

}  // namespace

BridgeReply::BridgeReply(WebKitScriptMessageReply* reply) : reply_(GPtr<WebKitScriptMessageReply>::share(reply)) {}

BridgeReply::~BridgeReply() { send(bridge_rejection(kNoAnswer)); }

void BridgeReply::resolve(const nlohmann::json& value) { send(bridge_resolution(value)); }

void BridgeReply::reject(const std::string& message) { send(bridge_rejection(message)); }

void BridgeReply::send(std::string envelope) {
  // test_and_set lets exactly one caller through, so only that one may move reply_ out; the
  // destructor's rejection after a normal answer stops here.
  if (answered_.test_and_set()) return;
  post_to_main([reply = std::move(reply_), envelope = std::move(envelope)] {
    GPtr<JSCValue> value(jsc_value_new_string(reply_context(), envelope.c_str()));
    webkit_script_message_reply_return_value(reply.get(), value.get());
  });
}

}  // namespace nilo::gtk
