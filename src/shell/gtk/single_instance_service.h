// The single-instance service: the first service the shell starts. A launch
// while another instance of this user runs hands that instance its arguments
// and working directory and ends the process with status 0 before any window
// exists; the running instance gets the launch through the second-launch
// handler.
//
// Socket and its safeguards: see shell/single_instance.h.
//
// Threads: start and on_exit on the main thread. The handler runs on the
// async runtime (App::spawn), never on the main thread: window work must go
// through App::run_on_main.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "shell/shell.h"
#include "shell/single_instance.h"

namespace nilo::shell::gtk {

class SingleInstanceService : public Service {
 public:
  using SecondLaunch = std::function<void(App&, std::vector<std::string> args, std::string cwd)>;

  explicit SingleInstanceService(SecondLaunch on_second_launch);

  std::string_view name() const override { return "single-instance"; }
  // Primary: listens for later launches. Secondary: App::exit(0) and success,
  // so the shell starts nothing else. An unusable socket path is an error.
  Status start(App& app) override;
  // Stops listening and removes the socket.
  void on_exit(App& app) override;

 private:
  SecondLaunch on_second_launch_;
  SingleInstance instance_;
};

// This process's command-line arguments (program name first), as the kernel
// holds them; empty when they cannot be read.
std::vector<std::string> process_arguments();
// The working directory, "" when it cannot be determined.
std::string working_directory();

}  // namespace nilo::shell::gtk
