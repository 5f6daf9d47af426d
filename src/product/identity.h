// Product identity and the site address, fixed when the application is built.
//
// Every part of the application that needs the site asks here; nothing else
// stores or derives a site address of its own. All functions are safe on any
// thread.
#pragma once

#include <string>
#include <string_view>

#include "util/url.h"

namespace nilo::product {

inline constexpr std::string_view kProductName = "Nilo AI";
inline constexpr std::string_view kBundleIdentifier = "vid.uzarov.arodude";
inline constexpr std::string_view kPackageName = "nilo-ai-desktop";
inline constexpr std::string_view kPackageDescription = "Nilo AI desktop app";
// The one application window's label; every part finds the window by it.
inline constexpr std::string_view kMainWindowLabel = "main";
inline constexpr std::string_view kSiteUrlError = "NILO_DESKTOP_URL must be a valid https URL";

// The application version in semantic-version text form ("0.2.0").
std::string version_text();

// The site URL: the compiled-in address parsed afresh on every call. A build
// whose address does not parse ends the process on the first call, after
// writing kSiteUrlError + ": " + the parser's error name to standard error.
util::Url site_url();
// The site URL's origin in its ASCII serialization (no trailing "/").
std::string site_origin();
// The site URL's host as text; empty when it has none.
std::string site_host();

// The pure step behind site_url(), for tests: the parsed address, or the
// message the process ends with.
Result<util::Url> parse_site_address(std::string_view text);

// The production host: the host of the default site origin.
std::string production_host();

}  // namespace nilo::product
