// The harness of the GTK shell's integration test: each case runs
// nilo::gtk::run() in a forked child (one application per process, as in the
// product) with a small AppSpec whose test service reports facts as JSON
// lines over a pipe. The parent collects them with the exit code and standard
// error, and checks that the child's whole process group (WebKit's helpers
// included) is gone.
//
// Threads: run_app forks, so the test process must run no thread of its own
// (the child would start with whatever lock such a thread held). The child
// side (Reporter, TestService, later, when, answer_dialogs and the GTK
// readers) runs on the child's main loop. Call set_test_executable from main
// before any test runs.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtk/gtk.h>
#include <nlohmann/json.hpp>

#include "shell/native_window.h"
#include "shell/shell.h"
#include "support/temp_dir.h"

namespace nilo::gtk::testing {

using json = nlohmann::json;

// The executable the tests run in (argv[0]), for a restart to start again.
void set_test_executable(const char* argv0);
const char* test_executable();

// --- child side ------------------------------------------------------------------

// Writes facts, one JSON line each, to the parent's pipe.
class Reporter {
 public:
  explicit Reporter(int fd) : fd_(fd) {}
  void operator()(const json& fact) const;

 private:
  int fd_;
};

// The reporter of a process that the application under test started in its
// place (a restart): the pipe of the child run_app forked, or nothing when
// this process was not started by one.
std::optional<Reporter> inherited_reporter();

// A service that reports its start and end and answers the page's commands
// "echo" (its arguments back), "report" (a fact {"page": args}), "exit"
// (with args.code), "slow" (from a worker thread, after a moment), "drop"
// (never answered) and "throw" (a reply that fails to serialise). Other
// commands go to `on_command` when set.
class TestService : public shell::Service {
 public:
  TestService(std::string name, Reporter report) : name_(std::move(name)), report_(report) {}
  std::string_view name() const override { return name_; }
  Status start(shell::App& app) override;
  std::string page_script() const override { return script; }
  void on_exit(shell::App&) override;
  void invoke(shell::App& app, const std::string& command, const json& args,
              std::shared_ptr<shell::Reply> reply) override;

  std::function<Status(shell::App&)> on_start;
  std::function<void(shell::App&, const std::string&, const json&, std::shared_ptr<shell::Reply>)> on_command;
  std::string script;

 private:
  std::string name_;
  Reporter report_;
};

// Assets served by path: body and content type.
shell::AssetLookup assets(std::map<std::string, std::pair<std::string, std::string>> files);

// "Nilo Test" 1.0.0, identifier "test.nilo.shell", nothing else.
shell::AppSpec base_spec();

// Runs fn on the main loop after `delay`.
void later(std::chrono::milliseconds delay, std::function<void()> fn);

// Runs `then` on the main loop once `ready` holds, looking every 20 ms: what
// WebKit and GTK do comes when it comes, later on a busy machine. After
// test::kPatience `then` runs all the same, so that what never came shows up
// as a failed check of what was there instead.
void when(std::function<bool()> ready, std::function<void()> then);

// Answers every message dialog that appears: reports {"dialog": {title,
// text, buttons, modal_parent}} and picks a response by its title: "Cancel"
// for "Update ready", else OK or Accept.
void answer_dialogs(Reporter report);

json rect_json(const shell::Rect& r);

// A widget's CSS colour `property` ("color", "background-color") as [r, g, b]
// in 0..255, or null.
json css_colour(GtkWidget* widget, const char* property);

// Where the window `label` is and its inner size, as GTK tells them:
// {label, x, y, width, height}.
json geometry_of(shell::App& app, const char* label);

// Whether `actual` has each field of `want`, with its value.
bool has_fields(const json& actual, const json& want);

// --- parent side -----------------------------------------------------------------

// What a run of the application left: its exit code (128 + signal when
// killed), the facts in the order reported, its standard error, how long it
// ran, and whether its process group was gone at the end.
struct Outcome {
  int exit_code = -1;
  std::vector<json> facts;
  std::string err;
  double seconds = 0;
  bool group_gone = false;

  // The values of every fact with `key`, in order.
  std::vector<json> all(const char* key) const;
  std::optional<json> first(const char* key) const;
};

// The HOME and XDG folders of one or more runs, removed at the end.
class TempHome {
 public:
  const std::filesystem::path& path() const { return dir_.path(); }
  // The application's data folder (named after base_spec's identifier).
  std::filesystem::path data_dir() const { return dir_.path() / "data" / "test.nilo.shell"; }

 private:
  test::TempDir dir_{std::filesystem::temp_directory_path(), "nilo-shell-test."};
};

// Makes the AppSpec in the child, given the reporter of its pipe.
using SpecBuilder = std::function<shell::AppSpec(Reporter)>;
// Sees each fact as it arrives, with the child's pid.
using Watch = std::function<void(const json& fact, pid_t child)>;

// Forks; the child runs the shell with the AppSpec that `build` makes and
// `args` as its command line (after the executable), with HOME and XDG
// folders in `home`.
// Collects its reports, stderr and exit code; kills the group after
// `timeout`. NILO_SHELL_TEST_VERBOSE=1 copies the child's stderr to ours.
Outcome run_app(const TempHome& home, const SpecBuilder& build, std::vector<std::string> args = {},
                const Watch& watch = {}, std::chrono::seconds timeout = std::chrono::seconds(90));

}  // namespace nilo::gtk::testing
