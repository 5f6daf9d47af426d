// The URL Standard's basic URL parser, state by state, with state overrides.
//
// The parser walks UTF-8 bytes instead of code points: every decision it makes
// is about ASCII, and UTF-8 percent-encoding a code point is the same as
// percent-encoding each of its bytes.

#include <cstddef>

#include "util/url_internal.h"

namespace nilo::util::url_detail {

namespace {

// Parses a URL string into a record, or changes one part of an existing record when a starting
// state is given. A single loop hands one byte at a time, and then an end marker, to the current
// state, which writes to the record, collects bytes in a shared buffer or picks the next state. A
// state that steps the pointer back makes the next one see the same byte again. Finished hosts go
// through parse_host, while paths, queries and credentials are percent-encoded as they are read.
// Since the buffer passes from state to state, each must leave it empty unless the next one needs
// its contents.
constexpr int kEof = -1;

bool is_alpha(int c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(int c) { return c >= '0' && c <= '9'; }
char to_lower(int c) { return static_cast<char>((c >= 'A' && c <= 'Z') ? c + 32 : c); }

// The comparison is exact, so the scheme must already be lower case; the parser lower-cases each
// letter as it buffers it.
bool is_special_scheme(std::string_view s) {
  return s == "http" || s == "https" || s == "ws" || s == "wss" || s == "ftp" || s == "file";
}

// The second argument must already be lower case, as only the first is folded.
bool ieq(std::string_view a, std::string_view lower) {
  if (a.size() != lower.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (to_lower(static_cast<unsigned char>(a[i])) != lower[i]) return false;
  }
  return true;
}

bool is_windows_drive_letter(std::string_view s) {
  return s.size() == 2 && is_alpha(static_cast<unsigned char>(s[0])) && (s[1] == ':' || s[1] == '|');
}
bool is_normalized_windows_drive_letter(std::string_view s) {
  return s.size() == 2 && is_alpha(static_cast<unsigned char>(s[0])) && s[1] == ':';
}
// The letter pair must be a whole segment: "C:" and "C|/x" match, "C:x" does not.
bool starts_with_windows_drive_letter(std::string_view s) {
  if (s.size() < 2 || !is_windows_drive_letter(s.substr(0, 2))) return false;
  if (s.size() == 2) return true;
  const char c = s[2];
  return c == '/' || c == '\\' || c == '?' || c == '#';
}

// Escaped dots count as dots. They reach this test unchanged because the Path set does not encode
// the percent sign.
bool is_single_dot(std::string_view s) { return s == "." || ieq(s, "%2e"); }
bool is_double_dot(std::string_view s) {
  return s == ".." || ieq(s, ".%2e") || ieq(s, "%2e.") || ieq(s, "%2e%2e");
}

// The first segment of a list path, and whether it is the only one.
std::string_view first_segment(std::string_view path) {
  // An empty path gives an empty view. For "/a/b" the next slash is at 2, so the segment is one
  // character long; without a next slash npos carries over and takes the rest.
  if (path.empty()) return {};
  const auto next = path.find('/', 1);
  return path.substr(1, next == std::string_view::npos ? next : next - 1);
}
bool has_single_segment(std::string_view path) {
  return !path.empty() && path.find('/', 1) == std::string_view::npos;
}

// Drops the last segment: "/a/b" becomes "/a", "/a" becomes empty, and an empty path stays empty.
// A file path holding only a drive, such as "/C:", is kept, so ".." cannot climb above the drive.
void shorten_path(UrlRecord& url) {
  if (url.scheme == "file" && has_single_segment(url.path) &&
      is_normalized_windows_drive_letter(first_segment(url.path)))
    return;
  const auto slash = url.path.rfind('/');
  if (slash != std::string::npos) url.path.resize(slash);
}

bool is_c0_or_space(unsigned char c) { return c <= 0x20; }
bool is_tab_or_newline(char c) { return c == '\t' || c == '\n' || c == '\r'; }

}  // namespace

void UrlRecord::set_scheme(std::string_view s) {
  scheme.assign(s);
  special = is_special_scheme(scheme);
}

// On an error the record keeps whatever was written before the failure, so callers must not treat
// it as unchanged.
std::optional<UrlError> basic_parse(std::string_view raw, const UrlRecord* base, UrlRecord& url,
                                    std::optional<ParseState> state_override) {
  // Input clean-up. A copy is made only when something has to go.
  if (!state_override) {
    while (!raw.empty() && is_c0_or_space(static_cast<unsigned char>(raw.front()))) raw.remove_prefix(1);
    while (!raw.empty() && is_c0_or_space(static_cast<unsigned char>(raw.back()))) raw.remove_suffix(1);
  }
  // May back the view being parsed, so it has to live until the loop ends and must not change once
  // parsing starts.
  std::string scratch;
  bool has_tab_or_newline = false;
  bool has_non_ascii = false;
  for (char c : raw) {
    has_tab_or_newline = has_tab_or_newline || is_tab_or_newline(c);
    has_non_ascii = has_non_ascii || static_cast<unsigned char>(c) >= 0x80;
  }
  std::string_view in = raw;
  if (has_tab_or_newline) {
    scratch.reserve(raw.size());
    for (char c : raw) {
      if (!is_tab_or_newline(c)) scratch.push_back(c);
    }
    in = scratch;
  }
  if (has_non_ascii && !is_well_formed_utf8(in)) {
    // If tabs or newlines were removed, scratch already holds the text, and copying raw again
    // would bring them back.
    if (!has_tab_or_newline) scratch.assign(raw);
    make_well_formed_utf8(scratch);
    in = scratch;
  }

  ParseState state = state_override.value_or(ParseState::SchemeStart);
  std::string buffer;
  bool at_sign_seen = false;
  bool inside_brackets = false;
  bool password_token_seen = false;
  // Signed, because the pointer is compared with -1 positions: stepping back from the first byte
  // makes it negative until the loop increments it.
  const auto n = static_cast<std::ptrdiff_t>(in.size());

  for (std::ptrdiff_t p = 0;; ++p) {
    // Going through unsigned char keeps bytes from 0x80 up positive, so none can be mistaken for
    // the end marker.
    const int c = p < n ? static_cast<unsigned char>(in[static_cast<std::size_t>(p)]) : kEof;
    // Starts after the current byte, unlike rest_from_pointer, which includes it.
    auto remaining = [&]() -> std::string_view {
      return p + 1 < n ? in.substr(static_cast<std::size_t>(p + 1)) : std::string_view{};
    };
    auto rest_from_pointer = [&]() -> std::string_view {
      return p < n ? in.substr(static_cast<std::size_t>(p)) : std::string_view{};
    };

    switch (state) {
      case ParseState::SchemeStart:
        if (is_alpha(c)) {
          buffer.push_back(to_lower(c));
          state = ParseState::Scheme;
        } else if (!state_override) {
          state = ParseState::NoScheme;
          --p;
        } else {
          return UrlError::RelativeUrlWithoutBase;
        }
        break;

      case ParseState::Scheme:
        if (is_alpha(c) || is_digit(c) || c == '+' || c == '-' || c == '.') {
          buffer.push_back(to_lower(c));
        } else if (c == ':') {
          if (state_override) {
            const bool buffer_special = is_special_scheme(buffer);
            // An override cannot cross between special and other schemes: changing http to https
            // works, while http to mailto leaves the record as it was and still reports success.
            if (url.special != buffer_special) return std::nullopt;
            // A file URL has no credentials or port, so a record that has either cannot become
            // one.
            if ((url.includes_credentials() || url.port) && buffer == "file") return std::nullopt;
            if (url.scheme == "file" && url.has_host && url.host.empty()) return std::nullopt;
          }
          url.set_scheme(buffer);
          if (state_override) {
            // The old port may be the default of the new scheme: 443 is dropped when http changes
            // to https.
            if (url.port && url.port == default_port(url.scheme)) url.port.reset();
            return std::nullopt;
          }
          buffer.clear();
          if (url.scheme == "file") {
            // With the scheme known, what follows picks the route. "http:x" against an http base
            // may be relative, "foo:/" may start an authority, and "mailto:x" has an opaque path.
            state = ParseState::File;
          } else if (url.special && base && base->scheme == url.scheme) {
            state = ParseState::SpecialRelativeOrAuthority;
          } else if (url.special) {
            state = ParseState::SpecialAuthoritySlashes;
          } else if (remaining().starts_with('/')) {
            state = ParseState::PathOrAuthority;
            ++p;
          } else {
            url.path.clear();
            url.opaque_path = true;
            state = ParseState::OpaquePath;
          }
        } else if (!state_override) {
          // The text only looked like a scheme, as "a" does in "a/b", so the buffered letters are
          // dropped and read again as part of a relative reference.
          buffer.clear();
          state = ParseState::NoScheme;
          p = -1;  // start over from the first code point
          continue;
        } else {
          return UrlError::RelativeUrlWithoutBase;
        }
        break;

      case ParseState::NoScheme:
        if (!base) return UrlError::RelativeUrlWithoutBase;
        // There are no segments to resolve against in an opaque path, so only a fragment may be
        // applied to such a base.
        if (base->opaque_path && c != '#') return UrlError::RelativeUrlWithCannotBeABaseBase;
        if (base->opaque_path) {
          url.set_scheme(base->scheme);
          url.path = base->path;
          url.opaque_path = true;
          url.query = base->query;
          url.fragment.emplace();
          state = ParseState::Fragment;
        } else if (base->scheme != "file") {
          state = ParseState::Relative;
          --p;
        } else {
          state = ParseState::File;
          --p;
        }
        break;

      case ParseState::SpecialRelativeOrAuthority:
        if (c == '/' && remaining().starts_with('/')) {
          state = ParseState::SpecialAuthorityIgnoreSlashes;
          // Skips the second slash; the loop increment skips the first.
          ++p;
        } else {
          state = ParseState::Relative;
          --p;
        }
        break;

      case ParseState::PathOrAuthority:
        if (c == '/') {
          state = ParseState::Authority;
        } else {
          state = ParseState::Path;
          --p;
        }
        break;

      case ParseState::Relative:
        url.set_scheme(base->scheme);
        if (c == '/' || (url.special && c == '\\')) {
          state = ParseState::RelativeSlash;
        } else {
          // Starts as a copy of the base and is then cut down by what the input supplies. At the
          // end of input nothing more happens, so an empty reference gives the base without its
          // fragment.
          url.username = base->username;
          url.password = base->password;
          url.host = base->host;
          url.has_host = base->has_host;
          url.port = base->port;
          url.path = base->path;
          url.query = base->query;
          if (c == '?') {
            // Replaces the copied query with an empty one, so a bare "?" gives an empty query and
            // not an absent one.
            url.query.emplace();
            state = ParseState::Query;
          } else if (c == '#') {
            url.fragment.emplace();
            state = ParseState::Fragment;
          } else if (c != kEof) {
            // A path reference loses the base's query and last segment: "c" against "/a/b"
            // shortens to "/a" and then gains "/c".
            url.query.reset();
            shorten_path(url);
            state = ParseState::Path;
            --p;
          }
        }
        break;

      case ParseState::RelativeSlash:
        if (url.special && (c == '/' || c == '\\')) {
          state = ParseState::SpecialAuthorityIgnoreSlashes;
        } else if (c == '/') {
          state = ParseState::Authority;
        } else {
          // Only the authority is inherited. The path is not copied, because the reference starts
          // at the root.
          url.username = base->username;
          url.password = base->password;
          url.host = base->host;
          url.has_host = base->has_host;
          url.port = base->port;
          state = ParseState::Path;
          --p;
        }
        break;

      case ParseState::SpecialAuthoritySlashes:
        if (c == '/' && remaining().starts_with('/')) {
          state = ParseState::SpecialAuthorityIgnoreSlashes;
          ++p;
        } else {
          // Missing slashes are tolerated: without a base, "http:example.com" still goes on to an
          // authority.
          state = ParseState::SpecialAuthorityIgnoreSlashes;
          --p;
        }
        break;

      case ParseState::SpecialAuthorityIgnoreSlashes:
        if (c != '/' && c != '\\') {
          state = ParseState::Authority;
          --p;
        }
        break;

      case ParseState::Authority:
        if (c == '@') {
          // The previous "@" turned out to be data, so it is put back in escaped form. For "a@b@h"
          // the second pass handles "%40b", giving the user name "a%40b"; the Userinfo set leaves
          // the percent sign alone.
          if (at_sign_seen) buffer.insert(0, "%40");
          at_sign_seen = true;
          for (char b : buffer) {
            // Only the first colon separates name from password; later ones are encoded. The flag
            // outlives the buffer, so text before a second "@" still joins the password.
            if (b == ':' && !password_token_seen) {
              password_token_seen = true;
              continue;
            }
            append_percent_encoded(password_token_seen ? url.password : url.username,
                                   static_cast<unsigned char>(b), PercentEncodeSet::Userinfo);
          }
          buffer.clear();
        } else if (c == kEof || c == '/' || c == '?' || c == '#' || (url.special && c == '\\')) {
          if (at_sign_seen && buffer.empty()) return UrlError::EmptyHost;
          // The buffer holds what followed the last "@", which is the host and port. Going back by
          // its size plus 1 lets the loop increment land on its first byte: for "host" ending at
          // index 11, p becomes 6 and then 7.
          p -= static_cast<std::ptrdiff_t>(buffer.size()) + 1;
          buffer.clear();
          state = ParseState::Host;
        } else {
          buffer.push_back(static_cast<char>(c));
        }
        break;

      case ParseState::Host:
      case ParseState::Hostname:
        if (state_override && url.scheme == "file") {
          --p;
          state = ParseState::FileHost;
        } else if (c == ':' && !inside_brackets) {
          if (buffer.empty()) return UrlError::EmptyHost;
          // A hostname may not carry a port.
          if (state_override == ParseState::Hostname) return UrlError::InvalidDomainCharacter;
          auto host = parse_host(buffer, !url.special);
          if (!host.ok()) return host.error();
          url.host = std::move(host.value());
          url.has_host = true;
          buffer.clear();
          state = ParseState::Port;
        } else if (c == kEof || c == '/' || c == '?' || c == '#' || (url.special && c == '\\')) {
          // Lets PathStart read the delimiter itself, since it may begin a path, query or
          // fragment.
          --p;
          if (url.special && buffer.empty()) return UrlError::EmptyHost;
          // A host cannot be emptied while credentials or a port depend on it; the record is left
          // alone.
          if (state_override && buffer.empty() && (url.includes_credentials() || url.port))
            return std::nullopt;
          auto host = parse_host(buffer, !url.special);
          if (!host.ok()) return host.error();
          url.host = std::move(host.value());
          url.has_host = true;
          buffer.clear();
          state = ParseState::PathStart;
          if (state_override) return std::nullopt;
        } else {
          if (c == '[') inside_brackets = true;
          if (c == ']') inside_brackets = false;
          buffer.push_back(static_cast<char>(c));
        }
        break;

      case ParseState::Port:
        if (is_digit(c)) {
          buffer.push_back(static_cast<char>(c));
        } else if (c == kEof || c == '/' || c == '?' || c == '#' || (url.special && c == '\\') ||
                   state_override) {
          if (!buffer.empty()) {
            std::uint32_t port = 0;
            for (char d : buffer) {
              port = port * 10 + static_cast<std::uint32_t>(d - '0');
              // Tested after each digit, so a long run of digits fails before the 32-bit sum can
              // overflow.
              if (port > 65535) return UrlError::InvalidPort;
            }
            const auto value = static_cast<std::uint16_t>(port);
            if (default_port(url.scheme) == value) {
              url.port.reset();
            } else {
              url.port = value;
            }
            buffer.clear();
            // With an override any non-digit ends the number, so "80abc" sets port 80, while input
            // with no leading digit falls through to the error below.
            if (state_override) return std::nullopt;
          }
          if (state_override) return UrlError::InvalidPort;
          state = ParseState::PathStart;
          --p;
        } else {
          return UrlError::InvalidPort;
        }
        break;

      case ParseState::File:
        url.set_scheme("file");
        // A file URL has a host even when it is empty, so has_host is set with an empty string.
        url.host.clear();
        url.has_host = true;
        if (c == '/' || c == '\\') {
          state = ParseState::FileSlash;
        } else if (base && base->scheme == "file") {
          url.host = base->host;
          url.has_host = base->has_host;
          url.path = base->path;
          url.query = base->query;
          if (c == '?') {
            url.query.emplace();
            state = ParseState::Query;
          } else if (c == '#') {
            url.fragment.emplace();
            state = ParseState::Fragment;
          } else if (c != kEof) {
            url.query.reset();
            // A drive letter makes the reference absolute within the file scheme. "D|/x" against
            // "/C:/a" clears the path, and the Path state then builds "/D:/x".
            if (!starts_with_windows_drive_letter(rest_from_pointer())) {
              shorten_path(url);
            } else {
              url.path.clear();
            }
            state = ParseState::Path;
            --p;
          }
        } else {
          state = ParseState::Path;
          --p;
        }
        break;

      case ParseState::FileSlash:
        if (c == '/' || c == '\\') {
          state = ParseState::FileHost;
        } else {
          // After a single slash the host and drive of the base still apply: "/x" against "/C:/a"
          // gives "/C:/x", unless the input names a drive of its own.
          if (base && base->scheme == "file") {
            url.host = base->host;
            url.has_host = base->has_host;
            const std::string_view first = first_segment(base->path);
            if (!starts_with_windows_drive_letter(rest_from_pointer()) && !base->path.empty() &&
                is_normalized_windows_drive_letter(first)) {
              url.path.push_back('/');
              url.path.append(first);
            }
          }
          state = ParseState::Path;
          --p;
        }
        break;

      case ParseState::FileHost:
        if (c == kEof || c == '/' || c == '\\' || c == '?' || c == '#') {
          --p;
          if (!state_override && is_windows_drive_letter(buffer)) {
            // The drive letter quirk: buffer is kept and becomes the first path segment.
            state = ParseState::Path;
          } else if (buffer.empty()) {
            url.host.clear();
            url.has_host = true;
            if (state_override) return std::nullopt;
            state = ParseState::PathStart;
          } else {
            auto host = parse_host(buffer, !url.special);
            if (!host.ok()) return host.error();
            // For file URLs "localhost" and the empty host mean the same and are stored as empty.
            if (host.value() == "localhost") host.value().clear();
            url.host = std::move(host.value());
            url.has_host = true;
            if (state_override) return std::nullopt;
            // The Path state collects its segment in this buffer, so a leftover host name would
            // become the start of the path.
            buffer.clear();
            state = ParseState::PathStart;
          }
        } else {
          buffer.push_back(static_cast<char>(c));
        }
        break;

      case ParseState::PathStart:
        if (url.special) {
          state = ParseState::Path;
          if (c != '/' && c != '\\') --p;
        } else if (!state_override && c == '?') {
          url.query.emplace();
          state = ParseState::Query;
        } else if (!state_override && c == '#') {
          url.fragment.emplace();
          state = ParseState::Fragment;
        } else if (c != kEof) {
          state = ParseState::Path;
          if (c != '/') --p;
        } else if (state_override && !url.has_host) {
          url.path.push_back('/');
        }
        break;

      case ParseState::Path: {
        const bool slash = c == '/' || (url.special && c == '\\');
        // Under an override "?" and "#" do not end the path; they fall to the encoding branch and
        // become %3F and %23.
        if (c == kEof || slash || (!state_override && (c == '?' || c == '#'))) {
          if (is_double_dot(buffer)) {
            shorten_path(url);
            // Dot segments that end the path leave a trailing slash: "/a/b/.." shortens to "/a"
            // and becomes "/a/". When a slash follows, the next segment brings its own.
            if (!slash) url.path.push_back('/');
          } else if (is_single_dot(buffer)) {
            if (!slash) url.path.push_back('/');
          } else {
            // Only the first segment can be a drive letter; "C|" is stored as "C:", the form
            // shorten_path recognizes.
            if (url.scheme == "file" && url.path.empty() && is_windows_drive_letter(buffer))
              buffer[1] = ':';
            url.path.push_back('/');
            url.path.append(buffer);
          }
          buffer.clear();
          if (c == '?') {
            url.query.emplace();
            state = ParseState::Query;
          } else if (c == '#') {
            url.fragment.emplace();
            state = ParseState::Fragment;
          }
        } else {
          append_percent_encoded(buffer, static_cast<unsigned char>(c), PercentEncodeSet::Path);
        }
        break;
      }

      case ParseState::OpaquePath:
        if (c == '?') {
          url.query.emplace();
          state = ParseState::Query;
        } else if (c == '#') {
          url.fragment.emplace();
          state = ParseState::Fragment;
        } else if (c == ' ') {
          // A space right before the query or fragment would be lost to
          // trimming when those go away, so it is kept escaped.
          const std::string_view rest = remaining();
          // Only the last space of a run is escaped: "a  ?q" gives the path "a %20", which no
          // longer ends in a space.
          if (!rest.empty() && (rest[0] == '?' || rest[0] == '#')) {
            url.path.append("%20");
          } else {
            url.path.push_back(' ');
          }
        } else if (c != kEof) {
          append_percent_encoded(url.path, static_cast<unsigned char>(c), PercentEncodeSet::C0Control);
        }
        break;

      case ParseState::Query:
        // Under an override "#" is data, and both query sets encode it as %23.
        if (!state_override && c == '#') {
          url.fragment.emplace();
          state = ParseState::Fragment;
        } else if (c != kEof) {
          // An override can start here on a record without a query. It is created only when there
          // is a byte to add, so empty input leaves it absent.
          if (!url.query) url.query.emplace();
          append_percent_encoded(*url.query, static_cast<unsigned char>(c),
                                 url.special ? PercentEncodeSet::SpecialQuery
                                             : PercentEncodeSet::Query);
        }
        break;

      case ParseState::Fragment:
        if (c != kEof) {
          if (!url.fragment) url.fragment.emplace();
          append_percent_encoded(*url.fragment, static_cast<unsigned char>(c),
                                 PercentEncodeSet::Fragment);
        }
        break;
    }

    // Tested after the switch so that the end marker is processed too. A state that stepped back
    // at the end is below n here, which gives the next state its own look at the marker.
    if (p >= n) break;
  }
  return std::nullopt;
}

}  // namespace nilo::util::url_detail
