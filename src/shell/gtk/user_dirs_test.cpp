/*
 * Feeds user_dirs a table of made-up environments and compares both resulting paths, so neither
 * the real environment nor the real home folder plays a part.
 */
#include "shell/gtk/user_dirs.h"

#include <gtest/gtest.h>

#include <map>

namespace nilo::shell::gtk {
namespace {

TEST(UserDirs, FollowsXdgVariablesWithHomeFallbacks) {
  struct Case {
    std::map<std::string, std::string> env;
    std::string data, cache;
  };
  // The rows cover no variables, two absolute ones, and one empty beside one relative.
  const Case cases[] = {
      {{}, "/home/u/.local/share/vid.uzarov.arodude", "/home/u/.cache/vid.uzarov.arodude"},
      {{{"XDG_DATA_HOME", "/x/data"}, {"XDG_CACHE_HOME", "/x/cache"}},
       "/x/data/vid.uzarov.arodude", "/x/cache/vid.uzarov.arodude"},
      // Empty and relative values are ignored.
      {{{"XDG_DATA_HOME", ""}, {"XDG_CACHE_HOME", "rel/cache"}},
       "/home/u/.local/share/vid.uzarov.arodude", "/home/u/.cache/vid.uzarov.arodude"},
  };
  for (const auto& c : cases) {
    // A missing name yields nullopt while an empty value is passed on as a string, which keeps the
    // unset and empty cases apart.
    auto env = [&](const char* name) -> std::optional<std::string> {
      auto it = c.env.find(name);
      if (it == c.env.end()) return std::nullopt;
      return it->second;
    };
    auto dirs = user_dirs("vid.uzarov.arodude", env, "/home/u");
    EXPECT_EQ(dirs.data, c.data);
    EXPECT_EQ(dirs.cache, c.cache);
  }
}

}  // namespace
}  // namespace nilo::shell::gtk
