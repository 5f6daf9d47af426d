#include "desktop/single_instance.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <vector>

#include "support/process.h"
#include "support/result_matchers.h"
#include "support/temp_dir.h"
#include "support/wait.h"

namespace nilo::desktop {
namespace {

using test::IsOk;
using test::FailsWith;
using ::testing::HasSubstr;
using ::testing::Not;

namespace fs = std::filesystem;
using namespace std::chrono_literals;

using test::kNobody;

// Socket paths are limited to 107 bytes: the sockets go under /tmp, whatever TMPDIR says.
class SocketDir : public test::TempDir {
 public:
  SocketDir() : TempDir("/tmp", "nilo-si-") {}
};

// Second launches seen by a primary.
class Launches {
 public:
  SingleInstance::SecondLaunch handler() {
    return [this](std::vector<std::string> args, std::string cwd) {
      std::lock_guard lock(mu_);
      seen_.push_back({std::move(args), std::move(cwd)});
      cv_.notify_all();
    };
  }
  // Waits (generously) until `n` launches arrived; returns all seen so far.
  std::vector<LaunchMessage> wait_for(size_t n) {
    std::unique_lock lock(mu_);
    cv_.wait_for(lock, 10s, [&] { return seen_.size() >= n; });
    return seen_;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<LaunchMessage> seen_;
};

sockaddr_un address_of(const std::string& path) {
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  std::strncpy(a.sun_path, path.c_str(), sizeof a.sun_path - 1);
  return a;
}

// A raw client: connects and returns the descriptor (-1 on failure).
int raw_connect(const std::string& path) {
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un a = address_of(path);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// A socket file with nobody listening, as a crashed instance leaves it.
void make_stale_socket(const std::string& path) {
  int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un a = address_of(path);
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ::close(fd);
  struct stat st {};
  ASSERT_EQ(::lstat(path.c_str(), &st), 0);
  ASSERT_TRUE(S_ISSOCK(st.st_mode));
}

// The /proc status file of this process's thread named `name`, open for
// reading; -1 when no thread takes that name within a generous deadline (a
// thread names itself once it runs).
int open_thread_status(const std::string& name) {
  int fd = -1;
  (void)test::wait_until([&] {
    for (const auto& task : fs::directory_iterator("/proc/self/task")) {
      if (test::read_file(task.path() / "comm") == name + "\n") {
        fd = ::open((task.path() / "status").c_str(), O_RDONLY | O_CLOEXEC);
        return true;
      }
    }
    return false;
  });
  return fd;
}

// How often the thread whose status file is `status_fd` went to sleep of its
// own accord (blocked in a call) so far; -1 when that cannot be read. Opens
// nothing, so it works when the process has no descriptor to spare.
long voluntary_sleeps(int status_fd) {
  char text[8192];
  const ssize_t n = ::pread(status_fd, text, sizeof text - 1, 0);
  if (n <= 0) return -1;
  text[n] = '\0';
  constexpr char kField[] = "\nvoluntary_ctxt_switches:";
  const char* field = std::strstr(text, kField);
  return field ? std::strtol(field + sizeof kField - 1, nullptr, 10) : -1;
}

std::string frame_of(const LaunchMessage& m) {
  auto f = encode_launch_message(m);
  EXPECT_THAT(f, IsOk());
  return f.ok() ? *f : std::string();
}

TEST(SingleInstanceSocketPath, ReplacesDotsAndDashes) {
  EXPECT_EQ(single_instance_socket_path("vid.uzarov.arodude"), "/tmp/vid_uzarov_arodude_si.sock");
  EXPECT_EQ(single_instance_socket_path("a-b.c--d"), "/tmp/a_b_c__d_si.sock");
}

TEST(SingleInstanceSocketPlaces, PerUserPlaceOnlyInAPrivateRuntimeFolderOfOurs) {
  SocketDir dir;
  const std::string private_dir = dir.file("run");
  fs::create_directory(private_dir);
  ::chmod(private_dir.c_str(), 0700);
  const std::string open_dir = dir.file("open");
  fs::create_directory(open_dir);
  ::chmod(open_dir.c_str(), 0755);
  const std::string file = dir.file("file");
  std::ofstream(file) << "x";
  const std::string deep = dir.file(std::string(100, 'd').c_str());
  fs::create_directory(deep);
  ::chmod(deep.c_str(), 0700);
  struct Case {
    const char* name;
    const char* runtime_dir;
    std::string per_user;
  } cases[] = {
      {"unset", nullptr, ""},
      {"empty", "", ""},
      {"relative", "run", ""},
      {"missing", "/nonexistent/run", ""},
      {"a file", file.c_str(), ""},
      {"open to others", open_dir.c_str(), ""},
      {"private", private_dir.c_str(), private_dir + "/a_b_c_si.sock"},
      {"too long for a socket path", deep.c_str(), ""},
  };
  const std::string trailing = private_dir + "/";
  for (const Case& c : cases) {
    auto places = single_instance_socket_places("a.b-c", c.runtime_dir);
    EXPECT_EQ(places.fixed, "/tmp/a_b_c_si.sock") << c.name;
    EXPECT_EQ(places.per_user, c.per_user) << c.name;
  }
  EXPECT_EQ(single_instance_socket_places("a.b-c", trailing.c_str()).per_user, private_dir + "/a_b_c_si.sock");
}

// The fixed place and a per-user place inside one temporary folder.
struct Places {
  SocketDir dir;
  SocketPlaces places;
  Places() {
    fs::create_directory(dir.path() / "run");
    ::chmod((dir.path() / "run").c_str(), 0700);
    places = {dir.file("fixed_si.sock"), dir.file("run/fixed_si.sock")};
  }
};

TEST(SingleInstance, FixedPlaceFreeOrOursIsUsedAndThePerUserPlaceStaysEmpty) {
  Places p;
  Launches launches;
  SingleInstance first;
  ASSERT_EQ(first.acquire(p.places, {}, "/", launches.handler()).value_or(Role::Secondary), Role::Primary);
  EXPECT_EQ(first.path(), p.places.fixed);
  EXPECT_FALSE(first.fixed_path_taken());
  EXPECT_FALSE(fs::exists(fs::symlink_status(p.places.per_user)));
  SingleInstance second;
  ASSERT_EQ(second.acquire(p.places, {"a"}, "/b", nullptr).value_or(Role::Primary), Role::Secondary);
  EXPECT_EQ(second.path(), p.places.fixed);
  EXPECT_EQ(launches.wait_for(1).size(), 1u);
}

TEST(SingleInstance, FixedPlaceTakenMovesToThePerUserPlaceAndLeavesTheFileAlone) {
  Places p;
  std::ofstream(p.places.fixed) << "someone else's";
  Launches launches;
  SingleInstance first;
  auto r = first.acquire(p.places, {}, "/", launches.handler());
  ASSERT_THAT(r, IsOk());
  EXPECT_EQ(*r, Role::Primary);
  EXPECT_EQ(first.path(), p.places.per_user);
  EXPECT_TRUE(first.fixed_path_taken());

  SingleInstance second;
  ASSERT_EQ(second.acquire(p.places, {"one"}, "/", nullptr).value_or(Role::Primary), Role::Secondary);
  EXPECT_EQ(second.path(), p.places.per_user);
  // The fixed place became free meanwhile: a later launch still finds the
  // running instance instead of starting a second one there.
  ASSERT_EQ(::unlink(p.places.fixed.c_str()), 0);
  SingleInstance third;
  ASSERT_EQ(third.acquire(p.places, {"two"}, "/", nullptr).value_or(Role::Primary), Role::Secondary);
  EXPECT_FALSE(third.fixed_path_taken());
  auto seen = launches.wait_for(2);
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[1].args, std::vector<std::string>{"two"});
  EXPECT_FALSE(fs::exists(fs::symlink_status(p.places.fixed)));
}

TEST(SingleInstance, FixedPlaceTakenWithoutAPerUserPlaceFailsAndTouchesNothing) {
  Places p;
  std::ofstream(p.places.fixed) << "keep me";
  SingleInstance si;
  auto r = si.acquire(SocketPlaces{p.places.fixed, ""}, {}, "/", nullptr);
  ASSERT_THAT(r, FailsWith(HasSubstr("not this user's socket")));
  EXPECT_TRUE(fs::is_regular_file(p.places.fixed));
}

TEST(SingleInstance, StaleSocketAtThePerUserPlaceIsRecovered) {
  Places p;
  std::ofstream(p.places.fixed) << "taken";
  make_stale_socket(p.places.per_user);
  SingleInstance si;
  ASSERT_EQ(si.acquire(p.places, {}, "/", nullptr).value_or(Role::Secondary), Role::Primary);
  EXPECT_EQ(si.path(), p.places.per_user);
}

// The hand-over on its own, as a launch takes it before loading the rest of
// the program: it finds an instance at either place, and where none runs it
// leaves nothing behind that would keep the full start from listening.
TEST(SingleInstance, HandOverToRunningFindsTheInstanceAtEitherPlaceAndNeverListens) {
  for (const bool fixed_taken : {false, true}) {
    SCOPED_TRACE(fixed_taken ? "fixed place taken" : "fixed place free");
    Places p;
    if (fixed_taken) std::ofstream(p.places.fixed) << "someone else's";

    SingleInstance early;
    auto none = early.hand_over_to_running(p.places, {"nilo-ai", "x://one"}, "/here");
    ASSERT_THAT(none, IsOk());
    EXPECT_FALSE(*none);
    EXPECT_FALSE(early.is_primary());
    EXPECT_EQ(early.place_note(p.places), "");
    EXPECT_FALSE(fs::exists(fs::symlink_status(p.places.per_user)));
    EXPECT_EQ(fs::is_regular_file(p.places.fixed), fixed_taken);

    Launches launches;
    SingleInstance first;
    ASSERT_EQ(first.acquire(p.places, {}, "/", launches.handler()).value_or(Role::Secondary), Role::Primary);
    SingleInstance later;
    auto handed = later.hand_over_to_running(p.places, {"nilo-ai", "x://two"}, "/there");
    ASSERT_THAT(handed, IsOk());
    EXPECT_TRUE(*handed);
    const std::string where = fixed_taken ? p.places.per_user : p.places.fixed;
    EXPECT_EQ(later.path(), where);
    EXPECT_EQ(later.place_note(p.places), fixed_taken ? p.places.fixed + " is not this user's socket; using " + where
                                                      : std::string());
    auto seen = launches.wait_for(1);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0], (LaunchMessage{{"nilo-ai", "x://two"}, "/there"}));
  }
}

TEST(SingleInstance, HandOverToRunningRemovesAStaleSocketSoTheFullStartListens) {
  Places p;
  make_stale_socket(p.places.fixed);
  SingleInstance early;
  auto handed = early.hand_over_to_running(p.places, {}, "/");
  ASSERT_THAT(handed, IsOk());
  EXPECT_FALSE(*handed);
  EXPECT_FALSE(fs::exists(fs::symlink_status(p.places.fixed)));
  SingleInstance full;
  ASSERT_EQ(full.acquire(p.places, {}, "/", nullptr).value_or(Role::Secondary), Role::Primary);
  EXPECT_EQ(full.path(), p.places.fixed);
}

TEST(LaunchMessage, RoundTripsAnyBytes) {
  const LaunchMessage cases[] = {
      {{}, "/"},
      {{"nilo-ai"}, ""},
      {{"nilo-ai", "", "vozoza://auth-callback?code=a b", std::string("nul\0inside", 10), "\xff\xfe"},
       "/home/ü ser/dir"},
  };
  for (const auto& m : cases) {
    auto decoded = decode_launch_message(frame_of(m));
    ASSERT_TRUE(decoded) << m.cwd;
    EXPECT_EQ(*decoded, m);
  }
}

TEST(LaunchMessage, RejectsMalformedFrames) {
  const std::string good = frame_of({{"a", "bc"}, "/d"});
  auto with_count = [&](std::uint32_t count) {
    std::string f = good;
    f[8] = static_cast<char>(count >> 24);
    f[9] = static_cast<char>(count >> 16);
    f[10] = static_cast<char>(count >> 8);
    f[11] = static_cast<char>(count);
    return f;
  };
  std::string bad_magic = good;
  bad_magic[4] = 'X';
  std::string long_prefix = good;
  long_prefix[0] = '\x7f';
  const std::pair<const char*, std::string> cases[] = {
      {"empty", ""},
      {"prefix only", good.substr(0, 4)},
      {"cut short", good.substr(0, good.size() - 1)},
      {"trailing byte", good + "x"},
      {"bad magic", bad_magic},
      {"no strings", with_count(0)},
      {"count larger than the strings", with_count(4)},
      {"huge count", with_count(0xffffffffu)},
      {"length prefix beyond the limit", long_prefix},
      {"text", "hello, are you there?"},
  };
  for (const auto& [name, frame] : cases) {
    EXPECT_FALSE(decode_launch_message(frame)) << name;
  }
}

TEST(LaunchMessage, RefusesToEncodeOversizedMessages) {
  EXPECT_THAT(encode_launch_message({{std::string(kMaxLaunchMessage, 'a')}, "/"}), Not(IsOk()));
}

// Feeds `bytes` to a reader in pieces of the given sizes (the last piece
// takes the rest); how many bytes it took before it was done, and its message.
std::pair<std::size_t, std::optional<LaunchMessage>> read_in_pieces(std::string_view bytes,
                                                                   std::vector<std::size_t> sizes) {
  LaunchMessageReader reader;
  std::size_t taken = 0;
  sizes.push_back(bytes.size());
  for (std::size_t n : sizes) {
    n = std::min(n, bytes.size() - taken);
    taken += n;
    if (reader.add(bytes.substr(taken - n, n))) return {taken, reader.message()};
    if (taken == bytes.size()) break;
  }
  return {taken, std::nullopt};
}

TEST(LaunchMessageReader, TakesOneFrameInAnyPiecesAndNothingAfterIt) {
  const LaunchMessage m{{"nilo-ai", "vozoza://auth-callback?code=1"}, "/home/u"};
  const std::string frame = frame_of(m);
  std::string beyond_limit = frame;
  beyond_limit[0] = '\x7f';
  struct Case {
    const char* name;
    std::string bytes;
    std::vector<std::size_t> pieces;
    std::optional<std::size_t> done_after;  // nothing: still waiting when the bytes end
    bool delivered;
  } cases[] = {
      {"whole", frame, {}, frame.size(), true},
      {"byte by byte", frame, std::vector<std::size_t>(frame.size(), 1), frame.size(), true},
      {"prefix split", frame, {2, 1, 5}, frame.size(), true},
      {"cut short", frame.substr(0, frame.size() - 1), {3}, std::nullopt, false},
      {"prefix only", frame.substr(0, 3), {1, 1}, std::nullopt, false},
      {"a byte too many in the last piece", frame + "x", {10}, frame.size() + 1, false},
      // The frame is whole before the extra byte arrives; what follows is never read.
      {"a byte too many in a piece of its own", frame + "x", {frame.size()}, frame.size(), true},
      {"two frames at once", frame + frame, {}, 2 * frame.size(), false},
      {"prefix beyond the limit", beyond_limit, {4}, 4, false},
      {"whole but malformed", std::string("\0\0\0\4NSI1", 8), {}, 8, false},
  };
  for (const auto& c : cases) {
    auto [taken, message] = read_in_pieces(c.bytes, c.pieces);
    if (c.done_after) {
      EXPECT_EQ(taken, *c.done_after) << c.name;
    } else {
      EXPECT_EQ(taken, c.bytes.size()) << c.name;
    }
    EXPECT_EQ(message.has_value(), c.delivered) << c.name;
    if (message) EXPECT_EQ(*message, m) << c.name;
  }
}

TEST(LaunchMessageReader, AddAfterDoneChangesNothing) {
  LaunchMessageReader reader;
  const std::string frame = frame_of({{"a"}, "/"});
  ASSERT_TRUE(reader.add(frame));
  EXPECT_TRUE(reader.add("more"));
  ASSERT_TRUE(reader.message());
  EXPECT_EQ(*reader.message(), (LaunchMessage{{"a"}, "/"}));
}

TEST(SingleInstance, SecondLaunchHandsArgumentsAndDirectoryToTheFirst) {
  SocketDir dir;
  const std::string path = dir.file("app_si.sock");
  Launches launches;
  SingleInstance first;
  auto r1 = first.acquire(path, {"nilo-ai"}, "/first", launches.handler());
  ASSERT_THAT(r1, IsOk());
  EXPECT_EQ(*r1, Role::Primary);
  EXPECT_TRUE(first.is_primary());

  struct stat st {};
  ASSERT_EQ(::lstat(path.c_str(), &st), 0);
  EXPECT_TRUE(S_ISSOCK(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0600u) << "the socket must be owner-only";

  const LaunchMessage second{{"/usr/bin/nilo-ai", "--flag", "vozoza://auth-callback?x=ü"}, "/home/u"};
  SingleInstance other;
  auto r2 = other.acquire(path, second.args, second.cwd, nullptr);
  ASSERT_THAT(r2, IsOk());
  EXPECT_EQ(*r2, Role::Secondary);
  EXPECT_FALSE(other.is_primary());

  SingleInstance third;
  ASSERT_EQ(third.acquire(path, {"again"}, "/", nullptr).value_or(Role::Primary), Role::Secondary);

  auto seen = launches.wait_for(2);
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0], second);
  EXPECT_EQ(seen[1], (LaunchMessage{{"again"}, "/"}));

  other.release();  // a secondary holds nothing
  EXPECT_TRUE(fs::exists(fs::symlink_status(path)));
}

TEST(SingleInstance, NamesMadeAheadBesideTheSocketDoNotStopTheFirstLaunch) {
  // Another user of the shared folder can make files at any name it can
  // guess. Names derived from the socket path, this process's pid and a
  // counter are such names: none of them may keep the free path from being
  // taken. The second name leaves no room for a longer one beside it
  // (107 bytes at most), so that socket is bound at its path directly.
  for (const std::string& name : {std::string("app_si.sock"), std::string(84, 'a')}) {
    SocketDir dir;
    const std::string path = dir.file(name);
    ASSERT_LE(path.size(), 107u);
    for (int serial = 0; serial < 300; ++serial) {
      test::write_file(path + "." + std::to_string(::getpid()) + "-" + std::to_string(serial), "");
    }
    const auto before = test::list_dir(dir.path());
    Launches launches;
    SingleInstance first;
    auto r = first.acquire(path, {}, "/", launches.handler());
    ASSERT_THAT(r, IsOk());
    EXPECT_EQ(*r, Role::Primary) << path.size();
    struct stat st {};
    ASSERT_EQ(::lstat(path.c_str(), &st), 0);
    EXPECT_TRUE(S_ISSOCK(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // Nothing of the way the socket got there is left beside it.
    auto after = test::list_dir(dir.path());
    std::erase(after, name);
    EXPECT_EQ(after, before) << path.size();

    SingleInstance second;
    ASSERT_EQ(second.acquire(path, {"x"}, "/", nullptr).value_or(Role::Primary), Role::Secondary);
    EXPECT_EQ(launches.wait_for(1).size(), 1u);
  }
}

TEST(SingleInstance, SimultaneousLaunchesElectExactlyOnePrimary) {
  SocketDir dir;
  const std::string path = dir.file("app_si.sock");
  constexpr int kLaunches = 6;
  Launches launches;
  std::vector<std::unique_ptr<SingleInstance>> instances;
  std::vector<Result<Role>> roles(kLaunches, fail("not run"));
  for (int i = 0; i < kLaunches; ++i) instances.push_back(std::make_unique<SingleInstance>());
  {
    std::vector<std::thread> threads;
    for (int i = 0; i < kLaunches; ++i) {
      threads.emplace_back([&, i] {
        roles[i] = instances[i]->acquire(path, {std::to_string(i)}, "/", launches.handler());
      });
    }
    for (auto& t : threads) t.join();
  }
  int primaries = 0;
  for (const auto& r : roles) {
    ASSERT_THAT(r, IsOk());
    primaries += *r == Role::Primary;
  }
  EXPECT_EQ(primaries, 1);
  EXPECT_EQ(launches.wait_for(kLaunches - 1).size(), size_t{kLaunches - 1});
  // The launches that lost left nothing of theirs behind.
  EXPECT_EQ(test::list_dir(dir.path()), std::vector<std::string>{"app_si.sock"});
}

TEST(SingleInstance, ReleaseRemovesTheSocketAndFreesThePlace) {
  SocketDir dir;
  const std::string path = dir.file("app_si.sock");
  {
    SingleInstance first;
    ASSERT_EQ(first.acquire(path, {}, "/", nullptr).value_or(Role::Secondary), Role::Primary);
  }  // destructor releases
  EXPECT_FALSE(fs::exists(fs::symlink_status(path)));
  SingleInstance next;
  ASSERT_EQ(next.acquire(path, {}, "/", nullptr).value_or(Role::Secondary), Role::Primary);
}

TEST(SingleInstance, ReleaseLeavesASocketThatIsNoLongerOurs) {
  SocketDir dir;
  const std::string path = dir.file("app_si.sock");
  SingleInstance first;
  ASSERT_EQ(first.acquire(path, {}, "/", nullptr).value_or(Role::Secondary), Role::Primary);
  // Someone removed ours and a newer instance bound the path.
  ASSERT_EQ(::unlink(path.c_str()), 0);
  make_stale_socket(path);
  first.release();
  EXPECT_TRUE(fs::exists(fs::symlink_status(path)));
}

TEST(SingleInstance, StaleSocketOfACrashedInstanceIsRecovered) {
  SocketDir dir;
  const std::string path = dir.file("app_si.sock");
  make_stale_socket(path);
  Launches launches;
  SingleInstance first;
  auto r = first.acquire(path, {}, "/", launches.handler());
  ASSERT_THAT(r, IsOk());
  EXPECT_EQ(*r, Role::Primary);

  SingleInstance second;
  ASSERT_EQ(second.acquire(path, {"x"}, "/y", nullptr).value_or(Role::Primary), Role::Secondary);
  auto seen = launches.wait_for(1);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0], (LaunchMessage{{"x"}, "/y"}));
}

TEST(SingleInstance, RefusesAPathThatIsNotOurSocketAndLeavesItAlone) {
  SocketDir dir;
  const std::string file = dir.file("file_si.sock");
  std::ofstream(file) << "keep me";
  const std::string link = dir.file("link_si.sock");
  const std::string target = dir.file("target.sock");
  make_stale_socket(target);
  fs::create_symlink(target, link);
  const std::string folder = dir.file("dir_si.sock");
  fs::create_directory(folder);

  for (const std::string& path : {file, link, folder}) {
    SingleInstance si;
    auto r = si.acquire(path, {}, "/", nullptr);
    ASSERT_THAT(r, FailsWith(HasSubstr("not this user's socket"))) << path;
    EXPECT_FALSE(si.is_primary());
  }
  std::ifstream in(file);
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_EQ(text.str(), "keep me");
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_TRUE(fs::exists(fs::symlink_status(target)));
}

TEST(SingleInstance, PathTooLongIsAnError) {
  SingleInstance si;
  auto r = si.acquire("/tmp/" + std::string(200, 'a'), {}, "/", nullptr);
  ASSERT_THAT(r, FailsWith(HasSubstr("too long")));
}

TEST(SingleInstance, GarbageAndSilentPeersAreIgnoredWithoutBlockingOthers) {
  SocketDir dir;
  const std::string path = dir.file("app_si.sock");
  Launches launches;
  SingleInstance first;
  ASSERT_EQ(first.acquire(path, {}, "/", launches.handler()).value_or(Role::Secondary),
            Role::Primary);

  int silent = raw_connect(path);  // connects and says nothing, stays open
  ASSERT_GE(silent, 0);
  int text = raw_connect(path);
  ASSERT_GE(text, 0);
  ASSERT_GT(::send(text, "GET / HTTP/1.0\r\n\r\n", 18, MSG_NOSIGNAL), 0);
  int huge = raw_connect(path);  // announces a 2 GiB message
  ASSERT_GE(huge, 0);
  ASSERT_GT(::send(huge, "\x7f\xff\xff\xff" "NSI1", 8, MSG_NOSIGNAL), 0);
  int doubled = raw_connect(path);  // a valid message followed by another
  ASSERT_GE(doubled, 0);
  std::string two = frame_of({{"twice"}, "/"}) + frame_of({{"twice"}, "/"});
  ASSERT_GT(::send(doubled, two.data(), two.size(), MSG_NOSIGNAL), 0);

  SingleInstance second;
  ASSERT_EQ(second.acquire(path, {"real"}, "/cwd", nullptr).value_or(Role::Primary),
            Role::Secondary);
  auto seen = launches.wait_for(1);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0], (LaunchMessage{{"real"}, "/cwd"}));

  // The silent peer is dropped after its deadline: the primary closes it.
  char c;
  timeval tv{5, 0};
  ::setsockopt(silent, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  EXPECT_EQ(::recv(silent, &c, 1, 0), 0) << "expected the primary to hang up";
  for (int fd : {silent, text, huge, doubled}) ::close(fd);

  // Still listening afterwards.
  SingleInstance third;
  ASSERT_EQ(third.acquire(path, {"later"}, "/", nullptr).value_or(Role::Primary), Role::Secondary);
  seen = launches.wait_for(2);
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[1].args, std::vector<std::string>{"later"});
}

TEST(SingleInstance, OutOfDescriptorsTheListenerWaitsInsteadOfSpinningAndServesTheLaunchLater) {
  SocketDir dir;
  const std::string path = dir.file("app_si.sock");
  Launches launches;
  SingleInstance first;
  ASSERT_EQ(first.acquire(path, {}, "/", launches.handler()).value_or(Role::Secondary), Role::Primary);
  int client = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(client, 0);
  const std::string frame = frame_of({{"late"}, "/w"});
  // Opened now: once the descriptors run out, nothing more can be opened.
  const int listener_status = open_thread_status("nilo-instance");
  ASSERT_GE(listener_status, 0);
  ASSERT_GE(voluntary_sleeps(listener_status), 0);

  // Every descriptor the process may have in use: the listener's accept fails
  // with EMFILE while the connection waits in its queue.
  rlimit old{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &old), 0);
  rlimit low = old;
  low.rlim_cur = std::min<rlim_t>(old.rlim_cur, 256);
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
  std::vector<int> filler;
  for (int fd; (fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;) filler.push_back(fd);
  const int open_errno = errno;
  sockaddr_un a = address_of(path);
  const int connected = ::connect(client, reinterpret_cast<sockaddr*>(&a), sizeof a);
  const ssize_t sent = ::send(client, frame.data(), frame.size(), MSG_NOSIGNAL);

  // A listener that waits goes to sleep between its tries; one that spins
  // never does.
  const long woke_at = voluntary_sleeps(listener_status);
  long slept = 0;
  (void)test::wait_until([&] { return (slept = voluntary_sleeps(listener_status) - woke_at) >= 3; });

  for (int fd : filler) ::close(fd);
  ::close(listener_status);
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &old), 0);
  ASSERT_EQ(open_errno, EMFILE);
  ASSERT_EQ(connected, 0);
  ASSERT_EQ(sent, static_cast<ssize_t>(frame.size()));
  EXPECT_GE(slept, 3) << "the listener kept retrying a connection it could not accept";
  auto seen = launches.wait_for(1);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0], (LaunchMessage{{"late"}, "/w"}));
  ::close(client);
}

TEST(SingleInstance, AThrowingHandlerDoesNotStopTheListener) {
  SocketDir dir;
  const std::string path = dir.file("app_si.sock");
  Launches launches;
  auto record = launches.handler();
  int calls = 0;
  SingleInstance first;
  ASSERT_EQ(first
                .acquire(path, {}, "/",
                         [&](std::vector<std::string> args, std::string cwd) {
                           if (++calls == 1) throw std::runtime_error("handler failed");
                           record(std::move(args), std::move(cwd));
                         })
                .value_or(Role::Secondary),
            Role::Primary);
  SingleInstance a, b;
  ASSERT_THAT(a.acquire(path, {"one"}, "/", nullptr), IsOk());
  ASSERT_THAT(b.acquire(path, {"two"}, "/", nullptr), IsOk());
  auto seen = launches.wait_for(1);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].args, std::vector<std::string>{"two"});
}

TEST(SingleInstance, SecondaryGivesUpOnAnInstanceThatNeverReads) {
  // A listener that accepts nothing and reads nothing: either its queue is
  // full (connect would wait) or the message outgrows the socket buffer (send
  // would wait). Both must end in an error instead of a hang.
  for (bool fill_queue : {true, false}) {
    SocketDir dir;
    const std::string path = dir.file("app_si.sock");
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un a = address_of(path);
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(::listen(fd, 1), 0);
    std::vector<int> queued;
    bool full = false;
    while (fill_queue && queued.size() < 64) {
      int c = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0);
      if (::connect(c, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        full = errno == EAGAIN;
        ::close(c);
        break;
      }
      queued.push_back(c);
    }
    ASSERT_EQ(full, fill_queue);
    SingleInstance si;
    std::vector<std::string> args{fill_queue ? "x" : std::string(kMaxLaunchMessage - 64, 'x')};
    auto r = si.acquire(path, args, "/", nullptr);
    ASSERT_THAT(r, FailsWith(HasSubstr("does not answer"))) << (fill_queue ? "queue full" : "buffer full");
    for (int c : queued) ::close(c);
    ::close(fd);
  }
}

// --- peers of another user (needs root to become another user) ---

class OtherUser : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  }
};

TEST_F(OtherUser, MessagesFromAnotherUserAreIgnored) {
  SocketDir dir;
  ::chmod(dir.path().c_str(), 0777);
  const std::string path = dir.file("app_si.sock");
  Launches launches;
  SingleInstance first;
  ASSERT_EQ(first.acquire(path, {}, "/", launches.handler()).value_or(Role::Secondary),
            Role::Primary);
  const std::string frame = frame_of({{"from-nobody"}, "/"});
  auto send_frame = [&]() -> int {
    int fd = raw_connect(path);
    if (fd < 0) return errno == EACCES ? 10 : 11;
    // The primary may hang up before the send completes: that is its refusal.
    (void)::send(fd, frame.data(), frame.size(), MSG_NOSIGNAL);
    ::close(fd);
    return 0;
  };

  // The owner-only mode keeps the other user from connecting at all.
  EXPECT_EQ(test::as_nobody(send_frame), 10);

  // Where the mode is not enforced, the peer check still refuses the message.
  ASSERT_EQ(::chmod(path.c_str(), 0666), 0);
  EXPECT_EQ(test::as_nobody(send_frame), 0) << "the other user should now reach the socket";

  SingleInstance mine;
  ASSERT_EQ(mine.acquire(path, {"from-owner"}, "/", nullptr).value_or(Role::Primary),
            Role::Secondary);
  // The owner's launch queued behind the other user's connection, and the
  // listener takes connections and reads their messages in arrival order: a
  // wrongly accepted message would have come first.
  auto seen = launches.wait_for(1);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].args, std::vector<std::string>{"from-owner"});
}

TEST_F(OtherUser, StaleSocketOfAnotherUserIsRefusedNotRemoved) {
  SocketDir dir;
  const std::string path = dir.file("app_si.sock");
  make_stale_socket(path);
  ASSERT_EQ(::lchown(path.c_str(), kNobody, kNobody), 0);
  SingleInstance si;
  auto r = si.acquire(path, {}, "/", nullptr);
  ASSERT_THAT(r, FailsWith(HasSubstr("not this user's socket")));
  EXPECT_TRUE(fs::exists(fs::symlink_status(path)));
}

TEST_F(OtherUser, ArgumentsAreNotSentToAnotherUsersListener) {
  SocketDir dir;
  ::chmod(dir.path().c_str(), 0777);
  const std::string path = dir.file("app_si.sock");
  int ready[2], received[2];
  ASSERT_EQ(::pipe(ready), 0);
  ASSERT_EQ(::pipe(received), 0);
  pid_t pid = ::fork();
  if (pid == 0) {
    if (!test::become_nobody()) ::_exit(90);
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un a = address_of(path);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, 4) != 0) ::_exit(91);
    ::write(ready[1], "r", 1);
    // Report whatever a connecting peer sends, then wait to be killed.
    int c = ::accept(fd, nullptr, nullptr);
    char buf[64];
    ssize_t n = c >= 0 ? ::read(c, buf, sizeof buf) : 0;
    ::write(received[1], n > 0 ? "y" : "n", 1);
    ::pause();
    ::_exit(0);
  }
  ::close(ready[1]);
  ::close(received[1]);
  char r = 0;
  ASSERT_EQ(::read(ready[0], &r, 1), 1);
  // Make the file look like ours, as a race between lstat and connect could.
  ASSERT_EQ(::lchown(path.c_str(), 0, 0), 0);

  SingleInstance si;
  auto result = si.acquire(path, {"secret-argument"}, "/home/root", nullptr);
  ASSERT_THAT(result, FailsWith(HasSubstr("another user")));
  char got = 0;
  ASSERT_EQ(::read(received[0], &got, 1), 1);
  EXPECT_EQ(got, 'n') << "the arguments reached another user's process";
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
  ::close(ready[0]);
  ::close(received[0]);
}

TEST_F(OtherUser, AnotherUsersInstanceAtTheFixedPlaceNeitherStopsUsNorHearsFromUs) {
  Places p;
  ::chmod(p.dir.path().c_str(), 0777);
  int ready[2], received[2];
  ASSERT_EQ(::pipe(ready), 0);
  ASSERT_EQ(::pipe(received), 0);
  pid_t pid = ::fork();
  if (pid == 0) {
    if (!test::become_nobody()) ::_exit(90);
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un a = address_of(p.places.fixed);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, 4) != 0) ::_exit(91);
    ::chmod(p.places.fixed.c_str(), 0666);
    ::write(ready[1], "r", 1);
    // Connections are accepted in arrival order: the first one tells whether
    // anything came before the test's marker.
    int c = ::accept(fd, nullptr, nullptr);
    char first = 0;
    if (c < 0 || ::read(c, &first, 1) != 1) first = 0;
    ::write(received[1], first == 'M' ? "m" : "x", 1);
    ::pause();
    ::_exit(0);
  }
  ::close(ready[1]);
  ::close(received[1]);
  char r = 0;
  ASSERT_EQ(::read(ready[0], &r, 1), 1);

  Launches launches;
  SingleInstance first;
  auto role = first.acquire(p.places, {}, "/", launches.handler());
  ASSERT_THAT(role, IsOk());
  EXPECT_EQ(*role, Role::Primary);
  EXPECT_EQ(first.path(), p.places.per_user);
  SingleInstance second;
  ASSERT_EQ(second.acquire(p.places, {"mine"}, "/", nullptr).value_or(Role::Primary), Role::Secondary);
  ASSERT_EQ(launches.wait_for(1).size(), 1u);
  first.release();
  struct stat st {};
  ASSERT_EQ(::lstat(p.places.fixed.c_str(), &st), 0) << "the other user's socket was removed";
  EXPECT_EQ(st.st_uid, kNobody);
  const int marker = raw_connect(p.places.fixed);
  ASSERT_GE(marker, 0);
  ASSERT_EQ(::send(marker, "M", 1, MSG_NOSIGNAL), 1);
  pollfd pf{received[0], POLLIN, 0};
  char got = 0;
  ASSERT_EQ(::poll(&pf, 1, 10000), 1) << "the other user's instance never took the marker";
  ASSERT_EQ(::read(received[0], &got, 1), 1);
  EXPECT_EQ(got, 'm') << "something connected to the other user's instance";
  ::close(marker);
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
  ::close(ready[0]);
  ::close(received[0]);
}

}  // namespace
}  // namespace nilo::desktop
