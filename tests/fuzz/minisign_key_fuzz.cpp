// A minisign public-key file.
#include "fuzz_input.h"
#include "update/updater/minisign.h"

// The result is dropped: this target looks for crashes, not wrong answers.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  (void)nilo::update::parse_minisign_public_key(nilo::fuzz::text(data, size));
  return 0;
}
