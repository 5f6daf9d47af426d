#include "util/glob.h"

#include <cstddef>

namespace nilo::util {

namespace {

// Length of the character starting at `i`: a well-formed UTF-8 sequence, or
// one byte.
std::size_t char_length(std::string_view s, std::size_t i) {
  auto b = static_cast<unsigned char>(s[i]);
  std::size_t len = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xE ? 3 : (b >> 3) == 0x1E ? 4 : 1;
  if (i + len > s.size()) return 1;
  for (std::size_t k = 1; k < len; ++k) {
    if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return 1;
  }
  return len;
}

}  // namespace

bool glob_match(std::string_view pattern, std::string_view text) {
  // Greedy scan that remembers the last `*`: on a mismatch, let that star
  // take one more character and retry. Linear in practice, never exponential.
  std::size_t p = 0, t = 0;
  std::size_t star_p = std::string_view::npos, star_t = 0;
  while (t < text.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      star_p = ++p;
      star_t = t;
      continue;
    }
    if (p < pattern.size()) {
      std::size_t tl = char_length(text, t);
      if (pattern[p] == '?') {
        ++p;
        t += tl;
        continue;
      }
      std::size_t pl = char_length(pattern, p);
      if (pl == tl && pattern.substr(p, pl) == text.substr(t, tl)) {
        p += pl;
        t += tl;
        continue;
      }
    }
    if (star_p == std::string_view::npos) return false;
    p = star_p;
    star_t += char_length(text, star_t);
    t = star_t;
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

}  // namespace nilo::util
