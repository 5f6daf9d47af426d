/*
 * Turns the build's address settings into URLs and parts of them. The site address takes one path,
 * through parse_site_address(), and stops the process when that fails, while production_host()
 * parses a setting of its own and falls back to an empty string.
 */
#include "product/identity.h"

#include <cstdlib>

#include "nilo/build_settings.h"
#include "util/log_line.h"

namespace nilo::product {

std::string version_text() { return build::kVersion; }

Result<util::Url> parse_site_address(std::string_view text) {
  auto url = util::Url::parse(text);
  if (!url.ok()) {
    return fail(std::string(kSiteUrlError) + ": " + std::string(util::url_error_name(url.error())));
  }
  return std::move(url).value();
}

util::Url site_url() {
  auto url = parse_site_address(build::kDesktopUrl);
  if (!url.ok()) {
    util::print_line(url.error().message);
    std::abort();
  }
  return std::move(url).value();
}

std::string site_origin() { return site_url().origin(); }

std::string site_host() { return site_url().hostname(); }

std::string production_host() {
  auto url = util::Url::parse(build::kDefaultSiteOrigin);
  return url.ok() ? url->hostname() : std::string();
}

}  // namespace nilo::product
