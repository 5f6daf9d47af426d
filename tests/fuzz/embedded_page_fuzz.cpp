// The embedded-page lookup with a path as a page may request it.
#include "fuzz_input.h"
#include "product/embedded_pages.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto page = nilo::product::lookup_page(nilo::fuzz::text(data, size));
  if (page && page->mime_type.empty()) nilo::fuzz::broken("a page without a type");
  return 0;
}
