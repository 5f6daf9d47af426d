/*
 * Checks the quoting and the two command builders as exact strings, then runs the built shell
 * command with /bin/sh on bundles in temporary folders, and last starts programs through the spawn
 * runner. The swap tests look at the folder around the bundle as well as at the bundle, so a copy
 * left beside it fails them too. No administrator rights are asked for: the command runs as the
 * user of the test.
 */
#include "update/updater/admin_command.h"

#include <gtest/gtest.h>

#include "support/package.h"
#include "support/process.h"
#include "support/result_matchers.h"
#include "support/temp_dir.h"

namespace nilo::update {
namespace {

using namespace nilo::test;
namespace fs = std::filesystem;

constexpr const char* kBundleName = "Nilo AI.app";

TEST(PrivilegedCommand, QuotesForTheShellAndForAppleScript) {
  EXPECT_EQ(shell_quote("plain"), "'plain'");
  EXPECT_EQ(shell_quote("it's"), "'it'\\''s'");
  EXPECT_EQ(shell_quote(""), "''");
  EXPECT_EQ(shell_quote("$HOME `id` \"x\"\n"), "'$HOME `id` \"x\"\n'");

  struct Case {
    const char* command;
    const char* script;
  };
  // Only the backslash and the double quote change for AppleScript: a\b becomes a\\b, while single
  // quotes, $, backticks and the newline pass as they are.
  const Case cases[] = {
      {"true", "do shell script \"true\" with administrator privileges"},
      {"echo \"a\"", "do shell script \"echo \\\"a\\\"\" with administrator privileges"},
      {"a\\b", "do shell script \"a\\\\b\" with administrator privileges"},
      {"'it'\\''s' $x `y`\nz", "do shell script \"'it'\\\\''s' $x `y`\nz\" with administrator privileges"},
  };
  for (const auto& c : cases) EXPECT_EQ(applescript_for(c.command), c.script) << c.command;

  std::string cmd = privileged_shell_command("/Applications/Nilo AI.app", "/tmp/nilo-update-x");
  // With 0 as its start, rfind can match only at index 0, so this compares a prefix and leaves the
  // rest of the command open.
  EXPECT_EQ(cmd.rfind("b='/Applications/Nilo AI.app' e='/tmp/nilo-update-x'; ", 0), 0u) << cmd;
}

// Runs the command for real on paths full of shell syntax: every character must
// be taken literally, and nothing else may run.
TEST(PrivilegedCommand, SwapsBundlesWhosePathsHoldShellSyntax) {
  TempDir work;
  std::vector<fs::path> extraction_bases = {work.path()};
  if (auto tmpfs = test_tmpfs()) extraction_bases.push_back(*tmpfs);  // another filesystem: mv copies
  const char* names[] = {
      "Nilo AI.app", "it's.app", "a\"b.app", "$(touch canary).app", "`touch canary`.app", "new\nline.app",
      "back\\slash.app", "semi;colon & amp.app", "-dash.app", "*.app",
  };
  for (const auto& base : extraction_bases) {
    for (const char* name : names) {
      SCOPED_TRACE(std::string(name) + " from " + base.string());
      const fs::path parent = work.path() / name;  // the bundle's folder has the odd name too
      const fs::path bundle = parent / name;
      write_bundle(bundle, "0.2.0");
      TempDir extraction_base(base);
      const fs::path extracted = extraction_base.path() / name;
      write_bundle(extracted, "0.3.0");

      RunResult r = run({"/bin/sh", "-c", privileged_shell_command(bundle, extracted)}, {});
      EXPECT_EQ(r.status, 0) << r.output;
      EXPECT_EQ(read_file(bundle / "Contents/Info.plist"), info_plist("0.3.0"));
      EXPECT_FALSE(fs::exists(extracted));
      // The bundle is the only entry left, so whatever the swap put beside it has been removed
      // again.
      EXPECT_EQ(list_dir(parent), std::vector<std::string>{name});
      // Two of the names hold a substitution that would create this file if the shell ever ran it.
      EXPECT_FALSE(fs::exists("canary"));
      EXPECT_FALSE(fs::exists(work.path() / "canary"));
    }
  }
}

TEST(PrivilegedCommand, LeavesTheBundleInPlaceWhenAStepFails) {
  TempDir work;
  const fs::path parent = work.path() / "apps";
  const fs::path bundle = parent / kBundleName;
  write_bundle(bundle, "0.2.0");
  // Taken once, before the loop: the cases share this bundle, so each must hand it on unchanged.
  const auto before = snapshot(bundle);
  // A mv that refuses the first move to one chosen destination, to fail a
  // single step (and not the move back).
  const fs::path fake = work.path() / "bin";
  // The empty loop leaves the last argument, the destination, in $last. The marker file makes the
  // refusal happen once: when the move to the bundle's path fails, the move back has the same
  // destination and must get through to /bin/mv.
  write_file(fake / "mv",
             "#!/bin/sh\nfor last; do :; done\n"
             "if [ \"$last\" = \"$FAIL_MV_TO\" ] && [ ! -e \"$FAIL_MARK\" ]; then : >\"$FAIL_MARK\"; exit 1; fi\n"
             "exec /bin/mv \"$@\"\n");
  fs::permissions(fake / "mv", fs::perms(0755));
  // The folder of the fake comes first, so a bare mv finds the script.
  const std::string path_env = "PATH=" + fake.string() + ":/usr/bin:/bin";

  struct Case {
    const char* name;
    bool extracted_exists;
    std::string fail_mv_to;
  };
  const Case cases[] = {
      {"extracted bundle missing", false, ""},
      {"new bundle cannot move next to the old one", true, bundle.string() + ".nilo-new"},
      {"old bundle cannot be set aside", true, bundle.string() + ".nilo-old"},
      {"new bundle cannot move into place", true, bundle.string()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir extraction_base;
    const fs::path extracted = extraction_base.path() / "new";
    if (c.extracted_exists) write_bundle(extracted, "0.3.0");
    // The marker lies in this case's own temporary folder, so each case starts without one.
    RunResult r = run({"/bin/sh", "-c", privileged_shell_command(bundle, extracted)},
                {path_env, "FAIL_MV_TO=" + c.fail_mv_to, "FAIL_MARK=" + (extraction_base.path() / "failed").string()});
    EXPECT_NE(r.status, 0);
    EXPECT_EQ(snapshot(bundle), before);
    EXPECT_EQ(list_dir(parent), std::vector<std::string>{kBundleName});
  }
}

TEST(PrivilegedRunner, SpawnsWithoutAShellAndReportsTheExitStatus) {
  // `test x = <command>` succeeds only when the command arrives as one
  // untouched argument.
  auto runner = make_spawn_runner({"/usr/bin/test", "x y$HOME;`id`", "="});
  EXPECT_THAT(runner("x y$HOME;`id`"), IsOk());
  // Here test compares two different strings and exits with 1, which must come back as an error
  // naming program and status.
  Status st = runner("x");
  ASSERT_THAT(st, FailsWith("/usr/bin/test exited with status 1"));

  Status missing = make_spawn_runner({"/nonexistent/pkexec"})("true");
  ASSERT_THAT(missing, FailsWith("could not start /nonexistent/pkexec: No such file or directory"));

  // $$ is the shell's own process id, so the shell kills itself and has no exit status to report.
  Status killed = make_spawn_runner({"/bin/sh", "-c"})("kill -9 $$");
  ASSERT_THAT(killed, FailsWith("/bin/sh was ended by signal 9"));
}

}  // namespace
}  // namespace nilo::update
