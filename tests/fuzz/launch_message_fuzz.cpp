// The single-instance message a second launch sends: what decodes encodes to
// the same frame.
#include "fuzz_input.h"
#include "desktop/single_instance.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace nilo::desktop;
  auto frame = nilo::fuzz::text(data, size);
  auto message = decode_launch_message(frame);
  if (!message) return 0;
  auto again = encode_launch_message(*message);
  if (!again.ok() || *again != frame) nilo::fuzz::broken("a decoded message does not encode to its frame");
  return 0;
}
