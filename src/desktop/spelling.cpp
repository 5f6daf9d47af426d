/*
 * Cuts locale names down to distinct languages, with a linear scan that keeps preference order.
 */
#include "desktop/spelling.h"

#include <algorithm>

namespace nilo::desktop {

std::vector<std::string> spelling_language_candidates(const std::vector<std::string>& language_names) {
  std::vector<std::string> out;
  for (const auto& name : language_names) {
    // With neither mark, find_first_of gives npos and substr keeps the whole name.
    std::string language = name.substr(0, name.find_first_of(".@"));
    if (language.empty() || language == "C" || language == "POSIX") continue;
    if (std::find(out.begin(), out.end(), language) == out.end()) out.push_back(std::move(language));
  }
  return out;
}

}  // namespace nilo::desktop
