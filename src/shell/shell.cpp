#include "shell/shell.h"

#include <nlohmann/json.hpp>

namespace nilo::shell {

std::string refusal_message(std::string_view key) {
  return "Command " + std::string(key) + " not allowed by ACL";
}

void Service::invoke(App&, const std::string& command, const nlohmann::json&,
                     std::shared_ptr<Reply> reply) {
  reply->reject("command " + command + " not found");
}

}  // namespace nilo::shell
