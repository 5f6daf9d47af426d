// The regular-expression engine: [flag byte] source NUL subject. The first
// byte's low bit asks for ignore-case. Every run ends, by an answer or by the
// work budget.
#include "fuzz_input.h"
#include "util/regex/regex.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using nilo::util::regex::Regex;
  if (size < 1 || size > 4096) return 0;
  const bool ignore_case = data[0] & 1;
  auto p = nilo::fuzz::parts(nilo::fuzz::text(data + 1, size - 1), 2);
  auto re = Regex::compile(p[0], ignore_case);
  if (!re.ok()) return 0;
  auto match = re->exec(p.size() == 2 ? p[1] : std::string_view());
  if (match.ok() && *match && (*match)->size() != re->group_count() + 1) {
    nilo::fuzz::broken("a match has another number of captures than the expression has groups");
  }
  return 0;
}
