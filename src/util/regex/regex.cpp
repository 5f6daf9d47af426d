/*
 * Joins the parser, the matcher and the UTF-8 conversions: compile() stores the parsed program
 * that exec() and group_count() dereference, so neither may be called on a default-constructed
 * Regex.
 */
#include "util/regex/regex.h"

#include "util/regex/program.h"

namespace nilo::util::regex {

Result<Regex> Regex::compile(std::string_view source, bool ignore_case) {
  auto program = parse(to_code_points(source), ignore_case);
  if (!program) return fail(std::string(kBadRegexp) + "/" + std::string(source) + "/: " + program.error().message);
  Regex r;
  r.program_ = std::move(program.value());
  return r;
}

Result<std::optional<Captures>> Regex::exec(std::string_view input) const {
  std::u32string cps = to_code_points(input);
  SearchResult found = search(*program_, cps);
  switch (found.outcome) {
    case SearchResult::Outcome::NoMatch:
      return std::optional<Captures>();
    case SearchResult::Outcome::BudgetExceeded:
      return fail(std::string(kBudgetExceeded));
    case SearchResult::Outcome::Matched:
      break;
  }
  Captures groups;
  const auto& caps = found.captures;
  // Offsets come in pairs, slots 2g and 2g+1 for group g, so six entries give the whole match and
  // two groups.
  for (std::size_t g = 0; g * 2 < caps.size(); ++g) {
    if (caps[2 * g] == kUnset) {
      groups.emplace_back(std::nullopt);
    } else {
      auto s = static_cast<std::size_t>(caps[2 * g]);
      auto e = static_cast<std::size_t>(caps[2 * g + 1]);
      // Offsets count code points, so the slice is cut from cps, not from the input bytes.
      groups.emplace_back(to_utf8(std::u32string_view(cps).substr(s, e - s)));
    }
  }
  return std::optional<Captures>(std::move(groups));
}

std::size_t Regex::group_count() const { return static_cast<std::size_t>(program_->captures); }

}  // namespace nilo::util::regex
