// The URL parser: input, or input NUL base. A URL's serialization parses
// again to the same URL (the URL Standard's serializer round-trips).
#include "fuzz_input.h"
#include "util/url.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using nilo::util::Url;
  auto p = nilo::fuzz::parts(nilo::fuzz::text(data, size), 2);
  auto url = p.size() == 2 ? Url::parse(p[0], p[1]) : Url::parse(p[0]);
  if (!url.ok()) return 0;
  const Url& u = *url;
  (void)u.protocol(), (void)u.username(), (void)u.password(), (void)u.host(), (void)u.port();
  (void)u.pathname(), (void)u.search(), (void)u.hash(), (void)u.origin(), (void)u.same_origin(u);
  auto again = Url::parse(u.href());
  if (!again.ok()) nilo::fuzz::broken("a serialization does not parse again");
  if (again->href() != u.href()) nilo::fuzz::broken("a serialization parses to another URL");
  if (u.origin() != again->origin()) nilo::fuzz::broken("the origin changes on a second parse");
  return 0;
}
