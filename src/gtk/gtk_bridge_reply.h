// The answer to one page's bridge call (shell::Reply on GTK; the envelopes
// are bridge_service.h's). Whatever thread answers, the reply goes to the
// page from the main thread; the first answer counts and later ones are
// dropped; a reply dropped unanswered rejects the call with kNoAnswer instead
// of leaving the page's promise pending forever.
//
// Threads: made on the main thread; resolve, reject and the last release from
// any thread. The page's reply handle is kept until the answer is sent.
#pragma once

#include <webkit2/webkit2.h>

#include <atomic>
#include <string>

#include <nlohmann/json.hpp>

#include "gtk/glib_ptr.h"
#include "shell/shell.h"

namespace nilo::gtk {

class BridgeReply final : public shell::Reply {
 public:
  // `reply` is borrowed; the object keeps its own reference.
  explicit BridgeReply(WebKitScriptMessageReply* reply);
  ~BridgeReply() override;
  void resolve(const nlohmann::json& value) override;
  void reject(const std::string& message) override;

 private:
  void send(std::string envelope);

  std::atomic_flag answered_;
  GPtr<WebKitScriptMessageReply> reply_;  // moved out by the one answer that counts
};

}  // namespace nilo::gtk
