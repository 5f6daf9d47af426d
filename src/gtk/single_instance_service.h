// The single-instance service: the first service the shell starts. A launch
// while another instance of this user runs hands that instance its arguments
// and working directory and ends the process with status 0 before the display
// is opened (so a launch without a display still hands over) and before any
// window exists; the running instance gets the launch through the
// second-launch handler, and services that are LaterLaunchListeners get its
// arguments.
//
// Socket, its per-user place and its safeguards: see desktop/single_instance.h.
// When the fixed path belongs to someone else, one line says so on stderr:
// "[single-instance] <fixed path> is not this user's socket; using <path>".
//
// Threads: start_before_display, start and on_exit on the main thread. The
// handler runs on the async runtime (App::spawn), never on the main thread:
// window work must go through App::run_on_main.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "shell/shell.h"
#include "desktop/single_instance.h"

namespace nilo::gtk {

// A service that wants the arguments of each later launch (the deep-link
// service). Called on the single-instance listener's thread, one launch at a
// time, before the second-launch handler; must return quickly.
class LaterLaunchListener {
 public:
  virtual ~LaterLaunchListener() = default;
  virtual void on_later_launch(shell::App& app, const std::vector<std::string>& args) = 0;
};

class SingleInstanceService : public shell::Service {
 public:
  using SecondLaunch = std::function<void(shell::App&, std::vector<std::string> args, std::string cwd)>;

  // `launch_args`: this process's arguments, program name first, as the entry
  // point got them; a later launch hands them to the running instance.
  SingleInstanceService(SecondLaunch on_second_launch, std::vector<std::string> launch_args);

  std::string_view name() const override { return "single-instance"; }
  // Primary: listens for later launches. Secondary: App::exit(0) and success,
  // so the shell starts nothing else. An unusable socket path is an error.
  Status start_before_display(shell::App& app) override;
  // The same, unless start_before_display did it already.
  Status start(shell::App& app) override;
  // Stops listening and removes the socket.
  void on_exit(shell::App& app) override;

 private:
  SecondLaunch on_second_launch_;
  const std::vector<std::string> launch_args_;
  desktop::SingleInstance instance_;
  bool acquired_ = false;
};

}  // namespace nilo::gtk
