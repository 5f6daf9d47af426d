/*
 * Scans the launch arguments for a leading dash, which rules out the early hand-over.
 */
#include "app/front.h"

#include <algorithm>

namespace nilo::app {

bool may_hand_over_early(const std::vector<std::string>& args) {
  // With no program name there is nothing to skip, and begin() + 1 would pass the end. Empty
  // arguments are tested first because front() needs a character.
  return std::none_of(args.begin() + (args.empty() ? 0 : 1), args.end(),
                      [](const std::string& a) { return !a.empty() && a.front() == '-'; });
}

}  // namespace nilo::app
