#include "app/startup.h"

#include "app/identity.h"
#include "deeplink/handoff.h"
#include "window/main_window.h"

namespace nilo::app {

Status setup(shell::App& app) {
  // The application menu, its event handler, the deep-link listener and the
  // automatic update check are not part of this build yet; their steps sit
  // here in start-up order once they exist: menu and menu-event handler, then
  // the deep-link listener with the launch URLs.

  // Fails the start, before any window exists, for a build whose address does
  // not parse.
  (void)site_url();

  if (auto created = window::create_main_window(app, deeplink::take_and_deliver_pending); !created.ok()) {
    return created;
  }
  // Last: the automatic update check.
  return {};
}

}  // namespace nilo::app
