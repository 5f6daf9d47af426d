// The update flow: when the application looks for a new version, what it tells
// the user at each step, and how a downloaded update is installed and taken
// into use.
//
// The automatic check runs once at start and then 21600 s after the end of
// each check, on one plain background thread that is never joined. The manual
// check (the menu's Check for Updates…) runs as one task on the shell's async
// runtime. Both run the same update check; every outcome is reported through
// "[updater] …" lines on standard error, the five dialogs of the flow (through
// the shell's MessageDialogs, window-less, information kind) and the three
// process-wide values of UpdateState.
//
// Threads: start_* may be called from any thread and return at once. The check
// itself blocks on the network and the disk and never runs on the main thread.
// Dialog answers arrive on threads of their own; the administrator answer
// starts the consented install as a new async task, the restart answer asks
// the shell to restart from its own thread.
//
// Ownership: the UpdaterService (registered with the shell at its place in the
// start order) owns the process-wide values and the flow's collaborators; the
// flow finds it through App::service<UpdaterService>() and does nothing when
// it is not registered.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "shell/shell.h"
#include "update/updater/updater.h"
#include "util/result.h"

namespace nilo::update {

// Manual: the menu's check, which reports "up to date", failures and a waiting
// restart by dialog and is not stopped by an earlier "Later".
enum class CheckMode { Automatic, Manual };

inline constexpr std::chrono::seconds kAutomaticCheckPeriod{21600};

// The three process-wide values of the flow. Created empty, never saved.
class UpdateState {
 public:
  // The installed-update slot: the version of the update installed during this
  // run, waiting for a restart. Its lock is held only to read or replace it.
  std::optional<std::string> installed() const {
    std::lock_guard lock(slot_mu_);
    return installed_;
  }
  void set_installed(std::string version) {
    std::lock_guard lock(slot_mu_);
    installed_ = std::move(version);
  }
  // Runs `fn` with the slot's value while holding its lock.
  template <class Fn>
  void with_installed(Fn&& fn) const {
    std::lock_guard lock(slot_mu_);
    fn(installed_);
  }

  // Claimed by one atomic exchange, so of two checks started together exactly
  // one proceeds. Set while a check, an open administrator prompt or an
  // install is under way. Sequentially consistent, as are all flag writes.
  std::atomic<bool> check_running{false};
  // Set by any answer but Install Update to the administrator prompt, and by a
  // failed install after it: automatic checks stop for the rest of the run.
  std::atomic<bool> declined{false};

 private:
  mutable std::mutex slot_mu_;
  std::optional<std::string> installed_;
};

// The updater component's operations as the flow uses them.
class UpdaterOps {
 public:
  virtual ~UpdaterOps() = default;
  virtual Result<std::optional<Update>> check() = 0;
  virtual Result<PackageFile> download_and_verify(const Update& update) = 0;
  virtual Status install(const Update& update, const PackageFile& package) = 0;
  virtual std::filesystem::path bundle_location() const = 0;
};

// What the flow needs from outside. The service's defaults are the real ones;
// tests replace any of them.
struct FlowEnvironment {
  std::string update_host;      // host[:port] of the update endpoint
  std::string site_host;        // of the site URL; empty when it has none
  std::string production_host;  // the production site's host
  std::string version;          // the running version's text
  // Builds the updater component with `endpoint` as its only endpoint, for the
  // executable at `executable` (which must sit in an application bundle),
  // keeping downloaded packages in `download_folder`.
  std::function<Result<std::shared_ptr<UpdaterOps>>(const std::string& endpoint,
                                                    const std::filesystem::path& executable,
                                                    const std::filesystem::path& download_folder)>
      build;
  // Whether the current user may write the path itself (not its contents).
  std::function<bool(const std::filesystem::path&)> may_write;
  // Writes one line (without its line feed) to standard error.
  std::function<void(std::string_view line)> log;
  // Blocks the automatic check's thread between checks.
  std::function<void(std::chrono::seconds)> sleep;
};

// The process-wide values with the collaborators that act on them.
struct FlowContext {
  explicit FlowContext(FlowEnvironment e) : env(std::move(e)) {}
  const FlowEnvironment env;
  UpdateState state;
};

// The shell's "updater" service: the flow's context for the whole run.
class UpdaterService : public shell::Service {
 public:
  explicit UpdaterService(FlowEnvironment env) : context_(std::make_shared<FlowContext>(std::move(env))) {}
  std::string_view name() const override { return "updater"; }

  UpdateState& state() { return context_->state; }
  // Shared with the flow's tasks, threads and dialog answers.
  std::shared_ptr<FlowContext> context() const { return context_; }

 private:
  std::shared_ptr<FlowContext> context_;
};

// The production service: this build's update host, site and production
// hosts, version and updater key; the real updater component with privileged
// installs through pkexec; access(2) for the writability test; real sleeping.
std::unique_ptr<UpdaterService> make_updater_service();

// Whether this start is the privileged helper of an install that needs
// administrator rights (argv[1] is kPrivilegedInstallFlag).
bool is_privileged_install(int argc, char** argv);
// The helper itself, with this build's updater key and package cap: the
// package comes on standard input. Returns the process exit status. Needs no
// display and touches nothing of the window shell.
int run_privileged_install_mode(int argc, char** argv);

// The update endpoint: https://<update host>/mac/latest.json when the site
// host equals the production host byte for byte, else
// https://<update host>/preview/mac/latest.json (also for a site without host).
std::string update_endpoint(std::string_view update_host, std::string_view site_host,
                            std::string_view production_host);

// Starts the automatic check's thread (first check at once). Called once, by
// the start-up hook as its last step.
void start_automatic_check(shell::App& app);

// One manual check, run to its end on the calling thread: what the menu's
// "check-updates" runs on the async runtime (menu::ManualUpdateCheck). Never
// call it on the main thread.
void run_manual_check(shell::App& app);

// The update check, run to its end (or to the dialog that ends it) on the
// calling thread. Never call it on the main thread.
void run_update_check(shell::App& app, CheckMode mode);

// How the running program was installed, which decides whether this flow can
// update it:
//   Bundle     <bundle>/Contents/MacOS/<exe>: the flow replaces the bundle;
//   Package    <prefix>/bin/<exe> (/usr/bin from the .deb, any prefix of
//              `cmake --install`): the system's package updates replace it,
//              so checks do nothing and the manual check says so by dialog;
//   Elsewhere  anything else (a build folder): the flow runs and reports that
//              the updater cannot be built, as for any failed build.
enum class InstallKind { Bundle, Package, Elsewhere };
InstallKind install_kind(const std::filesystem::path& executable);

// The writability test: whether the user may write the bundle's folder and
// the bundle itself, tested in that order.
bool replaceable_without_admin(const std::filesystem::path& bundle,
                               const std::function<bool(const std::filesystem::path&)>& may_write);

// access(W_OK) on the path itself; false for a path the system cannot take.
bool may_write_path(const std::filesystem::path& path);

}  // namespace nilo::update
