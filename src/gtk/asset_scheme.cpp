#include "gtk/asset_scheme.h"

#include <optional>

namespace nilo::gtk {
namespace {

bool is_asset_origin(const char* uri) {
  if (!uri) return false;
  GUri* parsed = g_uri_parse(uri, G_URI_FLAGS_ENCODED, nullptr);
  if (!parsed) return false;
  const char* host = g_uri_get_host(parsed);
  bool ok = host && g_ascii_strcasecmp(host, std::string(kAssetHost).c_str()) == 0 && g_uri_get_port(parsed) == -1;
  g_uri_unref(parsed);
  return ok;
}

void on_asset_request(WebKitURISchemeRequest* request, gpointer data) {
  const auto& assets = *static_cast<const shell::AssetLookup*>(data);
  const char* path = webkit_uri_scheme_request_get_path(request);
  std::optional<shell::Asset> asset;
  if (is_asset_origin(webkit_uri_scheme_request_get_uri(request)) && assets) {
    asset = assets(path && *path ? path : "/");
  }
  if (!asset) {
    GError* error = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found: %s", path ? path : "");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  GBytes* bytes = g_bytes_new(asset->bytes.data(), asset->bytes.size());
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  webkit_uri_scheme_request_finish(request, stream, static_cast<gint64>(asset->bytes.size()),
                                   asset->mime_type.c_str());
  g_object_unref(stream);
  g_bytes_unref(bytes);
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
