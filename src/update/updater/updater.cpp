/*
 * Carries an update from a list of https endpoints to an installed bundle, in steps the caller
 * runs in order. build_updater checks the endpoints and finds the bundle once, so the later
 * methods can rely on both. check yields an Update, download_and_verify turns that into a package
 * file whose signature has been verified, and install puts the file's contents in place. The steps
 * leave the Updater unchanged: the Update and the PackageFile carry the state from one call to the
 * next.
 */
#include "update/updater/updater.h"

#include <unistd.h>

#include "update/updater/install.h"
#include "update/updater/manifest.h"
#include "update/updater/minisign.h"
#include "update/updater/updater_errors.h"
#include "update/updater/updater_http.h"
#include "util/semver.h"

namespace nilo::update {

// Describes the compiled binary, not the processor: an x86_64 build reports "x86_64" even when it
// runs translated on an arm machine. An unlisted architecture stops the build, so no wrong
// platform key can be formed at run time.
const char* build_arch() {
#if defined(__x86_64__) || defined(_M_X64)
  return "x86_64";
#elif defined(__i386__) || defined(_M_IX86)
  return "x86";
#elif defined(__aarch64__) || defined(_M_ARM64)
  return "aarch64";
#elif defined(__arm__) || defined(_M_ARM)
  return "arm";
#else
#error "unknown processor architecture"
#endif
}

Result<Updater> build_updater(UpdaterSettings settings, PrivilegedInstaller privileged) {
  if (settings.endpoints.empty()) return fail(std::string(errors::kNoEndpoints));
  std::vector<util::Url> endpoints;
  // One bad entry rejects the whole configuration, even when the other endpoints are usable.
  for (const auto& text : settings.endpoints) {
    auto url = util::Url::parse(text);
    if (!url) return fail(std::string(util::url_error_name(url.error())));
    if (url->scheme() != "https") return fail(std::string(errors::kInsecureEndpoint));
    endpoints.push_back(std::move(*url));
  }
  // Read the executable path here, before settings is moved into the Updater below.
  auto bundle = bundle_location_for(settings.executable_path);
  if (!bundle) return fail(std::string(errors::kNoBundleLocation));

  Updater u;
  u.settings_ = std::move(settings);
  u.endpoints_ = std::move(endpoints);
  u.bundle_ = std::move(*bundle);
  u.privileged_ = std::move(privileged);
  return u;
}

Result<std::optional<Update>> Updater::check() const {
  auto current = util::Version::parse(settings_.current_version);
  if (!current) return Unexpected{current.error()};

  // Keeps the latest failure of an endpoint that was skipped. It is reported only if no later
  // endpoint supplies a manifest.
  std::optional<Error> remembered;
  std::optional<Manifest> manifest;
  for (const auto& endpoint : endpoints_) {
    const std::string text = expand_placeholders(
        endpoint.href(), {settings_.current_version, settings_.target, settings_.arch, settings_.bundle_type});
    // Parsed again because the filled-in placeholders can make a valid endpoint invalid. The
    // request itself is still held to https by http_get.
    auto url = util::Url::parse(text);
    if (!url) {
      remembered = Error{std::string(util::url_error_name(url.error()))};
      continue;
    }
    auto reply = http_get({url->href(), "application/json", updater_user_agent(), settings_.headers,
                           transfer_limits().manifest_max, "manifest"});
    if (!reply) {
      remembered = reply.error();
      continue;
    }
    if (reply->status < 200 || reply->status > 299) continue;  // try the next endpoint, nothing to remember
    // 204 is the server's answer that there is nothing newer, so it ends the check without asking
    // the remaining endpoints.
    if (reply->status == 204) return std::optional<Update>{};
    auto body = std::string_view(reinterpret_cast<const char*>(reply->body.data()), reply->body.size());
    auto doc = parse_json(body);
    // A body that is not JSON ends the check at once, while JSON that is not a usable manifest
    // moves on to the next endpoint.
    if (!doc) return Unexpected{doc.error()};
    auto read = read_manifest(*doc);
    if (!read) {
      remembered = read.error();
      continue;
    }
    manifest = std::move(*read);
    break;
  }
  if (!manifest) {
    if (remembered) return Unexpected{*remembered};
    return fail(std::string(errors::kNoValidRelease));
  }

  // Equal counts as no update, and so does older: with 1.4.0 running, a manifest for 1.4.0 or
  // 1.3.9 yields nullopt, and only something like 1.4.1 goes on.
  if (util::compare(manifest->version, *current) <= 0) return std::optional<Update>{};

  auto entry = pick_release(*manifest, platform_keys(settings_.target, settings_.arch, settings_.bundle_type));
  if (!entry) return Unexpected{entry.error()};
  Update update;
  update.version = manifest->version.to_string();
  update.current_version = settings_.current_version;
  update.notes = manifest->notes;
  update.pub_date = manifest->pub_date;
  update.download_url = std::move(entry->url);
  update.signature = std::move(entry->signature);
  return std::optional<Update>{std::move(update)};
}

namespace {

// A folder of this user's in the system's temporary folder.
std::filesystem::path default_download_folder() {
  // The error_code overload reports a missing temporary folder without throwing, which lets the
  // fallback below apply.
  std::error_code ec;
  std::filesystem::path tmp = std::filesystem::temp_directory_path(ec);
  if (ec) tmp = "/tmp";
  // The user id keeps users who share one temporary folder apart: user 501 gets
  // "nilo-updates-501".
  return tmp / ("nilo-updates-" + std::to_string(::geteuid()));
}

}  // namespace

Result<PackageFile> Updater::download_and_verify(const Update& update, const ChunkCallback& on_chunk,
                                                 const FinishCallback& on_finish) const {
  auto file = PackageFile::create(settings_.download_folder.empty() ? default_download_folder()
                                                                    : settings_.download_folder);
  if (!file) return file;
  HttpRequest request{update.download_url.href(), "application/octet-stream", updater_user_agent(),
                      settings_.headers, transfer_limits().package_max, "package"};
  // Capturing file by reference works because http_get is synchronous and the sink is not called
  // after it returns.
  request.sink = [&file](std::span<const std::uint8_t> chunk) { return file->append(chunk); };
  auto reply = http_get(request, on_chunk);
  if (!reply) return Unexpected{reply.error()};
  if (reply->status < 200 || reply->status > 299) {
    return fail(std::string(errors::kDownloadStatus) + status_text(reply->status, reply->reason));
  }
  // Marks the end of the transfer, not of the checks: verification can still fail after this call.
  if (on_finish) on_finish();
  if (auto st = verify_package(settings_.pubkey_b64, update.signature, *file, update.version); !st) {
    return Unexpected{st.error()};
  }
  return file;
}

Status Updater::install(const Update& update, const PackageFile& package) const {
  // Three outcomes: an error is final, true means the bundle was replaced, and false hands the
  // work to the privileged installer.
  auto installed = install_bundle_directly(bundle_, package);
  if (!installed) return Unexpected{installed.error()};
  if (*installed) return {};
  if (!privileged_) return fail(std::string(errors::kPrivilegedMoveFailed));
  return privileged_({settings_.executable_path, bundle_, update.version, update.signature, package});
}

}  // namespace nilo::update
