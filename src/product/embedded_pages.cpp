/*
 * Answers a requested path from a table of embedded files, trying a few candidate names in turn,
 * and derives the MIME type from the suffix of the name that matched.
 */
#include "product/embedded_pages.h"

#include "util/url.h"

namespace nilo::product {
namespace {

// The comparison is case-sensitive, so ".HTML" gets the fallback type.
std::string mime_type_for(std::string_view path) {
  struct Type {
    std::string_view suffix, mime;
  };
  static constexpr Type kTypes[] = {
      {".html", "text/html"},       {".css", "text/css"},      {".js", "text/javascript"},
      {".json", "application/json"}, {".png", "image/png"},    {".svg", "image/svg+xml"},
      {".ico", "image/x-icon"},      {".txt", "text/plain"},
  };
  for (const auto& t : kTypes) {
    if (path.size() >= t.suffix.size() && path.substr(path.size() - t.suffix.size()) == t.suffix) {
      return std::string(t.mime);
    }
  }
  return "application/octet-stream";
}

}  // namespace

std::optional<EmbeddedPage> lookup_page(std::string_view path, const EmbeddedFile* files,
                                        std::size_t count) {
  if (!path.empty() && path.back() == '/') path.remove_suffix(1);
  std::string name = util::percent_decode(path);
  if (!name.empty() && name.front() == '/') name.erase(0, 1);
  if (name.empty()) name = "index.html";

  auto find = [&](const std::string& candidate) -> std::optional<EmbeddedPage> {
    for (std::size_t i = 0; i < count; ++i) {
      // Table paths start with "/" and candidates do not: "/index.html" has 11 characters,
      // "index.html" 10. Testing the size first also guarantees that substr(1) is within range.
      if (files[i].path.size() == candidate.size() + 1 && files[i].path.substr(1) == candidate) {
        return EmbeddedPage{files[i].bytes, mime_type_for(candidate)};
      }
    }
    return std::nullopt;
  };
  // The order decides: "docs" tries "docs", "docs.html", then "docs/index.html", and an exact name
  // wins over the derived ones.
  for (const std::string& candidate : {name, name + ".html", name + "/index.html", std::string("index.html")}) {
    if (auto page = find(candidate)) return page;
  }
  return std::nullopt;
}

std::optional<EmbeddedPage> lookup_page(std::string_view path) {
  return lookup_page(path, detail::kEmbeddedFiles, detail::kEmbeddedFileCount);
}

}  // namespace nilo::product
