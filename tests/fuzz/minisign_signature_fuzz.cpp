// A minisign signature file, then verified against a fixed key (the fuzzer
// cannot forge a signature, but every step before the curve arithmetic runs).
#include <array>

#include "fuzz_input.h"
#include "update/updater/minisign.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace nilo::update;
  auto sig = parse_minisign_signature(nilo::fuzz::text(data, size));
  if (!sig.ok()) return 0;
  (void)signed_version(sig->trusted_comment);
  (void)check_signed_version(sig->trusted_comment, "1.2.3");
  MinisignPublicKey key;
  key.key_id = sig->key_id;  // same id, so verification reaches the signature check
  const std::array<std::uint8_t, 3> package{'a', 'b', 'c'};
  if (minisign_verify(key, *sig, package).ok()) nilo::fuzz::broken("a signature verified under the all-zero key");
  return 0;
}
