// Spell checking languages from the user's locale.
//
// The candidates are the locale's language names ("de_DE.UTF-8", "de_DE",
// "de", …, as the C library's LANGUAGE, LC_ALL, LC_MESSAGES and LANG give
// them, most preferred first) without codeset or modifier, "C" and "POSIX"
// left out, each once, in order. The web view keeps those it has a
// dictionary for; with none left, English (kFallbackSpellingLanguage) is
// used.
//
// Pure: any thread.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace nilo::desktop {

inline constexpr std::string_view kFallbackSpellingLanguage = "en_US";

std::vector<std::string> spelling_language_candidates(const std::vector<std::string>& language_names);

}  // namespace nilo::desktop
