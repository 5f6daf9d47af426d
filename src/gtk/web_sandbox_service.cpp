#include "gtk/web_sandbox_service.h"

#include <cstdio>

#include "desktop/web_sandbox.h"

namespace nilo::gtk {

void confine_web_content(WebKitWebContext* context) {
  const desktop::SandboxChoice choice = desktop::decide_web_sandbox(desktop::read_sandbox_host());
  if (!choice.enabled) {
    std::fprintf(stderr, "%s\n", desktop::sandbox_off_line(choice).c_str());
    std::fflush(stderr);
    return;
  }
  webkit_web_context_set_sandbox_enabled(context, TRUE);
}

}  // namespace nilo::gtk
