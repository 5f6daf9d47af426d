/*
 * Builds the hook that answers permission requests from one shared state: the configured origins
 * and the answers kept so far. decide_permission settles a request at once or leaves it to the
 * native prompt, whose reply is posted to the main thread, recorded and then passed to the page.
 * The state is touched only on that thread, so it needs no lock.
 */
#include "window/media_access.h"

#include <memory>

#include "product/identity.h"
#include "product/media_permissions.h"
#include "shell/atomic_file.h"

namespace nilo::window {
namespace {

// The answers of this run, read from the file at the first request.
struct MediaState {
  product::MediaOrigins origins = product::configured_media_origins();
  // Empty until the first request loads it. remember() dereferences it unchecked, which holds
  // because a prompt is reached only after that load.
  std::optional<product::MediaAnswers> answers;
  std::filesystem::path file;
};

void remember(MediaState& state, const std::string& origin, const std::vector<product::Device>& devices,
              bool allowed) {
  // One prompt covers all the requested devices, so each gets the same answer.
  for (auto d : devices) state.answers->remember(origin, d, allowed);
  // Unsaved (a full disk), the answer still holds for this run and the next
  // run asks again; one line says so.
  shell::report_unsaved(product::kMediaPermissionsLogTag, product::save_media_answers(state.file, *state.answers));
}

}  // namespace

std::function<void(const shell::PermissionRequest&, shell::PermissionAnswer)> media_permission_hook(shell::App& app) {
  // Shared, because a reply can arrive after the hook has returned and copies of the hook must see
  // the same answers.
  auto state = std::make_shared<MediaState>();
  return [&app, state](const shell::PermissionRequest& request, shell::PermissionAnswer answer) {
    if (!state->answers) {
      state->file = product::media_permissions_path(app.data_dir());
      state->answers = product::load_media_answers(state->file);
    }
    switch (product::decide_permission(request, state->origins, *state->answers)) {
      case product::MediaDecision::Deny:
        answer(false);
        return;
      case product::MediaDecision::Allow:
        answer(true);
        return;
      case product::MediaDecision::AskUser:
        break;
    }
    auto* dialogs = app.service<shell::MessageDialogs>();
    auto page = util::Url::parse(request.page_url);
    // With no way to ask, the request is refused but nothing is remembered, so a later one is
    // judged afresh.
    if (!dialogs || !page.ok()) {
      answer(false);
      return;
    }
    const auto devices = product::requested_devices(request);
    const auto prompt = product::permission_prompt(*page, devices);
    dialogs->ask_for_window(
        std::string(product::kMainWindowLabel), prompt.title, prompt.message, prompt.detail,
        shell::DialogButtons{std::string(product::kAllowButton), std::string(product::kDenyButton)},
        [main = app.main_thread(), state, origin = page->origin(), devices, answer](bool allowed) {
          main->post([state, origin, devices, answer, allowed](shell::App&) {
            remember(*state, origin, devices, allowed);
            answer(allowed);
          });
        });
  };
}

}  // namespace nilo::window
