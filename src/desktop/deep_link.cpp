/*
 * Recognises deep links by parsing each argument, and builds the launch batch and the restart
 * arguments on that single test. The batch is bounded while the restart filter is not, so a link
 * that the batch dropped is still removed from a restart.
 */
#include "desktop/deep_link.h"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "util/url.h"

namespace nilo::desktop {

std::optional<std::string> deep_link(std::string_view arg, std::span<const std::string_view> schemes) {
  auto url = util::Url::parse(arg);
  if (!url.ok()) return std::nullopt;
  // The parsed scheme is in lower case, so the entries of `schemes` must be too.
  if (std::find(schemes.begin(), schemes.end(), url->scheme()) == schemes.end()) return std::nullopt;
  return url->href();
}

std::vector<std::string> deep_links(std::span<const std::string> args,
                                    std::span<const std::string_view> schemes) {
  std::vector<std::string> urls;
  std::size_t bytes = 0;
  for (const std::string& arg : args) {
    auto text = deep_link(arg, schemes);
    if (!text) continue;
    // bytes never exceeds the limit, so the subtraction cannot wrap. With 40000 bytes taken, 25536
    // remain and a link of 30000 ends the loop, even if a shorter one follows.
    if (urls.size() == kMaxDeepLinks || text->size() > kMaxDeepLinkBytes - bytes) break;
    bytes += text->size();
    urls.push_back(std::move(*text));
  }
  return urls;
}

std::vector<std::string> without_deep_links(std::span<const std::string> args,
                                            std::span<const std::string_view> schemes) {
  std::vector<std::string> kept;
  for (const std::string& arg : args) {
    if (!deep_link(arg, schemes)) kept.push_back(arg);
  }
  return kept;
}

std::string deep_link_batch(const std::vector<std::string>& urls) {
  // Arguments are bytes, not necessarily UTF-8: replace what is not, rather
  // than fail the batch.
  return nlohmann::json(urls).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace nilo::desktop
