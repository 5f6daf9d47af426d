/*
 * Runs two service instances inside one process to check the hand-over from a second launch to the
 * first, then checks a blocked socket path and the argument reader. The handler stores each launch
 * under a lock, and the test thread waits for it before it reads the results.
 */
#include "shell/gtk/single_instance_service.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>

#include "shell/fake_shell.h"

namespace nilo::shell::gtk {
namespace {

using namespace std::chrono_literals;

// A fake application with an identifier of its own, so that the socket path
// is this test's alone.
class App : public testing::FakeApp {
 public:
  // The tests that use this class share one identifier within a process, so each clears the socket
  // path at its end: one through on_exit, the other with rmdir.
  App() : info_{"Nilo AI", "0.2.0", "test.nilo-si-" + std::to_string(::getpid())} {}
  const AppInfo& info() const override { return info_; }

 private:
  AppInfo info_;
};

// Collects launches delivered on another thread. The handler captures this object's address, so it
// must outlive the services that hold the handler.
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
  bool wait_for(size_t n) {
    std::unique_lock lock(mu);
    // The predicate also counts launches that arrived before the wait began; false means 10
    // seconds passed without enough of them.
    return cv.wait_for(lock, 10s, [&] { return launches.size() >= n; });
  }
};

TEST(SingleInstanceService, SecondStartEndsWithZeroAndReachesTheFirst) {
  App first_app;
  const std::string path = single_instance_socket_path(first_app.info().identifier);
  // Dots and hyphens of the identifier turn into underscores in the file name.
  ASSERT_EQ(path, "/tmp/test_nilo_si_" + std::to_string(::getpid()) + "_si.sock");
  Seen seen;
  SingleInstanceService first(seen.handler());
  EXPECT_EQ(first.name(), "single-instance");
  ASSERT_TRUE(first.start(first_app).ok());
  EXPECT_FALSE(first_app.exit_code) << "the first instance keeps running";
  struct stat st {};
  // lstat looks at the entry itself and would not follow a symbolic link.
  ASSERT_EQ(::lstat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  App second_app;
  SingleInstanceService second(seen.handler());
  ASSERT_TRUE(second.start(second_app).ok());
  EXPECT_EQ(second_app.exit_code, 0);

  ASSERT_TRUE(seen.wait_for(1));
  // Both services share one handler, so the application's address shows which of them received the
  // launch.
  EXPECT_EQ(seen.app, &first_app);
  // Both launches come from this process, so its own arguments and directory are the expected
  // ones.
  EXPECT_EQ(seen.launches[0].first, process_arguments());
  EXPECT_EQ(seen.launches[0].second, std::filesystem::current_path().string());

  second.on_exit(second_app);  // a secondary leaves the socket alone
  EXPECT_TRUE(std::filesystem::exists(std::filesystem::symlink_status(path)));
  first.on_exit(first_app);
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(path)));
}

TEST(SingleInstanceService, UnusableSocketPathFailsTheStart) {
  App app;
  const std::string path = single_instance_socket_path(app.info().identifier);
  // A directory on the path keeps the service from using it as a socket. It is removed before the
  // assertions, so a failing one does not leave it behind.
  ASSERT_EQ(::mkdir(path.c_str(), 0700), 0);
  SingleInstanceService service(nullptr);
  auto st = service.start(app);
  ::rmdir(path.c_str());
  ASSERT_FALSE(st.ok());
  EXPECT_FALSE(app.exit_code);
}

TEST(ProcessArguments, AreThisProcessArguments) {
  auto args = process_arguments();
  ASSERT_FALSE(args.empty());
  EXPECT_EQ(args[0], program_invocation_name);
}

}  // namespace
}  // namespace nilo::shell::gtk
