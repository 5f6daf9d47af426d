#include "app/startup.h"

#include "deeplink/handoff.h"
#include "menu/app_menu.h"
#include "product/identity.h"
#include "update/update_flow.h"
#include "window/main_window.h"

namespace nilo::app {

Status setup(shell::App& app) {
  // The menu bar with OpenAtLoginItem, then the menu-event handler.
  if (auto menu = menu::install_app_menu(app); !menu.ok()) return menu;

  // Before the main window: launch URLs wait in PendingAuth for its first load.
  deeplink::listen_for_deep_links(app);

  // Fails the start, before any window exists, for a build whose address does
  // not parse.
  (void)product::site_url();

  if (auto created = window::create_main_window(app, deeplink::take_and_deliver_pending); !created.ok()) {
    return created;
  }
  // Last: the automatic update check.
  update::start_automatic_check(app);
  return {};
}

}  // namespace nilo::app
