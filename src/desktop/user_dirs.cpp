/*
 * Works out the per-user folders from environment variables, falling back to places below the home
 * folder. The two path functions look variables up through the `env` they are given, so any lookup
 * can stand in for the process's environment. They only compute paths: no folder is created or
 * checked for existence.
 */
#include "desktop/user_dirs.h"

#include <cstdlib>

namespace nilo::desktop {

std::optional<std::string> environment(const char* name) {
  const char* v = std::getenv(name);
  if (!v) return std::nullopt;
  // Copied at once, because a later change to the environment can invalidate getenv's pointer.
  return std::string(v);
}

UserDirs user_dirs(std::string_view identifier,
                   const std::function<std::optional<std::string>(const char*)>& env,
                   const std::filesystem::path& home) {
  auto base = [&](const char* variable, const char* fallback) {
    if (auto value = env(variable); value && !value->empty() && std::filesystem::path(*value).is_absolute()) {
      return std::filesystem::path(*value);
    }
    return home / fallback;
  };
  return {base("XDG_DATA_HOME", ".local/share") / identifier, base("XDG_CACHE_HOME", ".cache") / identifier};
}

std::filesystem::path download_dir(const std::function<std::optional<std::string>(const char*)>& env,
                                   const std::filesystem::path& desktop_dir, const std::filesystem::path& home) {
  // An empty value needs no test of its own: an empty path is not absolute.
  if (auto value = env("XDG_DOWNLOAD_DIR"); value && std::filesystem::path(*value).is_absolute()) {
    return std::filesystem::path(*value);
  }
  // xdg-user-dirs sets a folder it disables to the home folder; downloads
  // would then be strewn across it.
  if (desktop_dir.is_absolute() && desktop_dir.lexically_normal() != home.lexically_normal() &&
      desktop_dir.lexically_normal() != (home / "").lexically_normal()) {
    return desktop_dir;
  }
  return home / "Downloads";
}

}  // namespace nilo::desktop
