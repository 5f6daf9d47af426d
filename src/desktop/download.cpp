/*
 * Turns a suggested download name into a single file name, in stages whose order matters: drop
 * directories, replace bad bytes, trim the ends, fall back if nothing is left, then shorten.
 * Shortening relies on the replacement step, since cut finds character boundaries only in valid
 * UTF-8. Numbering a name uses the same extension rule as shortening it. A separate check picks
 * out blob: and data: links by their prefix.
 */
#include "desktop/download.h"

#include <cstdint>

namespace nilo::desktop {
namespace {

// Extensions longer than this are not kept when a long name is cut.
constexpr std::size_t kMaxKeptExtension = 16;

// The byte length of the valid UTF-8 sequence at s[i], or 0.
std::size_t utf8_sequence(std::string_view s, std::size_t i) {
  const auto b = static_cast<unsigned char>(s[i]);
  std::size_t len = 0;
  std::uint32_t min = 0;
  if (b < 0x80) return 1;
  if ((b & 0xE0) == 0xC0) {
    len = 2;
    min = 0x80;
  } else if ((b & 0xF0) == 0xE0) {
    len = 3;
    min = 0x800;
  } else if ((b & 0xF8) == 0xF0) {
    len = 4;
    min = 0x10000;
  } else {
    return 0;
  }
  if (i + len > s.size()) return 0;
  // The shift leaves the lead byte's payload bits: 0x1F, 0x0F or 0x07 for a length of 2, 3 or 4.
  std::uint32_t cp = b & (0x7F >> len);
  for (std::size_t k = 1; k < len; ++k) {
    const auto c = static_cast<unsigned char>(s[i + k]);
    if ((c & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (c & 0x3F);
  }
  // Rejects overlong forms, surrogates and values past Unicode's end. C0 AF, for one, decodes to
  // 0x2F, below the minimum of 0x80 for two bytes.
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  return len;
}

bool is_trimmed(char c) { return c == '.' || c == ' ' || c == '\t'; }

// Where the extension starts (the position of its dot), or npos.
std::size_t extension_start(std::string_view name) {
  const std::size_t dot = name.rfind('.');
  // A leading dot or a trailing one starts no extension, so ".bashrc" and "name." have none.
  if (dot == std::string_view::npos || dot == 0 || dot + 1 == name.size()) return std::string_view::npos;
  const std::string_view stem = name.substr(0, dot);
  // Keeps double extensions whole: "a.tar.gz" splits at 1, not 5. The stem must be longer than
  // ".tar" itself, so ".tar.gz" splits at its last dot.
  if (stem.size() > 4 && stem.substr(stem.size() - 4) == ".tar") return dot - 4;
  return dot;
}

// `s` cut to at most `max` bytes without splitting a character.
std::string_view cut(std::string_view s, std::size_t max) {
  if (s.size() <= max) return s;
  // s is longer than max here, so s[end] is in range. Stepping back over continuation bytes leaves
  // out a character that straddles the limit.
  std::size_t end = max;
  while (end > 0 && (static_cast<unsigned char>(s[end]) & 0xC0) == 0x80) --end;
  return s.substr(0, end);
}

}  // namespace

std::string sanitize_download_name(std::string_view suggested) {
  // Both separators count on every platform, so "C:\x\y.txt" gives "y.txt"; a name that ends in
  // one becomes empty and takes the fallback.
  const std::size_t slash = suggested.find_last_of("/\\");
  if (slash != std::string_view::npos) suggested.remove_prefix(slash + 1);

  std::string clean;
  for (std::size_t i = 0; i < suggested.size();) {
    const std::size_t len = utf8_sequence(suggested, i);
    const auto b = static_cast<unsigned char>(suggested[i]);
    if (len == 0 || b < 0x20 || b == 0x7F) {
      clean += '_';
      // A malformed sequence gives up one byte only, so a valid character right after it is kept.
      i += len == 0 ? 1 : len;
      continue;
    }
    clean.append(suggested.substr(i, len));
    i += len;
  }

  std::size_t first = 0;
  while (first < clean.size() && is_trimmed(clean[first])) ++first;
  std::size_t last = clean.size();
  while (last > first && is_trimmed(clean[last - 1])) --last;
  std::string name = clean.substr(first, last - first);
  // Reached by names made only of dots and spaces, such as "..".
  if (name.empty()) return std::string(kFallbackDownloadName);

  if (name.size() > kMaxDownloadNameBytes) {
    const std::size_t ext = extension_start(name);
    const std::string_view whole(name);
    // The length includes the dot. A longer ending is treated as part of the name and cut with it.
    if (ext != std::string_view::npos && whole.size() - ext <= kMaxKeptExtension) {
      const std::string_view extension = whole.substr(ext);
      // The views point into name; the new string is complete before the assignment replaces what
      // they refer to.
      name = std::string(cut(whole.substr(0, ext), kMaxDownloadNameBytes - extension.size())) + std::string(extension);
    } else {
      name = std::string(cut(whole, kMaxDownloadNameBytes));
    }
  }
  return name;
}

// The number goes before the extension: "a.tar.gz" with 2 gives "a (2).tar.gz". Zero returns the
// name as it is.
std::string numbered_download_name(std::string_view name, unsigned n) {
  if (n == 0) return std::string(name);
  const std::string number = " (" + std::to_string(n) + ")";
  const std::size_t ext = extension_start(name);
  if (ext == std::string_view::npos) return std::string(name) + number;
  return std::string(name.substr(0, ext)) + number + std::string(name.substr(ext));
}

bool saves_refused_link(std::string_view url) {
  auto starts = [&](std::string_view scheme) {
    if (url.size() < scheme.size()) return false;
    for (std::size_t i = 0; i < scheme.size(); ++i) {
      char c = url[i];
      // Folds ASCII capitals only, so "BLOB:" matches; the prefixes passed in must be lower case.
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
      if (c != scheme[i]) return false;
    }
    return true;
  };
  return starts("blob:") || starts("data:");
}

}  // namespace nilo::desktop
