/*
 * Runs absolute_program_path over a table with the fixed working folder "/work" and a made-up set
 * of executables, so the results do not depend on the machine's files.
 */
#include "desktop/executable_path.h"

#include <gtest/gtest.h>

#include <set>

namespace nilo::desktop {
namespace {

TEST(ExecutablePath, AbsoluteFromArgv0) {
  const std::set<std::string> executables = {"/usr/local/bin/nilo-ai", "/home/u/bin/nilo-ai", "/work/nilo-ai"};
  // Paths are compared as text, so a lookup succeeds only if the candidate was joined and cleaned
  // to exactly the listed spelling.
  auto is_exe = [&](const std::filesystem::path& p) { return executables.count(p.string()) > 0; };
  struct Case {
    std::string argv0, path_env;
    std::optional<std::string> expected;
  };
  // "/work/nilo-ai" is in the set, yet "/usr/bin:/sbin" finds nothing: the working folder is not
  // searched unless an entry leads there.
  const Case cases[] = {
      {"/opt/Nilo AI.app/Contents/MacOS/nilo-ai", "", "/opt/Nilo AI.app/Contents/MacOS/nilo-ai"},
      {"Nilo AI.app/Contents/MacOS/nilo-ai", "", "/work/Nilo AI.app/Contents/MacOS/nilo-ai"},
      {"./Nilo AI.app/./Contents/MacOS/nilo-ai", "", "/work/Nilo AI.app/Contents/MacOS/nilo-ai"},
      // ".." is kept: with links in the path it need not undo the step before.
      {"../x/nilo-ai", "", "/work/../x/nilo-ai"},
      {"nilo-ai", "/usr/bin:/usr/local/bin:/home/u/bin", "/usr/local/bin/nilo-ai"},
      {"nilo-ai", "/home/u/bin:/usr/local/bin", "/home/u/bin/nilo-ai"},
      {"nilo-ai", "/usr/bin::/usr/local/bin", "/work/nilo-ai"},  // empty entry: the working folder
      {"nilo-ai", "/usr/bin:/sbin", std::nullopt},
      {"", "/usr/local/bin", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.argv0 + " with PATH=" + c.path_env);
    auto got = absolute_program_path(c.argv0, "/work", c.path_env, is_exe);
    // Stops before the dereference of c.expected below when only one side has a value.
    ASSERT_EQ(got.has_value(), c.expected.has_value());
    if (got) {
      EXPECT_EQ(got->string(), *c.expected);
    }
  }
}

}  // namespace
}  // namespace nilo::desktop
