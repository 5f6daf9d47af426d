// The single-instance listener's reading of a connection: bytes arrive in
// pieces of any size. Input: piece sizes (one byte each), NUL, the bytes sent.
// Whatever the pieces, a message is delivered only when the bytes read are
// exactly one well-formed frame, and a frame a launch encodes is always
// delivered whole.
#include <algorithm>

#include "desktop/single_instance.h"
#include "fuzz_input.h"

namespace {

using namespace nilo::desktop;

struct Outcome {
  bool done = false;
  std::size_t taken = 0;
  std::optional<LaunchMessage> message;
};

// Sends `bytes` in pieces of the given sizes (one byte each, 1..255); once
// the sizes run out, the rest goes in one piece.
Outcome feed(std::string_view bytes, std::string_view sizes) {
  LaunchMessageReader reader;
  Outcome out;
  std::size_t next = 0;
  while (out.taken < bytes.size()) {
    std::size_t n = next < sizes.size() ? std::max<std::size_t>(1, static_cast<unsigned char>(sizes[next++]))
                                        : bytes.size();
    n = std::min(n, bytes.size() - out.taken);
    const auto piece = bytes.substr(out.taken, n);
    out.taken += n;
    if (reader.add(piece)) {
      out.done = true;
      out.message = reader.message();
      return out;
    }
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto input = nilo::fuzz::parts(nilo::fuzz::text(data, size), 2);
  const std::string_view sizes = input[0];
  const std::string_view sent = input.size() > 1 ? input[1] : std::string_view();

  const Outcome raw = feed(sent, sizes);
  if (raw.done) {
    // Done: the bytes read decide it, however they came.
    if (raw.message != decode_launch_message(sent.substr(0, raw.taken))) {
      nilo::fuzz::broken("a message delivered is not the frame read");
    }
    if (raw.message && feed(sent.substr(0, raw.taken), {}).message != raw.message) {
      nilo::fuzz::broken("the same bytes in other pieces deliver another message");
    }
  } else if (decode_launch_message(sent)) {
    nilo::fuzz::broken("a whole frame left the reader waiting");
  }

  // The bytes as the strings of a launch (working directory, then arguments).
  const auto strings = nilo::fuzz::parts(sent, 64);
  LaunchMessage launch{{strings.begin() + 1, strings.end()}, std::string(strings[0])};
  auto frame = encode_launch_message(launch);
  if (!frame) return 0;
  const Outcome framed = feed(*frame, sizes);
  if (!framed.done || framed.taken != frame->size() || framed.message != launch) {
    nilo::fuzz::broken("a launch's frame sent in pieces is not delivered whole");
  }
  return 0;
}
