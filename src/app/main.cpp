// The application's entry point, in the module the executable's front loads
// (front.h): registers the services in start order, the shared state, the
// start-up hook, the embedded pages and the page permissions, then hands over
// to the window shell's event loop.
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "app/command_line.h"
#include "app/startup.h"
#include "deeplink/handoff.h"
#include "deeplink/pending_auth.h"
#include "desktop/login_item.h"
#include "gtk/deep_link_service.h"
#include "gtk/download_service.h"
#include "gtk/gtk_shell.h"
#include "gtk/login_item_service.h"
#include "gtk/notification_service.h"
#include "gtk/single_instance_service.h"
#include "menu/menu_events.h"
#include "product/embedded_pages.h"
#include "product/identity.h"
#include "product/media_permissions.h"
#include "product/permissions.h"
#include "product/product_config.h"
#include "update/update_flow.h"
#include "util/log_line.h"

extern "C" __attribute__((visibility("default"))) int nilo_app_main(int argc, char** argv) {
  using namespace nilo;

  // Started through pkexec to put an update in place: nothing else runs.
  if (update::is_privileged_install(argc, argv)) return update::run_privileged_install_mode(argc, argv);

  // `--help` and `--version` print and exit before anything starts.
  if (auto text = app::informational_text({argv, argv + (argc > 0 ? argc : 0)})) {
    std::fputs(text->c_str(), stdout);
    return std::fflush(stdout) == 0 ? 0 : 1;
  }

  // `nilo-ai --forget-permissions` alone: forgets the remembered microphone
  // and camera answers and ends, before anything else starts.
  if (argc == 2 && argv[1] == product::kForgetPermissionsSwitch) {
    auto forgotten = product::forget_media_answers(
        product::media_permissions_path(gtk::app_data_dir(product::kBundleIdentifier)));
    util::print_line(forgotten ? std::string(product::kForgotPermissionsLine)
                               : gtk::run_error_message(product::kProductName, forgotten.error().message));
    return forgotten ? 0 : 1;
  }

  auto permissions = product::product_permissions();
  if (!permissions.ok()) {
    util::print_line(gtk::run_error_message(product::kProductName, permissions.error().message));
    return 1;
  }

  const std::vector<std::string> launch_args(argv, argv + (argc > 0 ? argc : 0));
  shell::AppSpec app_spec;
  app_spec.info = {std::string(product::kProductName), product::version_text(), std::string(product::kBundleIdentifier)};

  // Start order: single-instance, deep-link, URL-opener, window-state,
  // notification, login-item, updater, dialog.
  app_spec.services.push_back(std::make_unique<gtk::SingleInstanceService>(
      [](shell::App& app, std::vector<std::string> args, std::string cwd) {
        deeplink::on_second_launch(app, args, cwd);
      },
      launch_args));
  const auto& schemes = product::product_config().deep_link_schemes;
  app_spec.services.push_back(gtk::make_deep_link_service({schemes.begin(), schemes.end()}, launch_args));
  app_spec.deep_link_schemes = {schemes.begin(), schemes.end()};
  app_spec.services.push_back(gtk::make_opener_service());
  app_spec.services.push_back(gtk::make_window_state_service());
  app_spec.services.push_back(std::make_unique<gtk::NotificationService>());
  app_spec.services.push_back(
      std::make_unique<gtk::LoginItemService>(desktop::kPlatformLoginItemForm,
                                              desktop::login_item_names(desktop::kPlatformLoginItemForm,
                                                                        product::kProductName,
                                                                        product::kBundleIdentifier)));
  app_spec.services.push_back(update::make_updater_service());
  app_spec.services.push_back(gtk::make_dialog_service());
  // Downloads of the window's pages, after the notification and URL-opener
  // services it announces and opens files through.
  app_spec.services.push_back(gtk::make_download_service());

  app_spec.register_state = [](shell::StateRegistry& state) {
    state.manage(std::make_shared<deeplink::PendingAuth>());
    // Check for Updates…: the menu runs it on the async runtime.
    state.manage(std::make_shared<menu::ManualUpdateCheck>(menu::ManualUpdateCheck{update::run_manual_check}));
  };
  app_spec.assets = [](std::string_view path) -> std::optional<shell::Asset> {
    auto page = product::lookup_page(path);
    if (!page) return std::nullopt;
    return shell::Asset{page->bytes, page->mime_type};
  };
  app_spec.permissions = product::permission_check(std::move(permissions).value(), std::string(shell::kAssetOrigin));
  app_spec.setup = app::setup;

  return gtk::run(std::move(app_spec), argc, argv);
}
