// Strict Base64 decoding. What decodes has a length that fits its input.
#include "fuzz_input.h"
#include "util/base64.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto out = nilo::util::base64_decode(nilo::fuzz::text(data, size));
  if (out.ok() && out->size() > size / 4 * 3) nilo::fuzz::broken("more bytes decoded than the input holds");
  return 0;
}
