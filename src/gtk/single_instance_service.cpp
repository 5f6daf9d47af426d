#include "gtk/single_instance_service.h"

#include <unistd.h>

#include <cerrno>
#include <memory>

#include "desktop/user_dirs.h"
#include "util/log_line.h"

namespace nilo::gtk {
namespace {

constexpr std::string_view kTag = "single-instance";
constexpr std::string_view kUsingInstead = " is not this user's socket; using ";

}  // namespace

SingleInstanceService::SingleInstanceService(SecondLaunch on_second_launch, std::vector<std::string> launch_args)
    : on_second_launch_(std::move(on_second_launch)), launch_args_(std::move(launch_args)) {}

Status SingleInstanceService::start(shell::App& app) {
  if (acquired_) return {};
  return start_before_display(app);
}

Status SingleInstanceService::start_before_display(shell::App& app) {
  acquired_ = true;
  const auto runtime_dir = desktop::environment("XDG_RUNTIME_DIR");
  const auto places =
      desktop::single_instance_socket_places(app.info().identifier, runtime_dir ? runtime_dir->c_str() : nullptr);
  auto role = instance_.acquire(
      places, launch_args_, working_directory(),
      [this, &app](std::vector<std::string> args, std::string cwd) {
        for (shell::Service* s : app.services()) {
          if (auto* l = dynamic_cast<LaterLaunchListener*>(s)) l->on_later_launch(app, args);
        }
        if (!on_second_launch_) return;
        // Off the listener thread: a slow handler must not hold up later launches.
        app.spawn([this, &app, args = std::move(args), cwd = std::move(cwd)]() mutable {
          on_second_launch_(app, std::move(args), std::move(cwd));
        });
      });
  if (!role) return Unexpected{role.error()};
  if (instance_.fixed_path_taken()) {
    util::log_line(kTag, places.fixed + std::string(kUsingInstead) + instance_.path());
  }
  if (*role == desktop::Role::Secondary) app.exit(0);
  return {};
}

void SingleInstanceService::on_exit(shell::App&) { instance_.release(); }

std::string working_directory() {
  std::string buf(4096, '\0');
  for (;;) {
    if (::getcwd(buf.data(), buf.size()) != nullptr) {
      buf.resize(std::char_traits<char>::length(buf.c_str()));
      return buf;
    }
    if (errno != ERANGE || buf.size() > (1u << 20)) return {};
    buf.resize(buf.size() * 2);
  }
}

}  // namespace nilo::gtk
