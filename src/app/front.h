// The executable's front: a launch while this user's instance runs is handed
// to that instance before the application's libraries (GTK, WebKit, the
// network and crypto libraries) are loaded, so the launch costs a few system
// calls instead of loading the whole application. Every other launch loads
// the application module and runs it in this same process.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace nilo::app {

// The module that holds the application, found through the executable's
// run path (beside the executable in the build tree and in a bundle,
// <prefix>/lib/nilo-ai/ when installed), and its entry point:
// `int nilo_app_main(int argc, char** argv)`, the whole life of a first
// instance (or of a launch the front did not hand over).
inline constexpr std::string_view kAppModule = "libnilo-ai.so";
inline constexpr std::string_view kAppEntry = "nilo_app_main";

// Whether the front may hand a launch with these arguments (program name
// first) to a running instance: only when none of them is a switch (starts
// with "-"). Switches are the application's to read before it looks for a
// running instance (the privileged install among them), so such a launch
// takes the full start, which hands it over itself when it should.
bool may_hand_over_early(const std::vector<std::string>& args);

}  // namespace nilo::app
