// The URL-opener service on GTK ("opener"): hands URLs to the desktop's
// default handler for their scheme through GIO, without waiting for it.
//   C++ (UrlOpener::open_url): any URL; callers choose what they hand over.
//   page command "open_url" {"url": text}: only http, https, mailto and tel
//     URLs (the schemes the link-click page script sends); others are refused
//     with kSchemeNotOpened. Answers null once the handler has been asked.
// Failures to open are dropped. Its page script is the link-click script
// (desktop/page_scripts.h).
// Threads: open_url from any thread; GIO is called on the main thread.
#pragma once

#include <string>
#include <string_view>

#include "shell/shell.h"

namespace nilo::gtk {

inline constexpr std::string_view kSchemeNotOpened = "only http, https, mailto and tel URLs are opened";

// Whether a page may have `url` opened: its scheme is http, https, mailto or tel.
bool page_may_open(std::string_view url);

class GtkUrlOpener final : public shell::Service, public shell::UrlOpener {
 public:
  std::string_view name() const override { return "opener"; }
  std::string page_script() const override;
  void invoke(shell::App& app, const std::string& command, const nlohmann::json& args,
              std::shared_ptr<shell::Reply> reply) override;
  void open_url(const std::string& url) override;
};

}  // namespace nilo::gtk
