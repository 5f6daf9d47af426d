// Where the application keeps its per-user files, after the XDG base
// directory rules: data in $XDG_DATA_HOME/<identifier> (default
// ~/.local/share/<identifier>), cache in $XDG_CACHE_HOME/<identifier>
// (default ~/.cache/<identifier>). A relative XDG value is ignored, as the
// rules require.
//
// Threads: pure, any thread.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace nilo::desktop {

struct UserDirs {
  std::filesystem::path data;
  std::filesystem::path cache;
};

// This process's environment variable `name`; nothing when unset. The `env`
// the functions here and beside them take, outside their tests.
std::optional<std::string> environment(const char* name);

// `env` reads an environment variable (nothing when unset); `home` is the
// user's home folder.
UserDirs user_dirs(std::string_view identifier,
                   const std::function<std::optional<std::string>(const char*)>& env,
                   const std::filesystem::path& home);

// Where downloads go: $XDG_DOWNLOAD_DIR when set to an absolute path (the
// variable xdg-user-dirs writes into user-dirs.dirs, which a session may also
// export), else `desktop_dir`, the desktop's download folder as GLib reads it
// from user-dirs.dirs (empty when it names none), else ~/Downloads. A folder
// that is the home folder itself counts as naming none.
std::filesystem::path download_dir(const std::function<std::optional<std::string>(const char*)>& env,
                                   const std::filesystem::path& desktop_dir, const std::filesystem::path& home);

}  // namespace nilo::desktop
