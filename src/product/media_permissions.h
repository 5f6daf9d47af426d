// What a page may do beyond the page bridge: the web view's own permission
// requests (microphone and camera, location, clipboard reading, …).
//
// Only the microphone and the camera are ever granted, and only to pages of
// the site's origin or the preview origin, after the user said so: the first
// request of such an origin asks (a native dialog naming the site's host and
// what it wants, "Allow" / "Deny"), and the answer holds for that origin and
// device from then on, for the run and across runs (the media-permissions
// file). Every other request, and every request of another origin, is denied
// without asking.
//
// The decision is judged on the window's top-level page. A sub-frame of
// another origin never gets that far: the web view keeps the microphone and
// the camera to the top page's own origin unless that page delegates them to
// the frame (an iframe's `allow` attribute), which is the site's own choice.
//
// The media-permissions file, "<data_dir>/.media-permissions.json":
//   { "https://vozoza.com": { "microphone": "allow", "camera": "deny" } }
// A missing, unreadable or malformed file, or an entry or answer of the wrong
// kind, counts as not answered (the page's next request asks again).
//
// Pure functions and a value class; no global state, no locking: any thread,
// one at a time per object.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/shell.h"
#include "util/result.h"
#include "util/url.h"

namespace nilo::product {

inline constexpr std::string_view kMediaPermissionsFileName = ".media-permissions.json";
// The tag of the lines on standard error about the remembered answers.
inline constexpr std::string_view kMediaPermissionsLogTag = "media-permissions";

enum class Device { Microphone, Camera };

enum class MediaDecision { Deny, Allow, AskUser };

// The user's remembered answers, by origin ("https://host[:port]") and device.
class MediaAnswers {
 public:
  std::optional<bool> answer(std::string_view origin, Device device) const;
  void remember(const std::string& origin, Device device, bool allowed);
  bool empty() const { return answers_.empty(); }
  friend bool operator==(const MediaAnswers&, const MediaAnswers&) = default;

 private:
  friend std::string serialize_media_answers(const MediaAnswers&);
  std::map<std::string, std::map<Device, bool>, std::less<>> answers_;
};

// The origins whose pages may be asked about: the site's and the preview's.
struct MediaOrigins {
  util::Url site;
  util::Url preview;
};
// The site URL's and the preview site origin this build was configured with.
MediaOrigins configured_media_origins();

// The devices a request names, microphone first.
std::vector<Device> requested_devices(const shell::PermissionRequest& request);

// The decision table: anything but the microphone or camera, a page that is
// not of one of `origins` (same_origin), a page URL that does not parse, or a
// request that names no device: Deny. Otherwise each named device's
// remembered answer: any denied → Deny; all allowed → Allow; else AskUser.
MediaDecision decide_permission(const shell::PermissionRequest& request, const MediaOrigins& origins,
                                const MediaAnswers& answers);

// The dialog for AskUser: title and text naming the page's host and devices.
// `detail` says that the answer is remembered, and how to be asked again.
struct PermissionPrompt {
  std::string title;
  std::string message;
  std::string detail;
};
PermissionPrompt permission_prompt(const util::Url& page, const std::vector<Device>& devices);
inline constexpr std::string_view kAllowButton = "Allow";
inline constexpr std::string_view kDenyButton = "Deny";

// The command-line switch that forgets every remembered answer (the
// media-permissions file), so that each site's next request asks again.
inline constexpr std::string_view kForgetPermissionsSwitch = "--forget-permissions";
inline constexpr std::string_view kForgotPermissionsLine = "Forgot the remembered microphone and camera answers.";

std::filesystem::path media_permissions_path(const std::filesystem::path& data_dir);
MediaAnswers parse_media_answers(std::string_view text);
std::string serialize_media_answers(const MediaAnswers& answers);
MediaAnswers load_media_answers(const std::filesystem::path& path);
// Replaces the file atomically (errors name the "media-permissions" file).
Status save_media_answers(const std::filesystem::path& path, const MediaAnswers& answers);
// Removes the file; one already gone is success.
Status forget_media_answers(const std::filesystem::path& path);

}  // namespace nilo::product
