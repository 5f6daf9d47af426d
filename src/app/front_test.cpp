/*
 * Runs may_hand_over_early over a table of argument lists and expected answers. The
 * privileged-install row uses the updater's own constant, so a spelling of it without the leading
 * dash would fail here.
 */
#include "app/front.h"

#include <gtest/gtest.h>

#include "update/updater/privileged_install.h"

namespace nilo::app {
namespace {

TEST(MayHandOverEarly, OnlyLaunchesWithoutSwitches) {
  struct Case {
    std::vector<std::string> args;
    bool early;
  };
  // The empty list and the empty argument are the two inputs the scan has to guard against; "some
  // file" shows that an argument need not be a URL to be handed over.
  const Case cases[] = {
      {{}, true},
      {{"nilo-ai"}, true},
      {{"nilo-ai", "vozoza://auth-callback?code=a&state=b"}, true},
      {{"/usr/bin/nilo-ai", "some file", ""}, true},
      // The program's own name is never read as a switch.
      {{"-nilo-ai"}, true},
      {{"nilo-ai", std::string(update::kPrivilegedInstallFlag), "/b", "1.0.0", "sig"}, false},
      {{"nilo-ai", "vozoza://auth-callback", "--version"}, false},
      {{"nilo-ai", "-h"}, false},
  };
  for (const auto& c : cases) {
    std::string shown;
    for (const auto& a : c.args) shown += "[" + a + "]";
    EXPECT_EQ(may_hand_over_early(c.args), c.early) << shown;
  }
}

}  // namespace
}  // namespace nilo::app
