// The window shell on GTK 3 and WebKitGTK: the entry point's way in. Includes
// no GTK header, so the entry point stays free of them.
//
// run() is the whole life of the application on the calling thread, which
// becomes the main thread:
//   0. each service's start_before_display, in order; one that calls
//      App::exit ends the run with its code before the display is opened;
//      one that fails: "error while running <name>: <error>", exit code 1;
//   1. builds the application (display, web context with persistent website
//      data under the per-user data folder, the nilo:// asset scheme);
//      failing: "error while running <name>: <error>" on stderr, exit code 1;
//   2. app_spec.register_state;
//   3. starts the services in order on the main thread; one that calls
//      App::exit stops the start-up and its code is returned without any window
//      being created; one that fails: "error while running <name>: <error>",
//      exit code 1;
//   4. app_spec.setup once, before the loop handles any other event; failing:
//      "Failed to setup app: <error>", exit code 1;
//   5. the main loop, until App::exit / App::restart or until the last window
//      is gone (exit code 0); SIGTERM, SIGINT and SIGHUP act as App::exit
//      with 128 + the signal's number, so nothing is skipped at the end;
//   6. every started service's on_exit, in order; remaining windows are
//      destroyed (their hooks are not called any more); for App::restart the
//      program at App::executable_path() is then started with the same
//      arguments, replacing this process.
#pragma once

#include <filesystem>

#include <memory>
#include <string>
#include <string_view>

#include "shell/shell.h"

namespace nilo::gtk {

inline constexpr std::string_view kSetupFailedPrefix = "Failed to setup app: ";
// "error while running <app name>: <error>"
std::string run_error_message(std::string_view app_name, std::string_view error);

int run(shell::AppSpec app_spec, int argc, char** argv);

// The per-user data folder of the application `identifier` (App::data_dir()
// of a run), without starting one. Any thread.
std::filesystem::path app_data_dir(std::string_view identifier);

// The Linux services. Each is a Service that also offers its capability of
// shell.h, found through App::service<Capability>().
std::unique_ptr<shell::Service> make_opener_service();        // "opener", UrlOpener
std::unique_ptr<shell::Service> make_window_state_service();  // "window-state", WindowStateRestorer
std::unique_ptr<shell::Service> make_dialog_service();        // "dialog", MessageDialogs

}  // namespace nilo::gtk
