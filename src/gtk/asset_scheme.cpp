/*
 * Serves pages held in memory to WebKit under a custom URI scheme. Registration stores a heap copy
 * of the lookup as the handler's data; each request checks the origin, asks the lookup for the
 * path and finishes with either a memory stream or a not-found error.
 */
#include "gtk/asset_scheme.h"

#include <optional>

#include "gtk/glib_ptr.h"

namespace nilo::gtk {
namespace {

bool is_asset_origin(const char* uri) {
  if (!uri) return false;
  GPtr<GUri> parsed(g_uri_parse(uri, G_URI_FLAGS_ENCODED, nullptr));
  if (!parsed) return false;
  const char* host = g_uri_get_host(parsed.get());
  // GLib reports -1 when the URI names no port, so "localhost:80" is refused while "LOCALHOST" is
  // accepted.
  return host && g_ascii_strcasecmp(host, std::string(kAssetHost).c_str()) == 0 && g_uri_get_port(parsed.get()) == -1;
}

void on_asset_request(WebKitURISchemeRequest* request, gpointer data) {
  const auto& assets = *static_cast<const shell::AssetLookup*>(data);
  const char* path = webkit_uri_scheme_request_get_path(request);
  std::optional<shell::Asset> asset;
  if (is_asset_origin(webkit_uri_scheme_request_get_uri(request)) && assets) {
    // An empty path is looked up as "/", so the bare origin and its root give the same page.
    asset = assets(path && *path ? path : "/");
  }
  if (!asset) {
    GPtr<GError> error(g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found: %s", path ? path : ""));
    webkit_uri_scheme_request_finish_error(request, error.get());
    return;
  }
  // g_bytes_new copies the data, because WebKit may read the stream after `asset` is destroyed at
  // the end of this function.
  GPtr<GBytes> bytes(g_bytes_new(asset->bytes.data(), asset->bytes.size()));
  GPtr<GInputStream> stream(g_memory_input_stream_new_from_bytes(bytes.get()));
  webkit_uri_scheme_request_finish(request, stream.get(), static_cast<gint64>(asset->bytes.size()),
                                   asset->mime_type.c_str());
}

void delete_assets(gpointer data) { delete static_cast<shell::AssetLookup*>(data); }

}  // namespace

std::string asset_origin() { return std::string(shell::kAssetOrigin); }

void register_asset_scheme(WebKitWebContext* context, shell::AssetLookup assets) {
  const std::string scheme(kAssetScheme);
  webkit_web_context_register_uri_scheme(context, scheme.c_str(), on_asset_request,
                                         new shell::AssetLookup(std::move(assets)), delete_assets);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
}

}  // namespace nilo::gtk
