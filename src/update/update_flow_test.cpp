/*
 * Drives the update flow against fakes and checks what it leaves behind: the log lines, the
 * dialogs and the service state. The fixture's environment() supplies callbacks for building the
 * updater, testing write access, logging and sleeping; they read and fill fixture members, so a
 * test sets those members, runs a check and compares. The test answers dialogs itself, and work
 * posted to the main thread waits until run_posted(). Tests with threads meet them at a held check
 * or a counted sleep. The last three destroy the App first and then wake or call what remains.
 */
#include "update/update_flow.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <condition_variable>
#include <set>
#include <thread>

#include "support/fake_shell.h"
#include "support/package_file.h"

namespace nilo::update {
namespace {
namespace fs = std::filesystem;
using shell::testing::FakeApp;
using shell::testing::FakeDialogs;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

constexpr char kEndpoint[] = "https://download.vozoza.com/mac/latest.json";
constexpr char kBundle[] = "/opt/Nilo AI.app";
// Must agree with kEndpoint and with the version set in environment(): the flow logs both in this
// one line before it builds the updater.
const std::string kCheckingLine = "[updater] checking https://download.vozoza.com/mac/latest.json (running 0.2.0)";
const std::string kAppAtTrue = "[updater] app at /opt/Nilo AI.app \u2014 replaceable without admin: true";
const std::string kAppAtFalse = "[updater] app at /opt/Nilo AI.app \u2014 replaceable without admin: false";
const std::string kFailureMessage =
    "Check your internet connection and try again, or download the newest version from vozoza.com/download.";
const std::string kAdminMessage =
    "Nilo AI 0.3.0 is ready. To install it, macOS will ask for an administrator name and password.\n\n"
    "This only replaces the Nilo AI app. Nothing else on your Mac is changed.";
const std::string kRestartMessage = "Nilo AI 0.3.0 is ready. Restart Nilo AI now to start using it?";

// The expected messages above and the log lines below spell out 0.3.0, so a new version here has
// to be changed there too.
Update update_030() {
  Update u;
  u.version = "0.3.0";
  u.current_version = "0.2.0";
  u.download_url = *util::Url::parse("https://download.vozoza.com/nilo-0.3.0.tar.gz");
  u.signature = "c2ln";
  return u;
}

// The updater component as the flow sees it; every operation is counted, and
// check() can be held until the test lets it go.
struct FakeUpdater final : UpdaterOps {
  // A result without an error but with an empty optional means "up to date"; an error means that
  // the check itself failed.
  Result<std::optional<Update>> check_result = std::optional<Update>{};
  Result<std::vector<std::uint8_t>> download_result = std::vector<std::uint8_t>{1, 2, 3};
  Status install_result;
  std::atomic<int> checks{0}, downloads{0}, installs{0};

  std::mutex mu;
  std::condition_variable cv;
  // Both flags are guarded by mu. in_check is never set back, so it tells a waiting test that a
  // first check has arrived, not that one is still inside.
  bool hold_check = false, in_check = false;

  Result<std::optional<Update>> check() override {
    std::unique_lock lock(mu);
    ++checks;
    in_check = true;
    cv.notify_all();
    // The wait gives up mu while it blocks, so the test can lock it to clear hold_check. With
    // hold_check false, as by default, it returns at once.
    cv.wait(lock, [&] { return !hold_check; });
    return check_result;
  }
  Result<PackageFile> download_and_verify(const Update&) override {
    ++downloads;
    // A failed download hands its error on unchanged, which lets the tests expect the same text in
    // the log.
    if (!download_result) return Unexpected{download_result.error()};
    return test::package_file(*download_result);
  }
  Status install(const Update&, const PackageFile& package) override {
    ++installs;
    EXPECT_EQ(package.size(), 3u);  // the downloaded package, kept until the install
    return install_result;
  }
  fs::path bundle_location() const override { return kBundle; }
};

class UpdateFlowTest : public ::testing::Test {
 protected:
  // The App takes ownership of both services; the raw pointers kept here are valid only until
  // owned_app is reset.
  void SetUp() override {
    dialogs = app.add_service(std::make_unique<FakeDialogs>());
    service = app.add_service(std::make_unique<UpdaterService>(environment()));
  }

  // The callbacks capture the fixture and read updater, build_error and writable when called, not
  // when created. A test can therefore change these after SetUp and still affect the next check.
  FlowEnvironment environment() {
    FlowEnvironment env;
    env.update_host = "download.vozoza.com";
    env.site_host = "vozoza.com";
    env.production_host = "vozoza.com";
    env.version = "0.2.0";
    env.build = [this](const std::string& endpoint, const fs::path& exe,
                       const fs::path&) -> Result<std::shared_ptr<UpdaterOps>> {
      std::lock_guard lock(mu);
      // Recorded before the error is returned, so builds also counts attempts that fail. An empty
      // list shows that a check ended before it reached the updater.
      builds.push_back(endpoint + " for " + exe.string());
      if (build_error) return fail(*build_error);
      // Shares the fixture's own fake, so its counters show what the flow did with it.
      return std::shared_ptr<UpdaterOps>(updater);
    };
    env.may_write = [this](const fs::path& p) {
      std::lock_guard lock(mu);
      write_tests.push_back(p.string());
      // Paths are compared as exact strings. The set starts empty, which sends a found update to
      // the administrator prompt unless the test calls make_writable().
      return writable.count(p.string()) > 0;
    };
    env.log = [this](std::string_view line) {
      std::lock_guard lock(mu);
      lines.emplace_back(line);
    };
    // The automatic thread's sleep: recorded, then held until the test
    // releases it. The sleeper outlives the test: the thread is never joined.
    env.sleep = [this, sleeper = sleeper](std::chrono::seconds s) {
      // Logged before the sleep is counted: once a test sees sleep n, the line for it is already
      // in the log.
      env_log("(sleep " + std::to_string(s.count()) + ")");
      std::unique_lock lock(sleeper->mu);
      const int mine = ++sleeper->sleeps;
      sleeper->cv.notify_all();
      // Each sleep waits for its own number. The second one has mine == 2 and returns when
      // released reaches 2, so a release that comes before the sleep is not lost.
      sleeper->cv.wait(lock, [&] { return sleeper->released >= mine; });
    };
    return env;
  }
  // Takes mu, which is not recursive, so a caller must not hold it already.
  void env_log(std::string line) {
    std::lock_guard lock(mu);
    lines.push_back(std::move(line));
  }

  // sleeps counts those begun, released those allowed to end. Both only grow, and mu guards them.
  struct Sleeper {
    std::mutex mu;
    std::condition_variable cv;
    int sleeps = 0, released = 0;
  };
  // Waits without running posted work, so it also serves after the App is gone. A failed ASSERT
  // here leaves this helper only; the calling test goes on.
  void wait_for_sleeps(int n) {
    std::unique_lock lock(sleeper->mu);
    ASSERT_TRUE(sleeper->cv.wait_for(lock, std::chrono::seconds(30), [&] { return sleeper->sleeps >= n; }));
  }
  // The automatic thread hands each check to the main thread: the test is the
  // main thread, so it runs what was posted until the thread sleeps again.
  void run_main_until_sleeps(int n) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    for (;;) {
      // Runs before the sleeper's lock is taken, so posted work never executes while the automatic
      // thread is kept from recording its sleep. After a reset, app would refer to a destroyed
      // object, hence the test of owned_app.
      if (owned_app) app.run_posted();
      std::unique_lock lock(sleeper->mu);
      if (sleeper->sleeps >= n) return;
      ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "no sleep " << n;
      // Posting work does not signal this condition variable, so the wait is cut into 20 ms slices
      // and the loop comes back to run whatever has arrived.
      sleeper->cv.wait_for(lock, std::chrono::milliseconds(20), [&] { return sleeper->sleeps >= n; });
    }
  }
  // Lets exactly one more sleep end; waking the thread twice takes two calls.
  void release_sleep() {
    std::lock_guard lock(sleeper->mu);
    ++sleeper->released;
    sleeper->cv.notify_all();
  }

  // Returns a copy made under the lock, so a test can compare it while another thread still
  // writes.
  std::vector<std::string> log() {
    std::lock_guard lock(mu);
    return lines;
  }
  // Both paths are needed for an install without an administrator: the folder that holds the
  // bundle and the bundle itself.
  void make_writable() { writable = {"/opt", kBundle}; }

  // On the heap, so that a test can end the App while threads live on.
  std::unique_ptr<FakeApp> owned_app = std::make_unique<FakeApp>();
  // Bound to the object in owned_app, which must therefore be declared first. It dangles after
  // owned_app.reset().
  FakeApp& app = *owned_app;
  FakeDialogs* dialogs = nullptr;
  UpdaterService* service = nullptr;
  // The fixture keeps its own share, so the counters can still be read after the App and its
  // service are destroyed.
  std::shared_ptr<FakeUpdater> updater = std::make_shared<FakeUpdater>();
  std::optional<std::string> build_error;
  std::set<std::string> writable;

  // Shared with the sleep callback, which holds its own reference for a thread still parked when
  // the fixture goes.
  std::shared_ptr<Sleeper> sleeper = std::make_shared<Sleeper>();
  // The callbacks hold this while they touch the vectors below, since checks may run on several
  // threads.
  std::mutex mu;
  std::vector<std::string> lines, builds, write_tests;
};

// The channel depends on an exact match with the production host. "vozoza.com." with its trailing
// dot is a different string, so it gets the preview path, as does an empty host.
TEST(UpdateEndpoint, ChannelFromTheSiteHost) {
  struct Case {
    std::string site_host, expected;
  };
  const Case cases[] = {
      {"vozoza.com", "https://download.vozoza.com/mac/latest.json"},
      {"preview.vozoza.com", "https://download.vozoza.com/preview/mac/latest.json"},
      {"vozoza.com.", "https://download.vozoza.com/preview/mac/latest.json"},
      {"", "https://download.vozoza.com/preview/mac/latest.json"},  // a site URL without host
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.site_host);
    EXPECT_EQ(update_endpoint("download.vozoza.com", c.site_host, "vozoza.com"), c.expected);
  }
  // The update host is used as given, port included; equal site and production hosts select the
  // path without /preview.
  EXPECT_EQ(update_endpoint("localhost:47444", "localhost", "localhost"), "https://localhost:47444/mac/latest.json");
}

// The order is part of the contract: the parent is tested first, and when it fails the bundle is
// not tested at all. In the third case the bundle is writable, yet only "/opt" appears in tested.
TEST(Writability, ParentFolderThenBundleBothNeeded) {
  struct Case {
    std::set<std::string> writable;
    bool replaceable;
    std::vector<std::string> tested;
  };
  const Case cases[] = {
      {{"/opt", "/opt/Nilo AI.app"}, true, {"/opt", "/opt/Nilo AI.app"}},
      {{"/opt"}, false, {"/opt", "/opt/Nilo AI.app"}},
      {{"/opt/Nilo AI.app"}, false, {"/opt"}},
      {{}, false, {"/opt"}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> tested;
    bool got = replaceable_without_admin(kBundle, [&](const fs::path& p) {
      tested.push_back(p.string());
      return c.writable.count(p.string()) > 0;
    });
    EXPECT_EQ(got, c.replaceable);
    EXPECT_EQ(tested, c.tested);
  }
  // The explicit length 8 keeps the NUL and the "b" after it in the path. System calls stop at the
  // NUL and would look at "/tmp/a" instead, so such a path has to be refused.
  EXPECT_FALSE(may_write_path(fs::path(std::string("/tmp/a\0b", 8))));
  EXPECT_FALSE(may_write_path(""));
  EXPECT_FALSE(may_write_path("/nonexistent/folder"));
}

// One check from start to end, per outcome and mode: the lines in order, the
// dialog and the state afterwards.
TEST_F(UpdateFlowTest, OutcomesOfOneCheck) {
  // buttons stays empty for a plain message; otherwise the pair holds the confirming label first
  // and the cancelling one second.
  struct Dialog {
    std::string title, message;
    std::optional<std::pair<std::string, std::string>> buttons;
  };
  // The first half sets up the fakes, the second half, from lines on, is what must be seen.
  // slot_after is the version the service remembers as installed and waiting for a restart.
  struct Case {
    std::string name;
    CheckMode mode;
    std::optional<std::string> build_error;
    Result<std::optional<Update>> check;
    Result<std::vector<std::uint8_t>> download;
    bool writable;
    Status install;
    std::vector<std::string> lines;
    std::optional<Dialog> dialog;
    bool running_after;
    std::optional<std::string> slot_after;
  };
  const std::optional<Update> none;
  const std::optional<Update> newer = update_030();
  const std::vector<std::uint8_t> bytes{1, 2, 3};
  const Dialog failure{"Couldn't update Nilo AI", kFailureMessage, std::nullopt};
  const Dialog restart{"Update ready", kRestartMessage, std::pair{"Restart Now", "Later"}};
  const std::string found = "[updater] found 0.3.0; downloading";
  const std::string verified = "[updater] downloaded and verified 0.3.0";
  const std::string installed = "[updater] installed 0.3.0 (applies after restart)";
  // Errors are logged in both modes, but only a manual check shows the failure dialog, and its
  // text is the same whatever went wrong. Prompts about a found update appear in automatic mode
  // too. The administrator case alone ends with the check still running, because its prompt has
  // not been answered.
  const Case cases[] = {
      {"up to date, automatic", CheckMode::Automatic, {}, none, bytes, true, {},
       {kCheckingLine, "[updater] up to date"}, std::nullopt, false, std::nullopt},
      {"up to date, manual", CheckMode::Manual, {}, none, bytes, true, {},
       {kCheckingLine, "[updater] up to date"},
       Dialog{"You're up to date", "Nilo AI 0.2.0 is the newest version.", std::nullopt}, false, std::nullopt},
      {"build fails, manual", CheckMode::Manual, "Failed to determine updater package extract path.", none, bytes,
       true, {}, {kCheckingLine, "[updater] error: Failed to determine updater package extract path."}, failure,
       false, std::nullopt},
      {"check fails, automatic", CheckMode::Automatic, {}, fail("Couldn't connect to server"), bytes, true, {},
       {kCheckingLine, "[updater] error: Couldn't connect to server"}, std::nullopt, false, std::nullopt},
      {"check fails, manual", CheckMode::Manual, {}, fail("Couldn't connect to server"), bytes, true, {},
       {kCheckingLine, "[updater] error: Couldn't connect to server"}, failure, false, std::nullopt},
      {"bad signature, manual", CheckMode::Manual, {}, newer, fail("The signature verification failed"), true, {},
       {kCheckingLine, found, "[updater] error: The signature verification failed"}, failure, false, std::nullopt},
      {"bad signature, automatic", CheckMode::Automatic, {}, newer, fail("The signature verification failed"), true,
       {}, {kCheckingLine, found, "[updater] error: The signature verification failed"}, std::nullopt, false,
       std::nullopt},
      {"direct install, automatic", CheckMode::Automatic, {}, newer, bytes, true, {},
       {kCheckingLine, found, verified, kAppAtTrue, installed}, restart, false, "0.3.0"},
      {"direct install fails, manual", CheckMode::Manual, {}, newer, bytes, true, fail("No space left on device"),
       {kCheckingLine, found, verified, kAppAtTrue, "[updater] error: No space left on device"}, failure, false,
       std::nullopt},
      {"needs an administrator, automatic", CheckMode::Automatic, {}, newer, bytes, false, {},
       {kCheckingLine, found, verified, kAppAtFalse,
        "[updater] 0.3.0 needs an administrator to replace the app; asking first"},
       Dialog{"Update ready", kAdminMessage, std::pair{"Install Update", "Later"}}, true, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new App and service for each case: the flags live in the service, and the last case leaves
    // check_running set.
    FakeApp case_app;
    auto* case_dialogs = case_app.add_service(std::make_unique<FakeDialogs>());
    auto* case_service = case_app.add_service(std::make_unique<UpdaterService>(environment()));
    // The log belongs to the fixture and would otherwise carry over from the case before.
    lines.clear();
    build_error = c.build_error;
    // Replaced after the service was created, which works because the build callback looks up the
    // member at each call.
    updater = std::make_shared<FakeUpdater>();
    updater->check_result = c.check;
    updater->download_result = c.download;
    updater->install_result = c.install;
    writable.clear();
    if (c.writable) make_writable();

    run_update_check(case_app, c.mode);

    EXPECT_EQ(log(), c.lines);
    auto shown = case_dialogs->shown();
    // Has to be fatal: the lines below index shown[0].
    ASSERT_EQ(shown.size(), c.dialog ? 1u : 0u);
    if (c.dialog) {
      EXPECT_EQ(shown[0].title, c.dialog->title);
      EXPECT_EQ(shown[0].message, c.dialog->message);
      EXPECT_EQ(shown[0].kind, shell::MessageKind::Info);
      ASSERT_EQ(shown[0].buttons.has_value(), c.dialog->buttons.has_value());
      if (c.dialog->buttons) {
        EXPECT_EQ(shown[0].buttons->confirm, c.dialog->buttons->first);
        EXPECT_EQ(shown[0].buttons->cancel, c.dialog->buttons->second);
      }
    }
    EXPECT_EQ(case_service->state().check_running.load(), c.running_after);
    EXPECT_EQ(case_service->state().installed(), c.slot_after);
    // Neither an open prompt nor a failed direct install counts as declined; compare
    // ConsentedInstallThatFails.
    EXPECT_FALSE(case_service->state().declined.load());
  }
}

// The path lies outside /opt, so the test would notice a fixed bundle location passed in place of
// the App's own executable path.
TEST_F(UpdateFlowTest, BuildsForTheEndpointAndTheRunningExecutable) {
  app.executable_path_ = "/home/u/Apps/Nilo AI.app/Contents/MacOS/nilo-ai";
  run_update_check(app, CheckMode::Automatic);
  EXPECT_THAT(builds, ElementsAre(std::string(kEndpoint) + " for /home/u/Apps/Nilo AI.app/Contents/MacOS/nilo-ai"));
}

// A folder named bin directly above the executable makes it a package, wherever that folder lies,
// while /opt/nilo-ai is Elsewhere. "/usr/bin/" ends in a slash and so names no executable.
TEST(InstallKind, BundlePackageOrElsewhere) {
  struct Case {
    const char* executable;
    InstallKind kind;
  } cases[] = {
      {"/opt/Nilo AI.app/Contents/MacOS/nilo-ai", InstallKind::Bundle},
      {"/home/u/Apps/Nilo AI.app/Contents/MacOS/nilo-ai", InstallKind::Bundle},
      {"/usr/bin/nilo-ai", InstallKind::Package},
      {"/usr/local/bin/nilo-ai", InstallKind::Package},
      {"/home/u/.local/bin/nilo-ai", InstallKind::Package},
      {"/bin/nilo-ai", InstallKind::Package},
      {"/home/u/src/nilo/build/default/src/app/nilo-ai", InstallKind::Elsewhere},
      {"/opt/nilo-ai", InstallKind::Elsewhere},
      {"nilo-ai", InstallKind::Elsewhere},
      {"/usr/bin/", InstallKind::Elsewhere},
      {"", InstallKind::Elsewhere},
  };
  for (const auto& c : cases) EXPECT_EQ(install_kind(c.executable), c.kind) << c.executable;
}

// An installed package: no request, no line, no error; the manual check says
// where updates come from.
TEST_F(UpdateFlowTest, APackageInstallIsUpdatedByTheSystem) {
  app.executable_path_ = "/usr/bin/nilo-ai";
  run_update_check(app, CheckMode::Automatic);
  EXPECT_TRUE(builds.empty());
  // The streamed part is evaluated only if the expectation fails, so front() is not called on an
  // empty log.
  EXPECT_TRUE(log().empty()) << log().front();
  EXPECT_TRUE(dialogs->shown().empty());

  run_update_check(app, CheckMode::Manual);
  EXPECT_TRUE(builds.empty());
  EXPECT_TRUE(log().empty());
  auto shown = dialogs->shown();
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].title, "Updates come with your system");
  EXPECT_EQ(shown[0].message,
            "Nilo AI 0.2.0 was installed as a system package. Its updates come with the system's package updates.");
  EXPECT_FALSE(shown[0].buttons.has_value());
  // The early way out must leave the flag clear, or later checks would end at once.
  EXPECT_FALSE(service->state().check_running.load());
}

// Nothing is writable here, so the update found leads to the administrator prompt and the package
// is kept until the answer.
TEST_F(UpdateFlowTest, LaterOnTheAdministratorPromptStopsAutomaticChecksOnly) {
  updater->check_result = std::optional<Update>{update_030()};
  run_update_check(app, CheckMode::Automatic);
  ASSERT_EQ(dialogs->shown().size(), 1u);
  // While the prompt is open, every other check ends at once.
  run_update_check(app, CheckMode::Manual);
  EXPECT_EQ(updater->checks.load(), 1);

  // Later ends the pending check: it clears check_running and sets declined, without an install.
  ASSERT_TRUE(dialogs->answer(0, false));
  EXPECT_TRUE(service->state().declined.load());
  EXPECT_FALSE(service->state().check_running.load());
  EXPECT_EQ(updater->installs.load(), 0);

  run_update_check(app, CheckMode::Automatic);
  EXPECT_EQ(builds.size(), 1u) << "an automatic check after Later makes no request";

  // A manual check passes over declined, asks the updater again and shows the same prompt as a
  // second dialog.
  run_update_check(app, CheckMode::Manual);
  EXPECT_EQ(updater->checks.load(), 2);
  auto shown = dialogs->shown();
  ASSERT_EQ(shown.size(), 2u);
  EXPECT_EQ(shown[1].message, kAdminMessage);
  EXPECT_EQ(shown[1].buttons->confirm, "Install Update");
}

TEST_F(UpdateFlowTest, ConsentedInstallThatFails) {
  updater->check_result = std::optional<Update>{update_030()};
  updater->install_result = fail("Failed to move the new app into place");
  run_update_check(app, CheckMode::Manual);
  // Drops the lines up to the prompt, so that the log below holds only what the install adds.
  lines.clear();
  ASSERT_TRUE(dialogs->answer(0, true));
  EXPECT_EQ(updater->installs.load(), 0) << "the install starts from the main thread";
  app.run_posted();

  EXPECT_EQ(updater->installs.load(), 1);
  EXPECT_THAT(log(), ElementsAre("[updater] not installed: Failed to move the new app into place"));
  auto shown = dialogs->shown();
  ASSERT_EQ(shown.size(), 2u);
  EXPECT_EQ(shown[1].title, "Update not installed");
  EXPECT_EQ(shown[1].message, "You can try again from Nilo AI \u2192 Check for Updates\u2026");
  EXPECT_FALSE(shown[1].buttons);
  // A failed install sets declined although the user agreed, so automatic checks stop asking as
  // they do after Later; a manual check remains possible, as the message says.
  EXPECT_TRUE(service->state().declined.load());
  EXPECT_FALSE(service->state().check_running.load());
  EXPECT_EQ(service->state().installed(), std::nullopt);
}

TEST_F(UpdateFlowTest, ConsentedInstallThenLaterOnTheRestartPrompt) {
  updater->check_result = std::optional<Update>{update_030()};
  run_update_check(app, CheckMode::Automatic);
  lines.clear();
  ASSERT_TRUE(dialogs->answer(0, true));
  app.run_posted();
  EXPECT_THAT(log(), ElementsAre("[updater] installed 0.3.0 (applies after restart)"));
  // The version is remembered as soon as the install succeeds, before any restart; later checks
  // look at it first.
  EXPECT_EQ(service->state().installed(), "0.3.0");
  EXPECT_FALSE(service->state().check_running.load());
  EXPECT_FALSE(service->state().declined.load());

  auto shown = dialogs->shown();
  ASSERT_EQ(shown.size(), 2u);
  EXPECT_EQ(shown[1].message, kRestartMessage);
  ASSERT_TRUE(dialogs->answer(1, false));
  EXPECT_FALSE(app.restarted);

  // Every later check ends at its first step: no request, no line; a manual
  // one shows the restart prompt again.
  run_update_check(app, CheckMode::Automatic);
  run_update_check(app, CheckMode::Manual);
  // Still the one build of the first check, although two more checks have run since.
  EXPECT_EQ(builds.size(), 1u);
  EXPECT_EQ(log().size(), 1u);
  shown = dialogs->shown();
  // The administrator prompt, the first restart prompt and the one repeated for the manual check.
  ASSERT_EQ(shown.size(), 3u);
  EXPECT_EQ(shown[2].title, "Update ready");
  EXPECT_EQ(shown[2].message, kRestartMessage);
  EXPECT_FALSE(service->state().check_running.load());

  ASSERT_TRUE(dialogs->answer(2, true));
  EXPECT_FALSE(app.restarted) << "the restart is asked for on the main thread";
  app.run_posted();
  EXPECT_TRUE(app.restarted);
}

TEST_F(UpdateFlowTest, OverlappingChecksRunOnce) {
  // Set before the thread starts, so the first check cannot slip through before the others are
  // tried.
  updater->hold_check = true;
  std::thread first([&] { run_update_check(app, CheckMode::Manual); });
  {
    std::unique_lock lock(updater->mu);
    ASSERT_TRUE(updater->cv.wait_for(lock, std::chrono::seconds(10), [&] { return updater->in_check; }));
  }
  // Both calls must return while the first check is held. If they waited for it, the test would
  // hang, since this same thread clears hold_check further down.
  run_update_check(app, CheckMode::Manual);
  run_update_check(app, CheckMode::Automatic);
  {
    std::lock_guard lock(updater->mu);
    updater->hold_check = false;
    updater->cv.notify_all();
  }
  // The first check writes its last line and shows its dialog after it is let go, so the results
  // are read only after the join.
  first.join();
  EXPECT_EQ(updater->checks.load(), 1);
  EXPECT_THAT(log(), ElementsAre(kCheckingLine, "[updater] up to date"));
  EXPECT_EQ(dialogs->shown().size(), 1u);  // the first check's "You're up to date"
  EXPECT_FALSE(service->state().check_running.load());
}

// Unlike the test above, no thread is known to be first: all eight compete for the flag, and
// exactly one may reach the updater.
TEST_F(UpdateFlowTest, ManyChecksStartedTogetherOneProceeds) {
  updater->hold_check = true;
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) threads.emplace_back([&] { run_update_check(app, CheckMode::Manual); });
  {
    std::unique_lock lock(updater->mu);
    ASSERT_TRUE(updater->cv.wait_for(lock, std::chrono::seconds(10), [&] { return updater->in_check; }));
  }
  // A thread that started only after the winner had finished would find the flag clear and rightly
  // run a second check, which would break the counts below.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));  // give the others time to lose the race
  {
    std::lock_guard lock(updater->mu);
    updater->hold_check = false;
    updater->cv.notify_all();
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(updater->checks.load(), 1);
  EXPECT_EQ(builds.size(), 1u);
}

// No join and no run_posted() comes before the expectations: the log and the dialog must be
// complete when the call returns.
TEST_F(UpdateFlowTest, ManualCheckRunsToItsEndOnTheCallingThread) {
  run_manual_check(app);
  EXPECT_THAT(log(), ElementsAre(kCheckingLine, "[updater] up to date"));
  ASSERT_EQ(dialogs->shown().size(), 1u);
  EXPECT_EQ(dialogs->shown()[0].title, "You're up to date");
}

// The automatic thread: a check at once, then 21600 s after the end of each
// check; after Later on the administrator prompt its checks make no request.
TEST_F(UpdateFlowTest, AutomaticThreadPeriodAndDeclinedFlag) {
  start_automatic_check(app);
  run_main_until_sleeps(1);
  // The sleep comes last, so the period of 21600 s, six hours, runs from the end of a check and
  // not from its start.
  EXPECT_THAT(log(), ElementsAre(kCheckingLine, "[updater] up to date", "(sleep 21600)"));
  EXPECT_TRUE(dialogs->shown().empty());

  // Changed while the thread is parked in its first sleep, so the second check is the one that
  // finds the update.
  updater->check_result = std::optional<Update>{update_030()};
  release_sleep();
  run_main_until_sleeps(2);
  auto shown = dialogs->shown();
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].message, kAdminMessage);
  // The thread does not wait for the answer.
  EXPECT_EQ(log().back(), "(sleep 21600)");

  ASSERT_TRUE(dialogs->answer(0, false));
  lines.clear();
  release_sleep();
  run_main_until_sleeps(3);
  release_sleep();
  run_main_until_sleeps(4);
  // Two more rounds leave nothing but their sleeps: a declined thread keeps its rhythm without a
  // checking line.
  EXPECT_THAT(log(), ElementsAre("(sleep 21600)", "(sleep 21600)"));
  // One check that was up to date and one that found 0.3.0.
  EXPECT_EQ(updater->checks.load(), 2);
  // The thread stays parked in its fourth sleep until the process ends.
}

// The user quits: the App goes, the threads of the flow stay (the automatic
// thread is never joined; a dialog's answer may come as the application
// ends). None of them may touch the App after that: under AddressSanitizer
// each of these was a use after free.
TEST_F(UpdateFlowTest, TheAutomaticThreadOutlivesTheAppWithoutTouchingIt) {
  start_automatic_check(app);
  run_main_until_sleeps(1);
  EXPECT_EQ(updater->checks.load(), 1);
  // From here on app, dialogs and service must not be used; only members of the fixture itself
  // remain.
  owned_app.reset();
  release_sleep();
  wait_for_sleeps(2);  // it woke, found the App gone, and sleeps again
  EXPECT_EQ(updater->checks.load(), 1);
  EXPECT_EQ(builds.size(), 1u);
}

TEST_F(UpdateFlowTest, RestartNowAfterTheAppHasEnded) {
  updater->check_result = std::optional<Update>{update_030()};
  // Takes the direct install, so the dialog that stays open is the restart prompt.
  make_writable();
  run_update_check(app, CheckMode::Manual);
  ASSERT_EQ(dialogs->shown().size(), 1u);
  // Copied out before the reset, because the dialogs service goes with the App.
  auto restart_now = dialogs->shown()[0].answer;
  ASSERT_EQ(dialogs->shown()[0].message, kRestartMessage);
  owned_app.reset();
  restart_now(true);  // dropped: there is no application left to restart
}

TEST_F(UpdateFlowTest, InstallUpdateAfterTheAppHasEnded) {
  // With no writable path the open dialog is the administrator prompt, and its answer would
  // normally post the install to the main thread.
  updater->check_result = std::optional<Update>{update_030()};
  run_update_check(app, CheckMode::Manual);
  ASSERT_EQ(dialogs->shown().size(), 1u);
  auto install_update = dialogs->shown()[0].answer;
  ASSERT_EQ(dialogs->shown()[0].message, kAdminMessage);
  owned_app.reset();
  install_update(true);
  EXPECT_EQ(updater->installs.load(), 0);
}

}  // namespace
}  // namespace nilo::update
