/*
 * Claims the single-instance role and routes each later launch. The callback given to acquire
 * tells the listening services first, on the thread it was called on, then spawns the
 * second-launch handler with the arguments and working directory. Both start methods lead to the
 * same acquire, and on_exit releases what it took.
 */
#include "gtk/single_instance_service.h"

#include <memory>

#include "util/log_line.h"

namespace nilo::gtk {

SingleInstanceService::SingleInstanceService(SecondLaunch on_second_launch, std::vector<std::string> launch_args)
    : on_second_launch_(std::move(on_second_launch)), launch_args_(std::move(launch_args)) {}

Status SingleInstanceService::start(shell::App& app) {
  if (acquired_) return {};
  return start_before_display(app);
}

Status SingleInstanceService::start_before_display(shell::App& app) {
  acquired_ = true;
  const auto places = desktop::single_instance_socket_places(app.info().identifier);
  auto role = instance_.acquire(
      places, launch_args_, desktop::working_directory(),
      [this, &app](std::vector<std::string> args, std::string cwd) {
        // Listeners borrow args, so this loop has to finish before the spawn below moves them
        // away.
        for (shell::Service* s : app.services()) {
          if (auto* l = dynamic_cast<LaterLaunchListener*>(s)) l->on_later_launch(app, args);
        }
        // Without a handler the launch ends here, after the listeners have heard of it.
        if (!on_second_launch_) return;
        // Off the listener thread: a slow handler must not hold up later launches.
        app.spawn([this, &app, args = std::move(args), cwd = std::move(cwd)]() mutable {
          on_second_launch_(app, std::move(args), std::move(cwd));
        });
      });
  if (!role) return Unexpected{role.error()};
  if (auto note = instance_.place_note(places); !note.empty()) util::log_line(desktop::kLogTag, note);
  if (*role == desktop::Role::Secondary) app.exit(0);
  return {};
}

void SingleInstanceService::on_exit(shell::App&) { instance_.release(); }

}  // namespace nilo::gtk
