// The names downloads are saved under. A suggested name comes from outside
// (a server's Content-Disposition, a URL, a page's download attribute), so it
// is cut down to one plain file name that cannot leave the download folder or
// hide in it; a name already taken there is never reused: "report.pdf" is
// followed by "report (1).pdf", "report (2).pdf" and so on.
//
// Threads: pure, any thread.
#pragma once

#include <string>
#include <string_view>

namespace nilo::desktop {

// The name a download without a usable suggestion gets.
inline constexpr std::string_view kFallbackDownloadName = "download";
// Longest name in bytes, leaving room for " (NNNN)" and the temporary
// prefix and suffix within the file system's 255-byte limit.
inline constexpr std::size_t kMaxDownloadNameBytes = 200;

// One file name from `suggested`: only its last path component ("/" and "\"
// both separate); invalid UTF-8 and control characters become "_"; leading
// dots and blanks, and trailing dots and blanks, go (no hidden files, no "."
// or ".."); at most kMaxDownloadNameBytes bytes, cut at a character boundary
// and keeping a short extension; kFallbackDownloadName when nothing is left.
std::string sanitize_download_name(std::string_view suggested);

// `name` for n == 0, otherwise "stem (n).ext": the number goes before the
// extension, before a ".tar" that comes right in front of it too
// ("a (1).tar.gz"); a name without an extension gets it at the end.
std::string numbered_download_name(std::string_view name, unsigned n);

// Whether a link to `url` that the window refuses to show is saved as a
// download instead: content a page made itself (blob: and data: URLs), which
// pages offer for saving through links with the download attribute and which
// has nowhere else to go. Other refused links stay refused.
bool saves_refused_link(std::string_view url);

}  // namespace nilo::desktop
