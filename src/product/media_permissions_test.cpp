/*
 * Covers the decision table, the prompt texts, the tolerant reader and the cycle of saving,
 * loading and forgetting. The two origins are fixed by origins(), so the expected decisions do not
 * depend on the build's settings. The file tests work in a TempDir and pass what they load back to
 * decide_permission(), which ties the state of the file to what a page's next request gets.
 */
#include "product/media_permissions.h"

#include <gtest/gtest.h>

#include "support/result_matchers.h"
#include "support/temp_dir.h"

namespace nilo::product {
namespace {

using test::IsOk;

using test::read_file;
using test::TempDir;
using test::write_file;

// The dereferences rely on both literals being valid URLs. One ends in "/" and the other does not,
// which makes no difference, as only their origins are compared.
MediaOrigins origins() {
  return {*util::Url::parse("https://vozoza.com/"), *util::Url::parse("https://preview.vozoza.com")};
}

TEST(MediaPermissions, DecisionTable) {
  MediaAnswers answers;
  // No answer is stored for the preview's microphone; the two AskUser rows below depend on that
  // gap.
  answers.remember("https://vozoza.com", Device::Microphone, true);
  answers.remember("https://vozoza.com", Device::Camera, false);
  answers.remember("https://preview.vozoza.com", Device::Camera, true);
  answers.remember("https://other.example", Device::Microphone, true);  // never consulted

  using K = shell::PermissionRequest::Kind;
  using A = MediaDecision;
  // The two flags of a request are the microphone and the camera, in that order. In the site's
  // "both" row the microphone passes and the camera then returns Deny. An empty page URL is denied
  // because it does not parse, while "about:blank" parses but shares no origin with the site or
  // the preview.
  struct Case {
    const char* name;
    shell::PermissionRequest ask;
    A expected;
  } cases[] = {
      {"site, microphone allowed before", {K::UserMedia, true, false, "https://vozoza.com/chat?x#y"}, A::Allow},
      {"site, camera denied before", {K::UserMedia, false, true, "https://vozoza.com/"}, A::Deny},
      {"site, both: one denied is a denial", {K::UserMedia, true, true, "https://vozoza.com/"}, A::Deny},
      {"preview, camera allowed before", {K::UserMedia, false, true, "https://preview.vozoza.com/a"}, A::Allow},
      {"preview, microphone never answered", {K::UserMedia, true, false, "https://preview.vozoza.com/"}, A::AskUser},
      {"preview, both: one unanswered asks", {K::UserMedia, true, true, "https://preview.vozoza.com/"}, A::AskUser},
      {"site with an explicit default port", {K::UserMedia, true, false, "https://vozoza.com:443/"}, A::Allow},
      {"site's host on another port", {K::UserMedia, true, false, "https://vozoza.com:8443/"}, A::Deny},
      {"site's host over http", {K::UserMedia, true, false, "http://vozoza.com/"}, A::Deny},
      {"sub-domain of the site", {K::UserMedia, true, false, "https://a.vozoza.com/"}, A::Deny},
      {"another origin, even one with a remembered answer", {K::UserMedia, true, false, "https://other.example/"},
       A::Deny},
      {"the embedded pages", {K::UserMedia, true, false, "nilo://localhost/offline.html"}, A::Deny},
      {"about:blank", {K::UserMedia, true, false, "about:blank"}, A::Deny},
      {"no page yet", {K::UserMedia, true, false, ""}, A::Deny},
      {"no device named", {K::UserMedia, false, false, "https://vozoza.com/"}, A::Deny},
      {"screen sharing", {K::DisplayCapture, false, false, "https://vozoza.com/"}, A::Deny},
      {"location", {K::Geolocation, false, false, "https://vozoza.com/"}, A::Deny},
      {"notifications", {K::Notifications, false, false, "https://vozoza.com/"}, A::Deny},
      {"clipboard read", {K::ClipboardRead, false, false, "https://vozoza.com/"}, A::Deny},
      {"anything else", {K::Other, true, true, "https://vozoza.com/"}, A::Deny},
  };
  for (const auto& c : cases) EXPECT_EQ(decide_permission(c.ask, origins(), answers), c.expected) << c.name;
}

TEST(MediaPermissions, PromptNamesTheHostAndTheDevices) {
  // The port and the path are there to show that they stay out of the message, which is built from
  // hostname() alone.
  auto page = *util::Url::parse("https://preview.vozoza.com:8443/chat");
  struct Case {
    std::vector<Device> devices;
    const char* title;
    const char* message;
  } cases[] = {
      {{Device::Microphone}, "Microphone", "preview.vozoza.com wants to use your microphone."},
      {{Device::Camera}, "Camera", "preview.vozoza.com wants to use your camera."},
      {{Device::Microphone, Device::Camera}, "Microphone and Camera",
       "preview.vozoza.com wants to use your microphone and camera."},
  };
  for (const auto& c : cases) {
    auto prompt = permission_prompt(page, c.devices);
    EXPECT_EQ(prompt.title, c.title);
    EXPECT_EQ(prompt.message, c.message);
    // The detail is made of constants only, so one text holds for each row.
    EXPECT_EQ(prompt.detail,
              "Nilo AI remembers your answer for this site. To be asked again, quit Nilo AI and start it once with "
              "--forget-permissions.");
  }
}

TEST(MediaPermissions, FileReadsForgivingly) {
  // In the "unknown answer" row, "yes" matches neither word and the camera's true is not a string,
  // so both stay unanswered. In the "truncated" row the microphone's answer is complete but still
  // lost, because a syntax error discards the whole document.
  struct Case {
    const char* name;
    const char* text;
    std::optional<bool> microphone;
    std::optional<bool> camera;
  } cases[] = {
      {"both answers", R"({"https://vozoza.com": {"microphone": "allow", "camera": "deny"}})", true, false},
      {"one answer", R"({"https://vozoza.com": {"camera": "allow"}})", std::nullopt, true},
      {"unknown answer", R"({"https://vozoza.com": {"microphone": "yes", "camera": true}})", std::nullopt,
       std::nullopt},
      {"entry not an object", R"({"https://vozoza.com": "allow"})", std::nullopt, std::nullopt},
      {"truncated", R"({"https://vozoza.com": {"microphone": "allow")", std::nullopt, std::nullopt},
      {"not an object", R"(["https://vozoza.com"])", std::nullopt, std::nullopt},
      {"empty", "", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    auto answers = parse_media_answers(c.text);
    EXPECT_EQ(answers.answer("https://vozoza.com", Device::Microphone), c.microphone) << c.name;
    EXPECT_EQ(answers.answer("https://vozoza.com", Device::Camera), c.camera) << c.name;
  }
}

TEST(MediaPermissions, AnswersSurviveASaveAndACorruptFileAsksAgain) {
  TempDir dir;
  // The test does not create the "data" folder, so the save below has to cope with a missing
  // parent.
  const auto path = media_permissions_path(dir.path() / "data");
  // Nothing has been saved yet: a missing file loads as an empty set of answers.
  EXPECT_TRUE(load_media_answers(path).empty());
  MediaAnswers answers;
  answers.remember("https://vozoza.com", Device::Microphone, true);
  answers.remember("https://preview.vozoza.com", Device::Camera, false);
  ASSERT_THAT(save_media_answers(path, answers), IsOk());
  EXPECT_EQ(load_media_answers(path), answers);
  write_file(path, read_file(path).substr(0, 20));
  EXPECT_TRUE(load_media_answers(path).empty());
  // The microphone was remembered as allowed, so an intact file would give Allow here.
  EXPECT_EQ(decide_permission({shell::PermissionRequest::Kind::UserMedia, true, false, "https://vozoza.com/"},
                              origins(), load_media_answers(path)),
            MediaDecision::AskUser);
}

TEST(MediaPermissions, ForgettingAsksAgainAndNeedsNoFile) {
  TempDir dir;
  const auto path = media_permissions_path(dir.path());
  MediaAnswers answers;
  // A stored denial makes the two outcomes differ: Deny while the file is still read, AskUser once
  // it is gone.
  answers.remember("https://vozoza.com", Device::Microphone, false);
  ASSERT_THAT(save_media_answers(path, answers), IsOk());
  ASSERT_THAT(forget_media_answers(path), IsOk());
  EXPECT_EQ(decide_permission({shell::PermissionRequest::Kind::UserMedia, true, false, "https://vozoza.com/"},
                              origins(), load_media_answers(path)),
            MediaDecision::AskUser);
  EXPECT_THAT(forget_media_answers(path), IsOk()) << "nothing remembered is no error";
  // Here the parent folder is missing as well, and that too has to count as success.
  EXPECT_THAT(forget_media_answers(dir.path() / "missing-folder" / "x.json"), IsOk());
}

}  // namespace
}  // namespace nilo::product
