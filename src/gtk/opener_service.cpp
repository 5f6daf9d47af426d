/*
 * Opens URLs in the desktop's default handler, by two routes that meet in launch. A page command
 * is checked for its arguments and scheme and launches directly, while a call from C++ skips the
 * scheme check and is posted to the main thread first. The page is answered as soon as the launch
 * is requested, so a later failure never reaches it.
 */
#include "gtk/opener_service.h"

#include <gio/gio.h>

#include <nlohmann/json.hpp>

#include "gtk/glib_ptr.h"
#include "gtk/gtk_main_thread.h"
#include "gtk/gtk_shell.h"
#include "desktop/page_scripts.h"

namespace nilo::gtk {
namespace {

constexpr std::string_view kUrlMissing = "missing url";

void launch(const std::string& url) {
  g_app_info_launch_default_for_uri_async(
      url.c_str(), nullptr, nullptr,
      [](GObject*, GAsyncResult* result, gpointer) {
        GPtr<GError> error;  // nowhere to report it: the page asked to open and has moved on
        g_app_info_launch_default_for_uri_finish(result, error.out());
      },
      nullptr);
}

}  // namespace

bool page_may_open(std::string_view url) {
  std::string text(url);
  // Needs a terminated string, hence the copy. Text without a scheme, such as "/relative/path",
  // gives null.
  const char* scheme = g_uri_peek_scheme(text.c_str());  // lower-cased, interned
  if (!scheme) return false;
  std::string_view s(scheme);
  return s == "http" || s == "https" || s == "mailto" || s == "tel";
}

std::string GtkUrlOpener::page_script() const { return std::string(desktop::link_click_page_script()); }

void GtkUrlOpener::open_url(const std::string& url) {
  // The URL is captured by value because the caller's string may be gone when this runs.
  post_to_main([url] { launch(url); });
}

void GtkUrlOpener::invoke(shell::App& app, const std::string& command, const nlohmann::json& args,
                          std::shared_ptr<shell::Reply> reply) {
  if (command != "open_url") {
    shell::Service::invoke(app, command, args, std::move(reply));
    return;
  }
  // Arguments that are not an object take the same path as a missing key.
  auto it = args.is_object() ? args.find("url") : args.end();
  if (it == args.end() || !it->is_string()) {
    reply->reject(std::string(kUrlMissing));
    return;
  }
  const std::string url = it->get<std::string>();
  if (!page_may_open(url)) {
    reply->reject(std::string(kSchemeNotOpened));
    return;
  }
  launch(url);
  reply->resolve(nullptr);
}

std::unique_ptr<shell::Service> make_opener_service() { return std::make_unique<GtkUrlOpener>(); }

}  // namespace nilo::gtk
