/*
 * Performs one blocking https GET with libcurl and turns the outcome into an HttpResponse or an
 * error text. http_get sets up a handle and a Transfer on its own stack; during curl_easy_perform
 * the header callback records status, reason and length there, and the body callback enforces the
 * size cap, then stores the bytes or passes them to the sink. A callback that wants to stop leaves
 * its reason in the Transfer, and http_get reads it afterwards. Requests share nothing but
 * libcurl's global set-up and the constant limits, so they can run concurrently.
 */
#include "update/updater/updater_http.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <memory>
#include <mutex>

#include "nilo/build_settings.h"

namespace nilo::update {
namespace {

// The sizes are compared first because std::equal would otherwise read past the end of a shorter
// b. The casts matter too: tolower is undefined for negative char values.
bool iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

// For " 42\r\n" the first kept index is 1 and the last is 2, so the result is the two characters
// "42". Blank input gives an empty view. The result points into s and must not outlive it.
std::string_view trim(std::string_view s) {
  constexpr std::string_view blanks = " \t\r\n";
  std::size_t b = s.find_first_not_of(blanks);
  if (b == std::string_view::npos) return {};
  return s.substr(b, s.find_last_not_of(blanks) - b + 1);
}

bool has_header(const std::vector<std::pair<std::string, std::string>>& headers, std::string_view name) {
  return std::any_of(headers.begin(), headers.end(), [name](const auto& h) { return iequals(h.first, name); });
}

// Requests may start on several threads at once, and libcurl's global set-up is not thread-safe in
// every build, so call_once makes the others wait for the first.
void global_init() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// State shared by the callbacks of one request. The pointers borrow from http_get's arguments,
// which outlive the transfer.
struct Transfer {
  HttpResponse response;
  long status = 0;  // of the response being received
  std::optional<std::uint64_t> content_length;
  const ChunkCallback* on_chunk = nullptr;
  const std::function<Status(std::span<const std::uint8_t>)>* sink = nullptr;
  std::uint64_t received = 0;  // body bytes of every response, for the cap
  std::uint64_t max_body = 0;
  std::string_view what;
  std::optional<std::string> error;  // why a callback stopped the transfer
};

// Runs a callback's body; anything it throws stops the transfer (libcurl is C
// and must never see an exception) and becomes the request's error.
template <class Fn>
size_t guarded(Transfer* t, size_t n, Fn&& fn) {
  try {
    return fn();
  } catch (const std::bad_alloc&) {
    t->error = "out of memory while receiving the update";
  } catch (const std::exception& e) {
    t->error = e.what();
  } catch (...) {
    t->error = "the transfer was stopped";
  }
  // Returning 0 for an empty chunk would equal n and count as success, so that case returns 1.
  return n == 0 ? 1 : 0;  // any count but n aborts the transfer
}

size_t read_header_line(Transfer* t, std::string_view line);

// Header lines of every response (redirects and interim replies included); a
// status line starts a new response, so only the final one's values remain.
size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const size_t n = size * count;
  return guarded(t, n, [&] { return read_header_line(t, std::string_view(data, n)); });
}

size_t read_header_line(Transfer* t, std::string_view line) {
  const size_t n = line.size();
  if (line.substr(0, 5) == "HTTP/") {
    t->content_length.reset();
    t->response.reason.clear();
    // Stays 0 unless a three-digit code follows, so a malformed status line never counts as a
    // success.
    t->status = 0;
    // "HTTP/1.1 404 Not Found": the code, then the reason phrase.
    std::size_t sp1 = line.find(' ');
    if (sp1 != std::string_view::npos) {
      std::size_t sp2 = line.find(' ', sp1 + 1);
      // In "HTTP/1.1 404 Not Found" the spaces are at 8 and 12, so the code is the 3 characters
      // from 9. Without a second space the rest of the line is taken, and trim removes the line
      // end.
      std::string_view code = trim(line.substr(sp1 + 1, sp2 == std::string_view::npos ? sp2 : sp2 - sp1 - 1));
      if (code.size() == 3 && std::all_of(code.begin(), code.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        t->status = (code[0] - '0') * 100 + (code[1] - '0') * 10 + (code[2] - '0');
      }
      if (sp2 != std::string_view::npos) t->response.reason = std::string(trim(line.substr(sp2 + 1)));
    }
    return n;
  }
  std::size_t colon = line.find(':');
  // Header names are case-insensitive, and HTTP/2 sends them in lower case.
  if (colon != std::string_view::npos && iequals(trim(line.substr(0, colon)), "content-length")) {
    t->content_length = parse_content_length(trim(line.substr(colon + 1)));
  }
  return n;
}

size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const size_t n = size * count;
  return guarded(t, n, [&]() -> size_t {
    // Written as a subtraction because received + n could wrap around; the first test keeps the
    // subtraction from going below zero. With a cap of 100 and 90 received, 10 more bytes pass and
    // 11 stop the transfer. A cap of 0 means no limit.
    if (t->max_body && (t->received > t->max_body || n > t->max_body - t->received)) {
      t->error = too_large_message(t->what, t->max_body);
      return n == 0 ? 1 : 0;
    }
    t->received += n;
    // Progress is about the package, not an error page.
    bool success = t->status >= 200 && t->status <= 299;
    // With a sink, the body of an unsuccessful reply is dropped, so an error page never ends up in
    // the package file. Without one, the body is kept whatever the status.
    if (t->sink && *t->sink) {
      if (success) {
        if (auto st = (*t->sink)({reinterpret_cast<const std::uint8_t*>(data), n}); !st) {
          t->error = st.error().message;
          return n == 0 ? 1 : 0;
        }
      }
    } else {
      t->response.body.insert(t->response.body.end(), data, data + n);
    }
    // Comes after the bytes were stored, so progress never counts a chunk the sink refused. An
    // exception thrown here ends the transfer through guarded.
    if (success && t->on_chunk && *t->on_chunk) (*t->on_chunk)(n, t->content_length);
    return n;
  });
}

}  // namespace

const TransferLimits& transfer_limits() {
  static const TransferLimits limits{
      .connect_timeout_s = 30,
      .low_speed_bytes = build::kUpdateLowSpeedBytes,
      .low_speed_time_s = build::kUpdateLowSpeedSeconds,
      .keepalive_idle_s = 60,
      .manifest_max = 1024 * 1024,
      .package_max = build::kUpdateMaxPackageBytes,
  };
  return limits;
}

std::string too_large_message(std::string_view what, std::uint64_t max) {
  return "the update " + std::string(what) + " is larger than " + std::to_string(max) + " bytes";
}

std::string updater_user_agent() { return std::string("nilo-desktop-updater/") + build::kVersion; }

// Accepts decimal digits with at most one leading plus: "+42" gives 42, while "", "+", "-1" and "4
// 2" give nullopt.
std::optional<std::uint64_t> parse_content_length(std::string_view value) {
  if (!value.empty() && value.front() == '+') value.remove_prefix(1);
  if (value.empty()) return std::nullopt;
  std::uint64_t n = 0;
  for (char c : value) {
    if (c < '0' || c > '9') return std::nullopt;
    auto d = static_cast<std::uint64_t>(c - '0');
    // Tests before multiplying, as unsigned overflow would wrap silently. With n at
    // 1844674407370955161, a next digit of 5 gives exactly UINT64_MAX and passes, and 6 is
    // refused.
    if (n > (UINT64_MAX - d) / 10) return std::nullopt;
    n = n * 10 + d;
  }
  return n;
}

std::string status_text(long status, std::string_view reason) {
  std::string out = std::to_string(status);
  // HTTP/2 replies carry no reason phrase, so the usual one is filled in. A code not listed stays
  // a bare number, such as "599".
  if (reason.empty()) {
    switch (status) {
      case 200: reason = "OK"; break;
      case 201: reason = "Created"; break;
      case 202: reason = "Accepted"; break;
      case 203: reason = "Non-Authoritative Information"; break;
      case 204: reason = "No Content"; break;
      case 206: reason = "Partial Content"; break;
      case 300: reason = "Multiple Choices"; break;
      case 301: reason = "Moved Permanently"; break;
      case 302: reason = "Found"; break;
      case 303: reason = "See Other"; break;
      case 304: reason = "Not Modified"; break;
      case 307: reason = "Temporary Redirect"; break;
      case 308: reason = "Permanent Redirect"; break;
      case 400: reason = "Bad Request"; break;
      case 401: reason = "Unauthorized"; break;
      case 403: reason = "Forbidden"; break;
      case 404: reason = "Not Found"; break;
      case 405: reason = "Method Not Allowed"; break;
      case 406: reason = "Not Acceptable"; break;
      case 408: reason = "Request Timeout"; break;
      case 410: reason = "Gone"; break;
      case 429: reason = "Too Many Requests"; break;
      case 500: reason = "Internal Server Error"; break;
      case 501: reason = "Not Implemented"; break;
      case 502: reason = "Bad Gateway"; break;
      case 503: reason = "Service Unavailable"; break;
      case 504: reason = "Gateway Timeout"; break;
      default: break;
    }
  }
  if (!reason.empty()) out += " " + std::string(reason);
  return out;
}

// Any completed exchange is a success here, 404 and 500 included, so callers must check the status
// themselves. An error means that no complete response was received.
Result<HttpResponse> http_get(const HttpRequest& request, const ChunkCallback& on_chunk) {
  global_init();
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), curl_easy_cleanup);
  if (!curl) return fail("could not create an HTTP request");

  std::vector<std::string> lines;
  // A caller's own Accept header replaces the default, which avoids sending two.
  if (!has_header(request.headers, "Accept")) lines.push_back("Accept: " + request.accept);
  for (const auto& [name, value] : request.headers) lines.push_back(name + ": " + value);
  curl_slist* list = nullptr;
  // curl_slist_append copies each string, so the list does not depend on lines.
  for (const auto& l : lines) list = curl_slist_append(list, l.c_str());
  std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> header_list(list, curl_slist_free_all);

  Transfer t;
  t.on_chunk = &on_chunk;
  t.sink = &request.sink;
  t.max_body = request.max_body;
  t.what = request.what;
  const TransferLimits& limits = request.limits;
  char errbuf[CURL_ERROR_SIZE] = {0};
  CURL* h = curl.get();
  curl_easy_setopt(h, CURLOPT_URL, request.url.c_str());
  // https only, for the first request and every redirect.
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "https");
  curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(h, CURLOPT_MAXREDIRS, 10L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
  // The value 2 demands that the certificate matches the host name.
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
  if (!has_header(request.headers, "User-Agent")) curl_easy_setopt(h, CURLOPT_USERAGENT, request.user_agent.c_str());
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, header_list.get());
  // Keeps libcurl from using signals for time-outs, which would affect the whole process and not
  // just this thread.
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);  // called from worker threads
  // No overall time-out, but no request hangs for good either.
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, limits.connect_timeout_s);
  // Works only together with the next option: the transfer is aborted once its speed stays below
  // this many bytes per second for that many seconds.
  curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, limits.low_speed_bytes);
  curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, limits.low_speed_time_s);
  curl_easy_setopt(h, CURLOPT_TCP_KEEPALIVE, 1L);
  curl_easy_setopt(h, CURLOPT_TCP_KEEPIDLE, limits.keepalive_idle_s);
  curl_easy_setopt(h, CURLOPT_TCP_KEEPINTVL, limits.keepalive_idle_s);
  if (request.max_body) {
    // An announced length over the cap fails before the body is read.
    curl_easy_setopt(h, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(request.max_body));
  }
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errbuf);
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &t);

  CURLcode rc = curl_easy_perform(h);
  // Checked before rc, because a stopped callback shows up there only as a general write error,
  // which would hide the real reason.
  if (t.error) return fail(std::move(*t.error));
  if (rc == CURLE_FILESIZE_EXCEEDED) return fail(too_large_message(request.what, request.max_body));
  if (rc != CURLE_OK) {
    std::string message = curl_easy_strerror(rc);
    // The buffer starts zeroed, so a first byte other than 0 means libcurl added details.
    if (errbuf[0]) message += std::string(": ") + errbuf;
    return fail(std::move(message));
  }
  // Asks libcurl for the status of the last response; the copy in Transfer serves the callbacks
  // while the transfer runs.
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &t.response.status);
  return std::move(t.response);
}

}  // namespace nilo::update
