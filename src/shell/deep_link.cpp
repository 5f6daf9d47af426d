/*
 * Filters an argument list down to the URLs whose scheme is accepted, in their original order, and
 * encodes such a list as one JSON array.
 */
#include "shell/deep_link.h"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "util/url.h"

namespace nilo::shell {

std::vector<std::string> deep_links(std::span<const std::string> args,
                                    std::span<const std::string_view> schemes) {
  std::vector<std::string> urls;
  std::size_t bytes = 0;
  for (const std::string& arg : args) {
    auto url = util::Url::parse(arg);
    if (!url.ok()) continue;
    if (std::find(schemes.begin(), schemes.end(), url->scheme()) == schemes.end()) continue;
    const std::string& text = url->href();
    // The first link over either limit ends the search, even if a later one would fit. The byte
    // total never passes the limit, so the subtraction cannot wrap: with 90 of 100 bytes used, an
    // 11-byte link stops here.
    if (urls.size() == kMaxDeepLinks || text.size() > kMaxDeepLinkBytes - bytes) break;
    bytes += text.size();
    urls.push_back(text);
  }
  return urls;
}

std::string deep_link_batch(const std::vector<std::string>& urls) {
  // Arguments are bytes, not necessarily UTF-8: replace what is not, rather
  // than fail the batch.
  return nlohmann::json(urls).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace nilo::shell
