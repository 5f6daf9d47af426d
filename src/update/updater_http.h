// HTTP GET over libcurl for the updater: https only (redirects included),
// certificate and host-name checks on, the system's trusted roots, no
// time-out. One easy handle per request, so concurrent calls are safe.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "update/updater.h"
#include "util/result.h"

namespace nilo::update {

struct HttpRequest {
  std::string url;
  std::string accept;      // sent unless `headers` sets Accept itself
  std::string user_agent;  // sent unless `headers` sets User-Agent itself
  std::vector<std::pair<std::string, std::string>> headers;
};

struct HttpResponse {
  long status = 0;
  std::string reason;  // the status line's reason phrase, "" when it has none (HTTP/2)
  std::vector<std::uint8_t> body;
};

// The User-Agent of updater requests: the component's name and version.
std::string updater_user_agent();

// Fails only when no response arrived (connection, TLS, protocol); every
// status is a response. `on_chunk` sees each body chunk of the final response.
Result<HttpResponse> http_get(const HttpRequest& request, const ChunkCallback& on_chunk = {});

// "404 Not Found": the code and the reason phrase, which comes from the status
// line or, when that has none, from the standard reason phrases.
std::string status_text(long status, std::string_view reason);

// A Content-Length value usable for progress: only decimal digits, an optional
// leading "+", and a value that fits in 64 bits.
std::optional<std::uint64_t> parse_content_length(std::string_view value);

}  // namespace nilo::update
