/*
 * Switches on WebKit's sandbox for a web context when the check of the host allows it, and
 * otherwise writes one line to stderr and leaves the context alone.
 */
#include "shell/gtk/gtk_web_sandbox.h"

#include <cstdio>

#include "shell/web_sandbox.h"

namespace nilo::shell::gtk {

void confine_web_content(WebKitWebContext* context) {
  const SandboxChoice choice = decide_web_sandbox(read_sandbox_host());
  if (!choice.enabled) {
    std::fprintf(stderr, "%s\n", sandbox_off_line(choice).c_str());
    std::fflush(stderr);
    return;
  }
  webkit_web_context_set_sandbox_enabled(context, TRUE);
}

}  // namespace nilo::shell::gtk
