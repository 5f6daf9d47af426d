// The embedded asset scheme: pages compiled into the program, served to the
// web views at nilo://localhost/<path>. The scheme is secure and CORS-enabled,
// so a page there has the origin "nilo://localhost" and may fetch its
// siblings. Any other host (or an explicit port) is not found, as is every
// path the lookup does not know.
//
// Threads: main thread (WebKit calls the handler there).
#pragma once

#include <webkit2/webkit2.h>

#include <string>
#include <string_view>

#include "shell/shell.h"

namespace nilo::gtk {

// The scheme and host of shell::kAssetOrigin, "<scheme>://<host>".
inline constexpr std::string_view kAssetScheme = shell::kAssetOrigin.substr(0, shell::kAssetOrigin.find("://"));
inline constexpr std::string_view kAssetHost = shell::kAssetOrigin.substr(kAssetScheme.size() + 3);
static_assert(!kAssetScheme.empty() && !kAssetHost.empty());

// shell::kAssetOrigin
std::string asset_origin();

// Registers the scheme on `context` once. The registration keeps its own copy
// of `assets` for as long as the context lives; a null lookup finds nothing.
void register_asset_scheme(WebKitWebContext* context, shell::AssetLookup assets);

}  // namespace nilo::gtk
