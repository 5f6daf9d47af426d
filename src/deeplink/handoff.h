// Sign-in handoff: deep links of the product's scheme carried into the page,
// and the answer to a second launch.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "shell/shell.h"

namespace nilo::deeplink {

inline constexpr std::string_view kSignInPrefix = "vozoza://auth-callback";

// The script that hands `url` to the page: sets `__niloDesktopAuthUrl` and
// dispatches "nilo-desktop-auth" with { url } on window.
std::string handoff_script(std::string_view url);

// Main thread. A batch is a JSON array of URL strings; a batch that does not
// parse as one (or holds an invalid URL) is ignored whole.
void handle_batch(shell::App& app, std::string_view json_batch);
// Main thread. Ignores anything but a sign-in URL (by its serialization); keeps
// it pending, delivers it at once when the window `main` exists and brings the
// window forward.
void handle_url(shell::App& app, std::string_view url);
// Main thread, from the start-up hook before the main window exists: registers
// the deep-link listener (each batch goes to handle_batch), then hands every URL
// this launch came with to handle_url; with no window yet they wait in
// `PendingAuth` for the first finished load. Without a deep-link service, or
// when it answers with an error, there is nothing to do.
void listen_for_deep_links(shell::App& app);
// Main thread, on every finished load of the main window: delivers the pending
// URL, if any, and clears it.
void take_and_deliver_pending(shell::App& app);
// Any thread: a second launch brings the main window forward. Arguments and
// working directory are not used.
void on_second_launch(shell::App& app, const std::vector<std::string>& args, const std::string& cwd);

}  // namespace nilo::deeplink
