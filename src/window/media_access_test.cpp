#include "window/media_access.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "product/identity.h"
#include "product/media_permissions.h"
#include "support/fake_shell.h"
#include "support/temp_dir.h"

namespace nilo::window {
namespace {

using shell::testing::FakeApp;
using shell::testing::FakeDialogs;
using test::TempDir;
using test::write_file;

shell::PermissionRequest microphone_of_the_site() {
  return {shell::PermissionRequest::Kind::UserMedia, true, false, product::site_url().href()};
}

// The user's answer to the prompt, as the page gets it: `answer` runs once
// the dialog's reply has reached the main thread.
std::optional<bool> ask_and_answer(FakeApp& app, FakeDialogs& dialogs, bool allow) {
  std::optional<bool> granted;
  media_permission_hook(app)(microphone_of_the_site(), [&](bool g) { granted = g; });
  EXPECT_TRUE(dialogs.answer(0, allow)) << "no prompt was shown";
  app.run_posted();
  return granted;
}

TEST(MediaAccess, TheAnswerIsKeptInTheFile) {
  TempDir dir;
  FakeApp app;
  app.data_dir_ = dir.path();
  auto* dialogs = app.add_service(std::make_unique<FakeDialogs>());
  testing::internal::CaptureStderr();
  EXPECT_EQ(ask_and_answer(app, *dialogs, true), true);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  const auto kept = product::load_media_answers(product::media_permissions_path(dir.path()));
  EXPECT_EQ(kept.answer(product::site_url().origin(), product::Device::Microphone), true);
}

// An answer that cannot be kept (here the data folder cannot be made: a file
// stands where it should be) still holds for the page, and one line says what
// was not saved and why.
TEST(MediaAccess, AnAnswerThatCannotBeSavedStillHoldsAndIsSaidOnce) {
  TempDir dir;
  write_file(dir.path() / "data", "not a folder");
  FakeApp app;
  app.data_dir_ = dir.path() / "data" / "app";
  auto* dialogs = app.add_service(std::make_unique<FakeDialogs>());
  testing::internal::CaptureStderr();
  EXPECT_EQ(ask_and_answer(app, *dialogs, true), true);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "[media-permissions] not saved: cannot create the media-permissions folder " +
                app.data_dir_.string() + ": Not a directory\n");
}

}  // namespace
}  // namespace nilo::window
