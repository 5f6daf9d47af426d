// Semantic versions: what parses prints back to itself and orders equal to
// itself.
#include <string>

#include "fuzz_input.h"
#include "util/semver.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using nilo::util::Version;
  // The first NUL separates two versions; a later one stays in the second part.
  const auto input = nilo::fuzz::parts(nilo::fuzz::text(data, size), 2);
  auto v = Version::parse(input[0]);
  if (!v.ok()) return 0;
  if (v->to_string() != input[0]) nilo::fuzz::broken("a version does not print back as it was written");
  if (nilo::util::compare(*v, *v) != 0) nilo::fuzz::broken("a version does not compare equal to itself");
  if (input.size() == 2) {
    auto w = Version::parse(input[1]);
    // Applying 0 <=> to an ordering reverses it, so 1.0.0 against 2.0.0 must give less one way and
    // greater the other, while equal stays equal.
    if (w.ok() && nilo::util::compare(*v, *w) != (0 <=> nilo::util::compare(*w, *v))) {
      nilo::fuzz::broken("the order of two versions is not antisymmetric");
    }
  }
  return 0;
}
