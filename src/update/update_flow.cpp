#include "update/update_flow.h"

#include <unistd.h>

#include <future>
#include <thread>

#include "shell/thread_name.h"
#include "update/updater/install.h"
#include "util/url.h"

namespace nilo::update {
namespace fs = std::filesystem;
namespace {

// ---- texts of the flow ---------------------------------------------------------

constexpr std::string_view kProductionSegment = "";
constexpr std::string_view kPreviewSegment = "preview/";
constexpr std::string_view kManifestPath = "mac/latest.json";

constexpr std::string_view kUpToDateTitle = "You're up to date";
constexpr std::string_view kFailureTitle = "Couldn't update Nilo AI";
constexpr std::string_view kUpdateReadyTitle = "Update ready";
constexpr std::string_view kNotInstalledTitle = "Update not installed";
constexpr std::string_view kNotInstalledMessage = "You can try again from Nilo AI → Check for Updates…";
constexpr std::string_view kInstallUpdate = "Install Update";
constexpr std::string_view kRestartNow = "Restart Now";
constexpr std::string_view kLater = "Later";

constexpr std::string_view kPackageTitle = "Updates come with your system";
std::string package_message(std::string_view version) {
  return "Nilo AI " + std::string(version) +
         " was installed as a system package. Its updates come with the system's package updates.";
}

std::string up_to_date_message(std::string_view version) {
  return "Nilo AI " + std::string(version) + " is the newest version.";
}
std::string failure_message(std::string_view production_host) {
  return "Check your internet connection and try again, or download the newest version from " +
         std::string(production_host) + "/download.";
}
std::string administrator_message(std::string_view version) {
  return "Nilo AI " + std::string(version) +
         " is ready. To install it, macOS will ask for an administrator name and password.\n\n"
         "This only replaces the Nilo AI app. Nothing else on your Mac is changed.";
}
std::string restart_message(std::string_view version) {
  return "Nilo AI " + std::string(version) + " is ready. Restart Nilo AI now to start using it?";
}

std::string checking_line(std::string_view endpoint, std::string_view version) {
  return "[updater] checking " + std::string(endpoint) + " (running " + std::string(version) + ")";
}
constexpr std::string_view kUpToDateLine = "[updater] up to date";
std::string found_line(std::string_view v) { return "[updater] found " + std::string(v) + "; downloading"; }
std::string verified_line(std::string_view v) { return "[updater] downloaded and verified " + std::string(v); }
std::string app_at_line(const fs::path& bundle, bool replaceable) {
  return "[updater] app at " + bundle.string() + " \u2014 replaceable without admin: " +
         (replaceable ? "true" : "false");
}
std::string needs_admin_line(std::string_view v) {
  return "[updater] " + std::string(v) + " needs an administrator to replace the app; asking first";
}
std::string installed_line(std::string_view v) {
  return "[updater] installed " + std::string(v) + " (applies after restart)";
}
std::string not_installed_line(std::string_view e) { return "[updater] not installed: " + std::string(e); }
std::string error_line(std::string_view e) { return "[updater] error: " + std::string(e); }

// ---- pieces of the check -------------------------------------------------------

using Context = std::shared_ptr<FlowContext>;

void show(shell::App& app, std::string_view title, std::string message,
          std::optional<shell::DialogButtons> buttons = std::nullopt,
          std::function<void(bool)> answer = nullptr) {
  auto* dialogs = app.service<shell::MessageDialogs>();
  if (!dialogs) return;
  dialogs->show_message(std::string(title), std::move(message), shell::MessageKind::Info, std::move(buttons),
                        std::move(answer));
}

// Dialog answers come on threads of their own, which may outlive the App (the
// user quits with a dialog open, or answers as the application ends): they
// reach it only through the main-thread handle, never by reference.
void show_restart_prompt(shell::App& app, const std::string& version) {
  show(app, kUpdateReadyTitle, restart_message(version),
       shell::DialogButtons{std::string(kRestartNow), std::string(kLater)},
       [main = app.main_thread()](bool confirmed) {
         // Later keeps the version in the slot: every later check ends at its first step.
         if (confirmed) main->post([](shell::App& app) { app.restart(); });
       });
}

void error_report(shell::App& app, const FlowContext& ctx, const Error& error, CheckMode mode) {
  ctx.env.log(error_line(error.message));
  if (mode == CheckMode::Manual) show(app, kFailureTitle, failure_message(ctx.env.production_host));
}

void install_completion(shell::App& app, FlowContext& ctx, const std::string& version) {
  ctx.env.log(installed_line(version));
  ctx.state.set_installed(version);
  show_restart_prompt(app, version);
}

struct PendingInstall {
  std::shared_ptr<UpdaterOps> updater;
  Update update;
  PackageFile package;
};

void consented_install(shell::App& app, const Context& ctx, const std::shared_ptr<PendingInstall>& pending) {
  Status installed = pending->updater->install(pending->update, pending->package);
  if (installed) {
    // The slot is filled before the flag is released, so no check can slip in
    // between and install the same update a second time.
    install_completion(app, *ctx, pending->update.version);
    ctx->state.check_running.store(false);
    return;
  }
  ctx->state.check_running.store(false);
  ctx->env.log(not_installed_line(installed.error().message));
  ctx->state.declined.store(true);
  show(app, kNotInstalledTitle, std::string(kNotInstalledMessage));
}

void administrator_answer(const std::shared_ptr<shell::MainThreadHandle>& main, const Context& ctx,
                          std::shared_ptr<PendingInstall> pending, bool confirmed) {
  if (confirmed) {
    // Once the App is gone the post is dropped, and with it the update: the
    // flag stays set, and nothing runs any more to look at it.
    main->post([ctx, pending = std::move(pending)](shell::App& app) {
      app.spawn([&app, ctx, pending] { consented_install(app, ctx, pending); });
    });
    return;
  }
  ctx->state.declined.store(true);
  ctx->state.check_running.store(false);
  // The update and its package go with the last reference to `pending`.
}

}  // namespace

std::string update_endpoint(std::string_view update_host, std::string_view site_host,
                            std::string_view production_host) {
  const bool production = !site_host.empty() && site_host == production_host;
  return "https://" + std::string(update_host) + "/" +
         std::string(production ? kProductionSegment : kPreviewSegment) + std::string(kManifestPath);
}

bool may_write_path(const fs::path& path) {
  const std::string& text = path.native();
  if (text.empty() || text.find('\0') != std::string::npos) return false;
  return ::access(text.c_str(), W_OK) == 0;
}

bool replaceable_without_admin(const fs::path& bundle, const std::function<bool(const fs::path&)>& may_write) {
  return may_write(bundle.parent_path()) && may_write(bundle);
}

InstallKind install_kind(const fs::path& executable) {
  if (bundle_location_for(executable)) return InstallKind::Bundle;
  const fs::path folder = executable.parent_path();
  if (executable.has_filename() && folder.filename() == "bin" && folder.has_parent_path() &&
      folder.parent_path() != folder) {
    return InstallKind::Package;
  }
  return InstallKind::Elsewhere;
}

void run_update_check(shell::App& app, CheckMode mode) {
  auto* service = app.service<UpdaterService>();
  if (!service) return;
  const Context ctx = service->context();
  UpdateState& state = ctx->state;
  const FlowEnvironment& env = ctx->env;

  // 1. An update installed during this run waits for the restart.
  bool waiting = false;
  state.with_installed([&](const std::optional<std::string>& version) {
    if (!version) return;
    waiting = true;
    if (mode == CheckMode::Manual) show_restart_prompt(app, *version);
  });
  if (waiting) return;
  // 2. The user said Later to the administrator prompt during this run.
  if (mode == CheckMode::Automatic && state.declined.load()) return;
  // A package install is replaced by the system's package manager, never by
  // this flow: nothing to check, nothing to log; the menu's check says so.
  if (install_kind(app.executable_path()) == InstallKind::Package) {
    if (mode == CheckMode::Manual) show(app, kPackageTitle, package_message(env.version));
    return;
  }
  // 3. Another check, an open administrator prompt or an install is under way.
  if (state.check_running.exchange(true)) return;

  // 4. and 5.
  auto endpoint = util::Url::parse(update_endpoint(env.update_host, env.site_host, env.production_host));
  if (!endpoint) {
    state.check_running.store(false);
    error_report(app, *ctx, Error{std::string(util::url_error_name(endpoint.error()))}, mode);
    return;
  }
  env.log(checking_line(endpoint->href(), env.version));

  // 6.
  // Downloads stay in the application's own folder (never in a folder that may
  // live in memory), as unnamed files that end with their last descriptor.
  auto built = env.build(endpoint->href(), app.executable_path(), app.data_dir() / "updates");
  if (!built) {
    state.check_running.store(false);
    error_report(app, *ctx, built.error(), mode);
    return;
  }
  std::shared_ptr<UpdaterOps> updater = std::move(*built);

  // 7.
  auto checked = updater->check();
  if (!checked) {
    state.check_running.store(false);
    error_report(app, *ctx, checked.error(), mode);
    return;
  }
  if (!*checked) {
    env.log(kUpToDateLine);
    state.check_running.store(false);
    if (mode == CheckMode::Manual) show(app, kUpToDateTitle, up_to_date_message(env.version));
    return;
  }
  Update update = std::move(**checked);

  // 8. to 10.
  env.log(found_line(update.version));
  auto package = updater->download_and_verify(update);
  if (!package) {
    state.check_running.store(false);
    error_report(app, *ctx, package.error(), mode);
    return;
  }
  env.log(verified_line(update.version));

  // 11. The updater component is only ever built for an executable inside a
  // bundle, so the bundle location and its folder always exist here.
  const fs::path bundle = updater->bundle_location();
  if (!bundle.empty() && bundle.has_parent_path()) {
    const bool replaceable = replaceable_without_admin(bundle, env.may_write);
    env.log(app_at_line(bundle, replaceable));
    // 12. The flag stays set until the answer has been handled.
    if (!replaceable) {
      env.log(needs_admin_line(update.version));
      auto pending = std::make_shared<PendingInstall>(
          PendingInstall{std::move(updater), std::move(update), std::move(*package)});
      const std::string version = pending->update.version;
      show(app, kUpdateReadyTitle, administrator_message(version),
           shell::DialogButtons{std::string(kInstallUpdate), std::string(kLater)},
           [main = app.main_thread(), ctx, pending = std::move(pending)](bool confirmed) mutable {
             administrator_answer(main, ctx, std::move(pending), confirmed);
           });
      return;
    }
  }

  // 13. Direct install.
  Status installed = updater->install(update, *package);
  if (installed) {
    install_completion(app, *ctx, update.version);
    state.check_running.store(false);
    return;
  }
  state.check_running.store(false);
  error_report(app, *ctx, installed.error(), mode);
}

void run_manual_check(shell::App& app) {
  run_update_check(app, CheckMode::Manual);
}

void start_automatic_check(shell::App& app) {
  auto* service = app.service<UpdaterService>();
  if (!service) return;
  // The thread is never joined and sleeps for hours, so it outlives the App
  // when the user quits: it holds only the main-thread handle and the flow's
  // context. Each check runs as a task of the async runtime, which the shell
  // winds down with the App, and the thread waits for that task's end; once
  // the App is gone the post is dropped, the wait ends at once, and no check
  // runs again.
  std::thread([main = app.main_thread(), ctx = service->context()] {
    shell::name_this_thread("nilo-update");
    for (;;) {
      auto done = std::make_shared<std::promise<void>>();
      std::future<void> finished = done->get_future();
      main->post([done](shell::App& app) {
        app.spawn([&app, done] {
          run_update_check(app, CheckMode::Automatic);
          done->set_value();
        });
      });
      done.reset();
      // Ready when the check has ended, or (broken) when the post or the
      // task was dropped unrun.
      finished.wait();
      ctx->env.sleep(kAutomaticCheckPeriod);
    }
  }).detach();
}

}  // namespace nilo::update
