// The window-state file: what is read, written and read again is the same.
#include "fuzz_input.h"
#include "desktop/window_state.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace nilo::desktop;
  WindowStates states = parse_window_states(nilo::fuzz::text(data, size));
  if (parse_window_states(serialize_window_states(states)) != states) {
    nilo::fuzz::broken("the state written does not read back the same");
  }
  return 0;
}
