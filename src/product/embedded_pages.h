// The embedded pages served under the embedded asset origin: the connecting
// page "/index.html" and the offline page "/offline.html", compiled into the
// program from assets/.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace nilo::product {

// Where the offline page is served: the window may always go there, and the
// watchdog and crash recovery send it there.
inline constexpr std::string_view kOfflinePagePath = "/offline.html";

struct EmbeddedFile {
  std::string_view path;  // "/index.html"
  std::string_view bytes;
};

struct EmbeddedPage {
  std::string_view bytes;
  std::string mime_type;
};

// Looks a requested path up. A trailing "/" is dropped and percent-escapes are
// decoded first; "" means "index.html". A path that is not present is answered
// with path + ".html", else path + "/index.html", else "index.html"; nothing
// only when none of these exists.
std::optional<EmbeddedPage> lookup_page(std::string_view path);

// The same rules over any file table (for tests).
std::optional<EmbeddedPage> lookup_page(std::string_view path, const EmbeddedFile* files,
                                        std::size_t count);

namespace detail {
extern const EmbeddedFile kEmbeddedFiles[];
extern const std::size_t kEmbeddedFileCount;
}  // namespace detail

}  // namespace nilo::product
