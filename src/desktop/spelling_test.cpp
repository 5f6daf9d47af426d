/*
 * Checks the candidate list against a table of locale name lists, from ordinary locales to ones
 * that leave nothing.
 */
#include "desktop/spelling.h"

#include <gtest/gtest.h>

namespace nilo::desktop {
namespace {

TEST(Spelling, CandidatesFromTheLocale) {
  struct Case {
    const char* name;
    std::vector<std::string> names;
    // Order counts: the vectors are compared element by element, so a swapped pair fails just as a
    // duplicate does.
    std::vector<std::string> expected;
  } cases[] = {
      {"one locale", {"de_DE.UTF-8", "de_DE", "de.UTF-8", "de", "C"}, {"de_DE", "de"}},
      {"several, in preference order",
       {"pt_BR.UTF-8", "pt_BR", "pt", "en_GB.UTF-8", "en_GB", "en", "C"},
       {"pt_BR", "pt", "en_GB", "en"}},
      {"modifier and codeset", {"sr_RS.UTF-8@latin", "sr_RS@latin", "sr_RS", "sr@latin", "sr"}, {"sr_RS", "sr"}},
      {"the C locale names no language", {"C.UTF-8", "C.utf8", "C"}, {}},
      {"POSIX neither", {"POSIX"}, {}},
      {"nothing", {}, {}},
  };
  for (const auto& c : cases) EXPECT_EQ(spelling_language_candidates(c.names), c.expected) << c.name;
}

}  // namespace
}  // namespace nilo::desktop
