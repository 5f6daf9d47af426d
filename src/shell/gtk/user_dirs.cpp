/*
 * Picks the base folders for data and cache from the XDG variables or the home folder, then
 * appends the identifier to each; nothing is created on disk.
 */
#include "shell/gtk/user_dirs.h"

namespace nilo::shell::gtk {

UserDirs user_dirs(std::string_view identifier,
                   const std::function<std::optional<std::string>(const char*)>& env,
                   const std::filesystem::path& home) {
  auto base = [&](const char* variable, const char* fallback) {
    // An unset, empty or relative value falls through to the folder under home, each variable on
    // its own.
    if (auto value = env(variable); value && !value->empty() && std::filesystem::path(*value).is_absolute()) {
      return std::filesystem::path(*value);
    }
    return home / fallback;
  };
  return {base("XDG_DATA_HOME", ".local/share") / identifier, base("XDG_CACHE_HOME", ".cache") / identifier};
}

}  // namespace nilo::shell::gtk
