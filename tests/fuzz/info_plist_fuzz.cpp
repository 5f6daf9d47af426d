// An update package's Contents/Info.plist, read as the privileged install
// reads it for the package's version.
#include "fuzz_input.h"
#include "update/updater/info_plist.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto text = nilo::fuzz::text(data, size);
  (void)nilo::update::bundle_short_version(text);
  return 0;
}
