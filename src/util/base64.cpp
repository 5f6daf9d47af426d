#include "util/base64.h"

#include <array>
#include <string>

namespace nilo::util {
namespace {

constexpr std::uint8_t kInvalid = 0xff;
constexpr char kPad = '=';

constexpr std::array<std::uint8_t, 256> make_table() {
  std::array<std::uint8_t, 256> t{};
  for (auto& x : t) x = kInvalid;
  constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  for (std::uint8_t i = 0; i < 64; ++i) t[static_cast<unsigned char>(alphabet[i])] = i;
  return t;
}
constexpr auto kTable = make_table();

// Error texts, in one place.
Unexpected<Error> invalid_symbol(std::size_t offset, unsigned char byte) {
  return fail("Invalid symbol " + std::to_string(byte) + ", offset " + std::to_string(offset) + ".");
}
Unexpected<Error> invalid_length(std::size_t n) { return fail("Invalid input length: " + std::to_string(n)); }
Unexpected<Error> invalid_last_symbol(std::size_t offset, unsigned char byte) {
  return fail("Invalid last symbol " + std::to_string(byte) + ", offset " + std::to_string(offset) + ".");
}
Unexpected<Error> invalid_padding() { return fail("Invalid padding"); }

}  // namespace

Result<std::vector<std::uint8_t>> base64_decode(std::string_view in) {
  std::vector<std::uint8_t> out;
  if (in.empty()) return out;
  const std::size_t rem = in.size() % 4;

  // A stray byte after the last full quad (a trailing newline, typically) is
  // reported before anything else.
  if (rem == 1) {
    auto last = static_cast<unsigned char>(in.back());
    if (last != kPad && kTable[last] == kInvalid) return invalid_symbol(in.size() - 1, last);
  }

  // Every quad but the final one (which may carry padding) must be four symbols.
  const std::size_t body = in.size() - (rem == 0 ? 4 : rem);
  out.reserve(body / 4 * 3 + 3);
  for (std::size_t q = 0; q < body; q += 4) {
    std::uint32_t n = 0;
    for (std::size_t k = 0; k < 4; ++k) {
      auto b = static_cast<unsigned char>(in[q + k]);
      std::uint8_t m = kTable[b];
      if (m == kInvalid) return invalid_symbol(q + k, b);
      n = n << 6 | m;
    }
    out.push_back(static_cast<std::uint8_t>(n >> 16));
    out.push_back(static_cast<std::uint8_t>(n >> 8));
    out.push_back(static_cast<std::uint8_t>(n));
  }

  // The final quad: up to four symbols, then padding.
  std::uint8_t morsels[4] = {0, 0, 0, 0};
  std::size_t count = 0, pads = 0, first_pad = 0;
  unsigned char last_symbol = 0;
  for (std::size_t i = body; i < in.size(); ++i) {
    auto b = static_cast<unsigned char>(in[i]);
    const std::size_t k = i - body;
    if (b == kPad) {
      // Padding may only follow at least two symbols of the quad.
      if (k < 2) return invalid_symbol(i, b);
      if (pads == 0) first_pad = i;
      ++pads;
      continue;
    }
    if (pads > 0) return invalid_symbol(first_pad, kPad);
    std::uint8_t m = kTable[b];
    if (m == kInvalid) return invalid_symbol(i, b);
    last_symbol = b;
    morsels[count++] = m;
  }
  if (count < 2) return invalid_length(body + count);
  if ((count + pads) % 4 != 0) return invalid_padding();

  const std::size_t bytes = count * 6 / 8;
  const std::uint32_t n = std::uint32_t{morsels[0]} << 26 | std::uint32_t{morsels[1]} << 20 |
                          std::uint32_t{morsels[2]} << 14 | std::uint32_t{morsels[3]} << 8;
  // Bits of the last symbol that fall outside the decoded bytes must be zero,
  // so that every byte string has exactly one encoding.
  const std::uint32_t unused = ~std::uint32_t{0} >> (bytes * 8);
  if (n & unused) return invalid_last_symbol(body + count - 1, last_symbol);
  for (std::size_t k = 0; k < bytes; ++k) out.push_back(static_cast<std::uint8_t>(n >> (24 - 8 * k)));
  return out;
}

}  // namespace nilo::util
