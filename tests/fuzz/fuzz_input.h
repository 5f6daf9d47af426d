// Helpers shared by the fuzz targets: the input as text, split into parts.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <vector>

namespace nilo::fuzz {

inline std::string_view text(const std::uint8_t* data, std::size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

// The input cut at NUL bytes into at most `max` parts (the last keeps the rest).
inline std::vector<std::string_view> parts(std::string_view input, std::size_t max) {
  std::vector<std::string_view> out;
  while (out.size() + 1 < max) {
    auto nul = input.find('\0');
    if (nul == std::string_view::npos) break;
    out.push_back(input.substr(0, nul));
    input.remove_prefix(nul + 1);
  }
  out.push_back(input);
  return out;
}

// A broken promise of the code under test: reported like a crash, so the
// fuzzer keeps the input that shows it.
[[noreturn]] inline void broken(const char* what) {
  std::fprintf(stderr, "fuzz: %s\n", what);
  std::abort();
}

}  // namespace nilo::fuzz
