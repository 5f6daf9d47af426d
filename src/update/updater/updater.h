// The updater: looks for a newer release at the update endpoints, downloads
// and verifies its signed package, and replaces the installed application
// bundle with it.
//
// Threads: every operation is synchronous and blocks on the network or the
// disk, so call them from a worker thread, never from the UI thread (install
// may wait for a privileged runner that needs the UI thread). An Updater is
// immutable once built; check and download may run on any thread, also
// concurrently (each request has its own HTTP handle). Only one install of a
// bundle may run at a time.
//
// Transport: https only (redirects too), certificate and host-name checks
// always on, the system's trusted roots, no time-out.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "update/updater/package_file.h"
#include "update/updater/privileged_install.h"
#include "util/result.h"
#include "util/url.h"

namespace nilo::update {

// Architecture name of this build: "x86", "x86_64", "arm" or "aarch64".
const char* build_arch();

struct UpdaterSettings {
  std::string pubkey_b64;              // Base64 of a whole minisign public-key file
  std::vector<std::string> endpoints;  // https URLs, tried in order
  std::string current_version;         // the running version (semantic version)
  std::string target = "darwin";       // operating system of the platform keys
  std::string arch = build_arch();
  std::string bundle_type = "app";
  // The running executable; it must sit at <bundle>/Contents/MacOS/<name>.
  std::filesystem::path executable_path;
  std::vector<std::pair<std::string, std::string>> headers;  // extra request headers
  // Where downloaded packages are kept, as private unnamed files (package_file.h);
  // made 0700 when missing. Empty: a folder of this user's in the system's
  // temporary folder.
  std::filesystem::path download_folder;
};

// RFC 3339 date-time as written (offset kept, no time-zone conversion).
struct DateTime {
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  std::uint32_t nanosecond = 0;
  int offset_minutes = 0;  // east of UTC
  friend bool operator==(const DateTime&, const DateTime&) = default;
};

struct Update {
  std::string version;          // canonical semantic version, no leading "v"
  std::string current_version;  // the running version, as configured
  std::optional<std::string> notes;
  std::optional<DateTime> pub_date;
  util::Url download_url;
  std::string signature;  // Base64 of the whole minisign signature file
};

// Progress of a download: the size of each received chunk, and the announced
// length when the reply carries a valid Content-Length.
using ChunkCallback = std::function<void(std::size_t chunk_length, std::optional<std::uint64_t> content_length)>;
using FinishCallback = std::function<void()>;

class Updater {
 public:
  // No update (nullopt), a newer release, or an error.
  Result<std::optional<Update>> check() const;

  // The package, received into a private file (package_file.h) and returned
  // once the signature over it verified with the configured key. Memory stays
  // small whatever the package's size.
  Result<PackageFile> download_and_verify(const Update& update, const ChunkCallback& on_chunk = {},
                                          const FinishCallback& on_finish = {}) const;

  // Replaces the bundle with the package's contents. When the bundle cannot be
  // replaced by this user, the privileged installer does it (from a read-only
  // descriptor of the package file, verified again there). The installed
  // bundle stays untouched on any failure before the swap, and is restored if
  // the swap fails halfway.
  Status install(const Update& update, const PackageFile& package) const;

  const std::filesystem::path& bundle_location() const { return bundle_; }

 private:
  friend Result<Updater> build_updater(UpdaterSettings settings, PrivilegedInstaller privileged);
  Updater() = default;

  UpdaterSettings settings_;
  std::vector<util::Url> endpoints_;
  std::filesystem::path bundle_;
  PrivilegedInstaller privileged_;
};

// Fails when there is no endpoint, an endpoint is not https, or the executable
// does not sit in an application bundle.
Result<Updater> build_updater(UpdaterSettings settings, PrivilegedInstaller privileged);

}  // namespace nilo::update
