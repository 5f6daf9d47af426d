// The start-up hook: run once by the shell on the main thread, after the
// services started and before any other event.
#pragma once

#include "shell/shell.h"

namespace nilo::app {

// Menu, menu-event handler, deep-link listener and launch URLs, site URL, main
// window (with its state restore, offline watchdog and title-bar pass), then the
// automatic update check. Returns the first error; the entry point ends the
// process with "Failed to setup app: " and it.
Status setup(shell::App& app);

}  // namespace nilo::app
