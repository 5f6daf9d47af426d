/*
 * Holds informational_text to both sides of its contract: a lone switch gives its text, and every
 * other list tried here gives nullopt.
 */
#include "app/command_line.h"

#include <gtest/gtest.h>

#include "product/identity.h"

namespace nilo::app {
namespace {

TEST(InformationalText, VersionPrintsProductAndVersion) {
  EXPECT_EQ(informational_text({"nilo-ai", "--version"}), "Nilo AI " + product::version_text() + "\n");
}

TEST(InformationalText, HelpNamesUsageAndBothSwitches) {
  auto text = informational_text({"nilo-ai", "--help"});
  ASSERT_TRUE(text.has_value());
  // rfind from position 0 can match only at the very start, so this is a prefix check.
  EXPECT_EQ(text->rfind("Usage: nilo-ai [URL]\n", 0), 0u) << *text;
  EXPECT_NE(text->find("--help"), std::string::npos);
  EXPECT_NE(text->find("--version"), std::string::npos);
  EXPECT_EQ(text->back(), '\n');
}

// Everything else starts the application: a deep link, no arguments, a
// switch beside other arguments, look-alikes and the helper mode.
TEST(InformationalText, EveryOtherArgumentListStartsTheApplication) {
  // The empty list and the bare program name have no args[1] at all; the others check that the
  // match is exact, in case, length and position.
  const std::vector<std::vector<std::string>> cases = {
      {},
      {"nilo-ai"},
      {"nilo-ai", "vozoza://auth-callback?code=1"},
      {"nilo-ai", "--help", "vozoza://auth-callback?code=1"},
      {"nilo-ai", "vozoza://auth-callback?code=1", "--version"},
      {"nilo-ai", "--version", "--help"},
      {"nilo-ai", "-h"},
      {"nilo-ai", "--HELP"},
      {"nilo-ai", "--version=1"},
      {"nilo-ai", "help"},
      {"nilo-ai", ""},
      {"nilo-ai", "--nilo-privileged-install"},
  };
  for (const auto& args : cases) {
    // Brackets keep an empty argument visible in a failure: {"nilo-ai", ""} shows as [nilo-ai][],
    // the bare name as [nilo-ai].
    std::string shown;
    for (const auto& a : args) shown += "[" + a + "]";
    EXPECT_EQ(informational_text(args), std::nullopt) << shown;
  }
}

}  // namespace
}  // namespace nilo::app
