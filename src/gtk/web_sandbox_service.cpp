/*
 * Reads the state of the host, lets the desktop layer decide, and then either enables WebKit's
 * sandbox or prints the reason.
 */
#include "gtk/web_sandbox_service.h"

#include "desktop/web_sandbox.h"
#include "util/log_line.h"

namespace nilo::gtk {

void confine_web_content(WebKitWebContext* context) {
  const desktop::SandboxChoice choice = desktop::decide_web_sandbox(desktop::read_sandbox_host());
  if (!choice.enabled) {
    util::print_line(desktop::sandbox_off_line(choice));
    return;
  }
  webkit_web_context_set_sandbox_enabled(context, TRUE);
}

}  // namespace nilo::gtk
