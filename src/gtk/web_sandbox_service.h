// The web content of a context in WebKit's sandbox (bubblewrap: the web
// processes see the system's read-only folders but not the user's files)
// where the machine lets it start, decided by desktop/web_sandbox.h; elsewhere
// it runs without, and one "[shell] " line on stderr says why.
//
// Threads: main thread, after the context is made and before its first web
// process starts (WebKit fixes the sandbox with the first one).
#pragma once

#include <webkit2/webkit2.h>

namespace nilo::gtk {

void confine_web_content(WebKitWebContext* context);

}  // namespace nilo::gtk
