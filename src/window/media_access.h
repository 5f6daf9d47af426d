// The main window's permission hook: the web view's permission requests
// judged by the product's media-permission rules (product/media_permissions.h),
// with the native prompt for a first request and the answers kept in the
// media-permissions file of the application's data folder. An answer that
// cannot be kept there (a full disk) holds for the run, and writes one line,
// "[media-permissions] not saved: <why>".
//
// Threads: the hook runs on the main thread; a prompt's answer comes back to
// it through the application's main-thread handle, and is dropped (the
// request refused) when the application has ended by then.
#pragma once

#include <functional>

#include "shell/shell.h"

namespace nilo::window {

std::function<void(const shell::PermissionRequest&, shell::PermissionAnswer)> media_permission_hook(shell::App& app);

}  // namespace nilo::window
