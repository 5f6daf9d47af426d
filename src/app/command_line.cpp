/*
 * Decides from the argument vector alone whether a launch only prints text, and builds that text.
 * Nothing is printed here: the caller writes the returned string and ends, and nullopt tells it to
 * go on starting.
 */
#include "app/command_line.h"

#include "product/identity.h"

namespace nilo::app {

namespace {

std::string version_line() {
  return std::string(product::kProductName) + " " + product::version_text() + "\n";
}

std::string help_text() {
  std::string text = "Usage: nilo-ai [URL]\n";
  text += "       nilo-ai --help | --version\n\n";
  text += "Opens the " + std::string(product::kProductName) +
          " window. A URL of the application's own scheme (a sign-in link from the\n"
          "browser) is handed to the window, also to one that is already running.\n\n";
  text += "  --help     print this help and exit\n";
  text += "  --version  print the version and exit\n";
  return text;
}

}  // namespace

std::optional<std::string> informational_text(const std::vector<std::string>& args) {
  // Exactly the program name and one switch: a list of three, such as a link followed by
  // `--version`, gives nullopt, and an empty one returns before args[1] is read.
  if (args.size() != 2) return std::nullopt;
  if (args[1] == kHelpSwitch) return help_text();
  if (args[1] == kVersionSwitch) return version_line();
  return std::nullopt;
}

}  // namespace nilo::app
