// Strict Base64 decoding (RFC 4648 standard alphabet, padding required).
//
// The checks and their order are those of the common strict decoders, and the
// error texts are part of the updater's user-facing messages:
//   "Invalid symbol {byte}, offset {index}."   a byte outside the alphabet, or a
//                                               "=" before the final quad or
//                                               followed by a symbol;
//   "Invalid input length: {n}"                 one lone symbol in the final quad
//                                               (n = symbols read up to it);
//   "Invalid padding"                           missing or excess "=" padding;
//   "Invalid last symbol {byte}, offset {index}." a final symbol whose unused low
//                                               bits are not zero.
// {byte} is the byte's decimal value. Pure function, thread-safe.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "util/result.h"

namespace nilo::util {

Result<std::vector<std::uint8_t>> base64_decode(std::string_view input);

}  // namespace nilo::util
