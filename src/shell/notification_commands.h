// The notification service's page commands: the one list that both the
// service's dispatch and the page permissions read. A page calls them as
// "plugin:notification|<name>".
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace nilo::shell {

inline constexpr std::string_view kNotificationServiceName = "notification";

enum class NotificationCommand {
  Batch,
  Cancel,
  CheckPermissions,
  CreateChannel,
  DeleteChannel,
  GetActive,
  GetPending,
  IsPermissionGranted,
  ListChannels,
  Notify,
  PermissionState,
  RegisterActionTypes,
  RegisterListener,
  RemoveActive,
  RemoveListener,
  RequestPermission,
  Show,
};

struct NotificationCommandName {
  std::string_view name;
  NotificationCommand command;
};

inline constexpr std::array<NotificationCommandName, 17> kNotificationCommands = {{
    {"batch", NotificationCommand::Batch},
    {"cancel", NotificationCommand::Cancel},
    {"check_permissions", NotificationCommand::CheckPermissions},
    {"create_channel", NotificationCommand::CreateChannel},
    {"delete_channel", NotificationCommand::DeleteChannel},
    {"get_active", NotificationCommand::GetActive},
    {"get_pending", NotificationCommand::GetPending},
    {"is_permission_granted", NotificationCommand::IsPermissionGranted},
    {"list_channels", NotificationCommand::ListChannels},
    {"notify", NotificationCommand::Notify},
    {"permission_state", NotificationCommand::PermissionState},
    {"register_action_types", NotificationCommand::RegisterActionTypes},
    {"register_listener", NotificationCommand::RegisterListener},
    {"remove_active", NotificationCommand::RemoveActive},
    {"remove_listener", NotificationCommand::RemoveListener},
    {"request_permission", NotificationCommand::RequestPermission},
    {"show", NotificationCommand::Show},
}};

// The command a page names, or nullopt for a name not in the list.
constexpr std::optional<NotificationCommand> notification_command(std::string_view name) {
  for (const auto& c : kNotificationCommands) {
    if (c.name == name) return c.command;
  }
  return std::nullopt;
}

// "plugin:notification|<name>", as the page bridge names the call.
inline std::string notification_command_key(std::string_view name) {
  return "plugin:" + std::string(kNotificationServiceName) + "|" + std::string(name);
}

}  // namespace nilo::shell
