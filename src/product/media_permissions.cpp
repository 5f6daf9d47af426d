/*
 * Decides requests for the microphone and camera from remembered answers, builds the text of the
 * question to the user, and keeps the answers in a JSON file. decide_permission() only reads the
 * answers: after AskUser, the caller has to store the reply with remember(), and save it with
 * save_media_answers() if it is to outlast the process.
 */
#include "product/media_permissions.h"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "nilo/build_settings.h"
#include "product/identity.h"
#include "shell/atomic_file.h"

namespace nilo::product {
namespace {

constexpr std::string_view kAllowed = "allow";
constexpr std::string_view kDenied = "deny";
constexpr std::string_view kNoun = "media-permissions";  // names the file in error texts

const char* device_key(Device d) { return d == Device::Microphone ? "microphone" : "camera"; }

}  // namespace

std::optional<bool> MediaAnswers::answer(std::string_view origin, Device device) const {
  auto it = answers_.find(origin);
  if (it == answers_.end()) return std::nullopt;
  auto d = it->second.find(device);
  if (d == it->second.end()) return std::nullopt;
  return d->second;
}

// Creates the missing map levels and overwrites an earlier answer, so the last one given wins.
void MediaAnswers::remember(const std::string& origin, Device device, bool allowed) {
  answers_[origin][device] = allowed;
}

MediaOrigins configured_media_origins() {
  util::Url site = site_url();
  auto preview = util::Url::parse(build::kPreviewSiteOrigin);
  // A preview origin that does not parse matches nothing: the site URL itself
  // stands in (the rule then names one origin twice).
  return {site, preview.ok() ? *preview : site};
}

std::vector<Device> requested_devices(const shell::PermissionRequest& ask) {
  std::vector<Device> out;
  if (ask.microphone) out.push_back(Device::Microphone);
  if (ask.camera) out.push_back(Device::Camera);
  return out;
}

MediaDecision decide_permission(const shell::PermissionRequest& ask, const MediaOrigins& origins,
                                const MediaAnswers& answers) {
  if (ask.kind != shell::PermissionRequest::Kind::UserMedia) return MediaDecision::Deny;
  const auto devices = requested_devices(ask);
  if (devices.empty()) return MediaDecision::Deny;
  auto page = util::Url::parse(ask.page_url);
  if (!page.ok()) return MediaDecision::Deny;
  if (!page->same_origin(origins.site) && !page->same_origin(origins.preview)) return MediaDecision::Deny;
  bool all_allowed = true;
  // A denial returns at once, while a missing answer only clears the flag, because a later device
  // may still be denied: microphone unanswered and camera denied gives Deny, not AskUser.
  for (Device d : devices) {
    auto remembered = answers.answer(page->origin(), d);
    // True only for a stored "no": an empty optional does not compare equal to false.
    if (remembered == false) return MediaDecision::Deny;
    if (!remembered) all_allowed = false;
  }
  return all_allowed ? MediaDecision::Allow : MediaDecision::AskUser;
}

PermissionPrompt permission_prompt(const util::Url& page, const std::vector<Device>& devices) {
  // An empty list would fall through to the microphone texts below; decide_permission() denies
  // such a request, so it never leads to AskUser.
  const bool mic = std::find(devices.begin(), devices.end(), Device::Microphone) != devices.end();
  const bool cam = std::find(devices.begin(), devices.end(), Device::Camera) != devices.end();
  std::string what = mic && cam ? "your microphone and camera" : cam ? "your camera" : "your microphone";
  std::string title = mic && cam ? "Microphone and Camera" : cam ? "Camera" : "Microphone";
  return {std::move(title), page.hostname() + " wants to use " + what + ".",
          std::string(kProductName) + " remembers your answer for this site. To be asked again, quit " +
              std::string(kProductName) + " and start it once with " + std::string(kForgetPermissionsSwitch) + "."};
}

std::filesystem::path media_permissions_path(const std::filesystem::path& data_dir) {
  return data_dir / kMediaPermissionsFileName;
}

MediaAnswers parse_media_answers(std::string_view text) {
  MediaAnswers out;
  // With exceptions off, a syntax error gives a discarded value, which is not an object, so the
  // check below covers it too.
  auto json = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (!json.is_object()) return out;
  for (const auto& [origin, entry] : json.items()) {
    if (!entry.is_object()) continue;
    for (Device d : {Device::Microphone, Device::Camera}) {
      auto it = entry.find(device_key(d));
      if (it == entry.end() || !it->is_string()) continue;
      const auto& value = it->get_ref<const std::string&>();
      // A string that is neither of the two words, such as "yes", passes both tests and leaves the
      // device unanswered.
      if (value == kAllowed) out.remember(origin, d, true);
      if (value == kDenied) out.remember(origin, d, false);
    }
  }
  return out;
}

std::string serialize_media_answers(const MediaAnswers& answers) {
  // Starts as an object so that no answers at all are written as "{}"; a default-constructed value
  // would be written as "null".
  nlohmann::json json = nlohmann::json::object();
  for (const auto& [origin, devices] : answers.answers_) {
    for (const auto& [device, allowed] : devices) {
      json[origin][device_key(device)] = std::string(allowed ? kAllowed : kDenied);
    }
  }
  return json.dump(2) + "\n";
}

MediaAnswers load_media_answers(const std::filesystem::path& path) {
  auto text = shell::read_whole_file(path);
  return text ? parse_media_answers(*text) : MediaAnswers{};
}

Status save_media_answers(const std::filesystem::path& path, const MediaAnswers& answers) {
  return shell::replace_file_atomically(path, serialize_media_answers(answers), kNoun);
}

Status forget_media_answers(const std::filesystem::path& path) {
  return shell::remove_file_durably(path, kNoun);
}

}  // namespace nilo::product
