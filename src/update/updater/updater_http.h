// HTTP GET over libcurl for the updater: https only (redirects included),
// certificate and host-name checks on, the system's trusted roots. There is no
// overall time-out (a large package may take long on a slow line), but a
// request can never hang for good: connecting (TLS included) has a time-out,
// a transfer slower than the low-speed limit for the low-speed time fails,
// TCP keep-alive notices a vanished peer, and the body has a size cap. One
// easy handle per request, so concurrent calls are safe. Nothing thrown ever
// crosses libcurl's C callbacks.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "update/updater/updater.h"
#include "util/result.h"

namespace nilo::update {

// Limits of every updater request, fixed when the application is built.
struct TransferLimits {
  long connect_timeout_s;      // to have a connection, TLS handshake included
  long low_speed_bytes;        // slower than this many bytes per second ...
  long low_speed_time_s;       // ... for this long fails the request
  long keepalive_idle_s;       // TCP keep-alive probes after this much silence
  std::uint64_t manifest_max;  // 1 MiB
  std::uint64_t package_max;   // NILO_UPDATE_MAX_PACKAGE_BYTES
};
const TransferLimits& transfer_limits();

struct HttpRequest {
  std::string url;
  std::string accept;      // sent unless `headers` sets Accept itself
  std::string user_agent;  // sent unless `headers` sets User-Agent itself
  std::vector<std::pair<std::string, std::string>> headers;
  std::uint64_t max_body = 0;  // the request fails once the body would exceed this; 0: no cap
  std::string what = "reply";  // names the body in that failure: "manifest", "package"
  // When set, a successful (2xx) reply's body goes here chunk by chunk instead
  // of into the response, and other replies' bodies are dropped; a failure it
  // returns stops the transfer and becomes the request's error.
  std::function<Status(std::span<const std::uint8_t>)> sink;
  TransferLimits limits = transfer_limits();
};

// "the update manifest is larger than 1048576 bytes"
std::string too_large_message(std::string_view what, std::uint64_t max);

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
