/*
 * Checks the folder choices against tables, with a lambda in place of the process's environment
 * and /home/u as the home folder. The real environment is not read, so the results do not depend
 * on who runs the tests, and since the functions only build paths, none of the folders has to
 * exist.
 */
#include "desktop/user_dirs.h"

#include <gtest/gtest.h>

#include <map>

namespace nilo::desktop {
namespace {

TEST(UserDirs, FollowsXdgVariablesWithHomeFallbacks) {
  struct Case {
    std::map<std::string, std::string> env;
    std::string data, cache;
  };
  const Case cases[] = {
      {{}, "/home/u/.local/share/vid.uzarov.arodude", "/home/u/.cache/vid.uzarov.arodude"},
      {{{"XDG_DATA_HOME", "/x/data"}, {"XDG_CACHE_HOME", "/x/cache"}},
       "/x/data/vid.uzarov.arodude", "/x/cache/vid.uzarov.arodude"},
      // Empty and relative values are ignored.
      {{{"XDG_DATA_HOME", ""}, {"XDG_CACHE_HOME", "rel/cache"}},
       "/home/u/.local/share/vid.uzarov.arodude", "/home/u/.cache/vid.uzarov.arodude"},
  };
  for (const auto& c : cases) {
    auto env = [&](const char* name) -> std::optional<std::string> {
      auto it = c.env.find(name);
      // A variable missing from the map is unset, which is a different input from one mapped to an
      // empty string.
      if (it == c.env.end()) return std::nullopt;
      return it->second;
    };
    auto dirs = user_dirs("vid.uzarov.arodude", env, "/home/u");
    EXPECT_EQ(dirs.data, c.data);
    EXPECT_EQ(dirs.cache, c.cache);
  }
}

TEST(UserDirs, DownloadFolder) {
  struct Case {
    const char* name;
    // nullopt is an unset variable; an empty string is one set to nothing. Both must fall through
    // to the desktop's folder.
    std::optional<std::string> variable;
    // An empty `desktop` is a desktop that names no folder; it is not an absolute path, so the
    // choice falls to Downloads under home.
    std::string desktop, expected;
  } cases[] = {
      {"desktop's folder", std::nullopt, "/home/u/Fetched", "/home/u/Fetched"},
      {"variable first", "/data/dl", "/home/u/Fetched", "/data/dl"},
      {"relative variable ignored", "dl", "/home/u/Fetched", "/home/u/Fetched"},
      {"empty variable ignored", "", "/home/u/Fetched", "/home/u/Fetched"},
      {"none named", std::nullopt, "", "/home/u/Downloads"},
      {"disabled: the home folder", std::nullopt, "/home/u", "/home/u/Downloads"},
      {"disabled: the home folder with a slash", std::nullopt, "/home/u/", "/home/u/Downloads"},
  };
  for (const auto& c : cases) {
    auto env = [&](const char* name) -> std::optional<std::string> {
      if (std::string_view(name) == "XDG_DOWNLOAD_DIR") return c.variable;
      return std::nullopt;
    };
    EXPECT_EQ(download_dir(env, c.desktop, "/home/u"), c.expected) << c.name;
  }
}

}  // namespace
}  // namespace nilo::desktop
