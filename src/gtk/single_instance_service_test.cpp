/*
 * Plays first and second launch inside one process, with two services on two fake applications
 * that share an identifier and so a socket path. The tests follow a launch from the second
 * service's start to the first one's handler and listeners, and check the socket's place, mode and
 * removal. Handlers may run on other threads, so what they record is guarded by a mutex and waited
 * for.
 */
#include "gtk/single_instance_service.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <optional>

#include "support/fake_shell.h"
#include "support/result_matchers.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace nilo::gtk {
namespace {

using test::IsOk;
using ::testing::Not;

using namespace std::chrono_literals;

// The arguments each instance was started with, as the entry point hands them on.
const std::vector<std::string> kFirstArgs{"nilo-ai"};
const std::vector<std::string> kSecondArgs{"nilo-ai", "nilo://auth/callback?code=1", "--flag"};

// A fake application with an identifier of its own, so that the socket path
// is this test's alone.
class App : public shell::testing::FakeApp {
 public:
  App() : info_{"Nilo AI", "0.2.0", "test.nilo-si-" + std::to_string(::getpid())} {}
  const shell::AppInfo& info() const override { return info_; }

 private:
  shell::AppInfo info_;
};

// Records what the second-launch handler receives. The handler keeps a pointer to this object, so
// it has to be declared before the service that uses it and thus outlive it.
struct Seen {
  std::mutex mu;
  std::condition_variable cv;
  std::vector<std::pair<std::vector<std::string>, std::string>> launches;
  shell::App* app = nullptr;

  SingleInstanceService::SecondLaunch handler() {
    return [this](shell::App& a, std::vector<std::string> args, std::string cwd) {
      std::lock_guard lock(mu);
      app = &a;
      launches.emplace_back(std::move(args), std::move(cwd));
      cv.notify_all();
    };
  }
  // Returns true once at least n launches are recorded and false after ten seconds. The predicate
  // is tested before sleeping, so a launch that came in before the call still counts.
  bool wait_for(size_t n) {
    std::unique_lock lock(mu);
    return cv.wait_for(lock, 10s, [&] { return launches.size() >= n; });
  }
};

TEST(SingleInstanceService, SecondStartEndsWithZeroAndReachesTheFirst) {
  App first_app;
  const std::string path = desktop::single_instance_socket_path(first_app.info().identifier);
  // Dots and hyphens of the identifier become underscores: with process id 4242,
  // "test.nilo-si-4242" gives "/tmp/test_nilo_si_4242_si.sock".
  ASSERT_EQ(path, "/tmp/test_nilo_si_" + std::to_string(::getpid()) + "_si.sock");
  Seen seen;
  SingleInstanceService first(seen.handler(), kFirstArgs);
  EXPECT_EQ(first.name(), "single-instance");
  ASSERT_THAT(first.start(first_app), IsOk());
  EXPECT_FALSE(first_app.exit_code) << "the first instance keeps running";
  struct stat st {};
  ASSERT_EQ(::lstat(path.c_str(), &st), 0);
  // The mask strips the file type bits; 0600 leaves reading and writing to the owner alone.
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  App second_app;
  SingleInstanceService second(seen.handler(), kSecondArgs);
  ASSERT_THAT(second.start(second_app), IsOk());
  EXPECT_EQ(second_app.exit_code, 0);

  // The second start can return before the handler has run, so the record is read only after this
  // wait.
  ASSERT_TRUE(seen.wait_for(1));
  // The handler is given the running instance's application, not the one that was launched later.
  EXPECT_EQ(seen.app, &first_app);
  EXPECT_EQ(seen.launches[0].first, kSecondArgs) << "the second launch's own arguments";
  // Both services live in this process, so the directory handed over is the test's own.
  EXPECT_EQ(seen.launches[0].second, std::filesystem::current_path().string());

  second.on_exit(second_app);  // a secondary leaves the socket alone
  EXPECT_TRUE(std::filesystem::exists(std::filesystem::symlink_status(path)));
  first.on_exit(first_app);
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(path)));
}

using test::ScopedEnv;

TEST(SingleInstanceService, FixedPathNotOursUsesTheRuntimeFolderOrFailsWithoutOne) {
  App app;
  const std::string path = desktop::single_instance_socket_path(app.info().identifier);
  // A directory at the fixed path stands for something that is not this user's socket.
  ASSERT_EQ(::mkdir(path.c_str(), 0700), 0);
  {
    ScopedEnv env("XDG_RUNTIME_DIR", nullptr);
    SingleInstanceService service(nullptr, kFirstArgs);
    auto st = service.start_before_display(app);
    ASSERT_THAT(st, Not(IsOk()));
    // A failed start must not be mistaken for a second launch, which would ask for exit code 0.
    EXPECT_FALSE(app.exit_code);
  }
  test::TempDir run_dir("/tmp", "nilo-run-");
  const std::string folder = run_dir.path().string();
  {
    ScopedEnv env("XDG_RUNTIME_DIR", folder.c_str());
    SingleInstanceService service(nullptr, kFirstArgs);
    ::testing::internal::CaptureStderr();
    auto st = service.start_before_display(app);
    const std::string err = ::testing::internal::GetCapturedStderr();
    ASSERT_THAT(st, IsOk());
    EXPECT_FALSE(app.exit_code);
    // The fallback keeps the file name of the fixed path and changes only the folder.
    const std::string per_user = folder + "/" + std::filesystem::path(path).filename().string();
    EXPECT_EQ(err, "[single-instance] " + path + " is not this user's socket; using " + per_user + "\n");
    EXPECT_TRUE(std::filesystem::is_socket(per_user));
    // This call returns early on the flag set by start_before_display and does not acquire again.
    EXPECT_THAT(service.start(app), IsOk()) << "started once already";
    service.on_exit(app);
  }
  ::rmdir(path.c_str());
}

// A service that wants the arguments of later launches.
class ArgumentsSeen : public shell::Service, public LaterLaunchListener {
 public:
  std::string_view name() const override { return "arguments-seen"; }
  void on_later_launch(shell::App& app, const std::vector<std::string>& args) override {
    // Called on the listener's thread while the test reads from its own, hence the lock.
    std::lock_guard lock(mu);
    seen.push_back({&app, args});
  }
  std::mutex mu;
  std::vector<std::pair<shell::App*, std::vector<std::string>>> seen;
};

TEST(SingleInstanceService, LaterLaunchArgumentsReachTheListeningServices) {
  App first_app;
  // The application owns the service; the returned pointer is good only while first_app lives.
  auto* listener = first_app.add_service(std::make_unique<ArgumentsSeen>());
  Seen seen;
  SingleInstanceService first(seen.handler(), kFirstArgs);
  ASSERT_THAT(first.start_before_display(first_app), IsOk());
  App second_app;
  // A secondary only hands over its arguments, so it needs no handler of its own.
  SingleInstanceService second(nullptr, kSecondArgs);
  ASSERT_THAT(second.start_before_display(second_app), IsOk());
  EXPECT_EQ(second_app.exit_code, 0);
  ASSERT_TRUE(seen.wait_for(1));
  {
    std::lock_guard lock(listener->mu);
    ASSERT_EQ(listener->seen.size(), 1u) << "the listener is told before the second-launch handler";
    EXPECT_EQ(listener->seen[0].first, &first_app);
    EXPECT_EQ(listener->seen[0].second, kSecondArgs);
  }
  first.on_exit(first_app);
}

}  // namespace
}  // namespace nilo::gtk
