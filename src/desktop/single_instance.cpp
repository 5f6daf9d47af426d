#include "desktop/single_instance.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "desktop/user_dirs.h"
#include "shell/atomic_file.h"
#include "shell/thread_name.h"

namespace nilo::desktop {

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::string_view kErrPathTooLong = "single-instance socket path is too long: ";
constexpr std::string_view kErrNotOurs =
    "single-instance socket path is in use by something that is not this user's socket: ";
constexpr std::string_view kErrNoPerUserPlace =
    " (and there is no private $XDG_RUNTIME_DIR to listen in instead)";
constexpr std::string_view kErrOtherUser =
    "single-instance socket is held by a process of another user: ";
constexpr std::string_view kErrNoAnswer = "the running instance does not answer on ";
constexpr std::string_view kErrSocket = "cannot use the single-instance socket ";
constexpr std::string_view kErrBusy = "cannot claim the single-instance socket (keeps changing): ";
constexpr std::string_view kErrTooBig = "launch message too large";
constexpr std::string_view kUsingInstead = " is not this user's socket; using ";

constexpr std::string_view kSharedFolder = "/tmp/";
constexpr char kMagic[4] = {'N', 'S', 'I', '1'};
// How long a secondary may take for connect and send together, and how long
// the primary gives a peer to deliver its whole message.
constexpr auto kPeerTimeout = std::chrono::milliseconds(800);
constexpr size_t kMaxPeers = 16;
// Out of descriptors, a connection stays queued and the listening socket
// stays readable: accepting is paused this long instead of retried at once.
constexpr auto kAcceptPause = std::chrono::milliseconds(100);
constexpr int kBindAttempts = 3;

Unexpected<Error> os_fail(std::string_view what, const std::string& path, int err) {
  return fail(std::string(what) + path + ": " + std::strerror(err));
}

void put_u32(std::string& out, std::uint32_t v) {
  out.push_back(static_cast<char>(v >> 24));
  out.push_back(static_cast<char>(v >> 16));
  out.push_back(static_cast<char>(v >> 8));
  out.push_back(static_cast<char>(v));
}

std::uint32_t get_u32(std::string_view in) {
  auto b = [&](size_t i) { return static_cast<std::uint32_t>(static_cast<unsigned char>(in[i])); };
  return b(0) << 24 | b(1) << 16 | b(2) << 8 | b(3);
}

bool peer_uid(int fd, uid_t* uid) {
  struct ucred cred {};
  socklen_t len = sizeof cred;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) return false;
  *uid = cred.uid;
  return true;
}

bool make_address(const std::string& path, sockaddr_un* addr) {
  if (path.empty() || path.size() >= sizeof addr->sun_path) return false;
  std::memset(addr, 0, sizeof *addr);
  addr->sun_family = AF_UNIX;
  std::memcpy(addr->sun_path, path.data(), path.size());
  return true;
}

// Bounds blocking socket calls by what is left until `deadline` (at least 1 ms).
void set_timeouts(int fd, Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::microseconds>(deadline - Clock::now()).count();
  left = std::max<decltype(left)>(left, 1000);
  timeval tv{static_cast<time_t>(left / 1000000), static_cast<suseconds_t>(left % 1000000)};
  // On Unix-domain sockets the send timeout also bounds a connect to a
  // listener whose queue is full.
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

// Connects to the listener at `path`; -1 with errno set when that fails.
int connect_to(const sockaddr_un& addr, Clock::time_point deadline) {
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  set_timeouts(fd, deadline);
  while (::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
    if (errno == EINTR) continue;
    int err = errno;
    ::close(fd);
    errno = err;
    return -1;
  }
  return fd;
}

bool send_all(int fd, std::string_view data, Clock::time_point deadline) {
  while (!data.empty()) {
    if (Clock::now() >= deadline) {
      errno = ETIMEDOUT;
      return false;
    }
    set_timeouts(fd, deadline);
    ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

std::string socket_file_name(std::string_view identifier) {
  std::string name(identifier);
  std::replace(name.begin(), name.end(), '.', '_');
  std::replace(name.begin(), name.end(), '-', '_');
  return name + "_si.sock";
}

// Something at `path` that is not a socket of this user: another user's
// socket or file, or a file of ours that is no socket. An absent path is free.
bool taken_by_someone_else(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return false;
  return !S_ISSOCK(st.st_mode) || st.st_uid != ::geteuid();
}

// A folder of this process's own beside the shared path, where the socket is
// bound and starts listening before it is moved to the path. mkdtemp gives it
// a name nobody can take ahead of us and mode 0700, so nothing of anyone else
// can be inside; beside the path keeps it on the same file system, which the
// move needs. Removed, with the socket if still inside, when it goes.
class StagingFolder {
 public:
  StagingFolder() = default;
  StagingFolder(const StagingFolder&) = delete;
  StagingFolder& operator=(const StagingFolder&) = delete;
  ~StagingFolder() {
    if (folder_.empty()) return;
    ::unlink(socket().c_str());
    ::rmdir(folder_.c_str());
  }

  // How much longer the staged socket's path is than the shared one.
  static constexpr size_t kExtraLength = sizeof(".XXXXXX/s") - 1;

  // Makes "<path>.XXXXXX"; false with errno set when that fails.
  bool make(const std::string& path) {
    std::string name = path + ".XXXXXX";
    if (::mkdtemp(name.data()) == nullptr) return false;
    folder_ = std::move(name);
    return true;
  }
  std::string socket() const { return folder_ + "/s"; }

 private:
  std::string folder_;
};

}  // namespace

std::string single_instance_socket_path(std::string_view identifier) {
  return std::string(kSharedFolder) + socket_file_name(identifier);
}

SocketPlaces single_instance_socket_places(std::string_view identifier, const char* runtime_dir) {
  SocketPlaces places{single_instance_socket_path(identifier), {}};
  if (runtime_dir == nullptr || runtime_dir[0] != '/') return places;
  struct stat st {};
  if (::stat(runtime_dir, &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() ||
      (st.st_mode & 077) != 0) {
    return places;
  }
  std::string folder(runtime_dir);
  if (folder.back() != '/') folder += '/';
  std::string path = folder + socket_file_name(identifier);
  sockaddr_un addr;
  if (make_address(path, &addr)) places.per_user = std::move(path);  // else too long for a socket
  return places;
}

SocketPlaces single_instance_socket_places(std::string_view identifier) {
  const auto runtime_dir = environment("XDG_RUNTIME_DIR");
  return single_instance_socket_places(identifier, runtime_dir ? runtime_dir->c_str() : nullptr);
}

Result<std::string> encode_launch_message(const LaunchMessage& message) {
  std::string payload(kMagic, sizeof kMagic);
  size_t total = payload.size() + 4 + 4 + message.cwd.size();
  for (const auto& a : message.args) total += 4 + a.size();
  if (total > kMaxLaunchMessage) return fail(std::string(kErrTooBig));
  payload.reserve(total);
  put_u32(payload, static_cast<std::uint32_t>(message.args.size() + 1));
  put_u32(payload, static_cast<std::uint32_t>(message.cwd.size()));
  payload += message.cwd;
  for (const auto& a : message.args) {
    put_u32(payload, static_cast<std::uint32_t>(a.size()));
    payload += a;
  }
  std::string frame;
  frame.reserve(4 + payload.size());
  put_u32(frame, static_cast<std::uint32_t>(payload.size()));
  frame += payload;
  return frame;
}

std::optional<LaunchMessage> decode_launch_message(std::string_view frame) {
  if (frame.size() < 4) return std::nullopt;
  std::uint32_t len = get_u32(frame);
  if (len > kMaxLaunchMessage || frame.size() - 4 != len) return std::nullopt;
  std::string_view p = frame.substr(4);
  if (p.size() < 8 || p.substr(0, 4) != std::string_view(kMagic, 4)) return std::nullopt;
  std::uint32_t count = get_u32(p.substr(4));
  p.remove_prefix(8);
  // Each string needs at least its 4-byte length: bounds count before reserving.
  if (count == 0 || count > p.size() / 4) return std::nullopt;
  std::vector<std::string> strings;
  strings.reserve(count);
  for (std::uint32_t i = 0; i < count; ++i) {
    if (p.size() < 4) return std::nullopt;
    std::uint32_t n = get_u32(p);
    p.remove_prefix(4);
    if (n > p.size()) return std::nullopt;
    strings.emplace_back(p.substr(0, n));
    p.remove_prefix(n);
  }
  if (!p.empty()) return std::nullopt;
  LaunchMessage m;
  m.cwd = std::move(strings.front());
  m.args.assign(std::make_move_iterator(strings.begin() + 1), std::make_move_iterator(strings.end()));
  return m;
}

bool LaunchMessageReader::add(std::string_view bytes) {
  if (done_) return true;
  buffer_.append(bytes);
  if (buffer_.size() < 4) return false;
  const std::uint32_t len = get_u32(buffer_);
  if (len <= kMaxLaunchMessage && buffer_.size() < 4 + static_cast<size_t>(len)) return false;
  done_ = true;
  // Exactly one frame counts: bytes after it come from no launch of ours.
  if (buffer_.size() == 4 + static_cast<size_t>(len)) message_ = decode_launch_message(buffer_);
  buffer_ = std::string();
  return true;
}

struct SingleInstance::Listener {
  std::string path;
  int listen_fd = -1;
  int wake[2] = {-1, -1};
  dev_t dev = 0;
  ino_t ino = 0;
  SecondLaunch on_second_launch;
  std::thread thread;
  std::optional<Clock::time_point> accept_resumes;

  struct Peer {
    int fd;
    LaunchMessageReader reader;
    Clock::time_point deadline;
  };

  ~Listener() {
    for (int fd : {listen_fd, wake[0], wake[1]}) {
      if (fd >= 0) ::close(fd);
    }
  }

  void accept_peers(std::vector<Peer>& peers) {
    const uid_t me = ::geteuid();
    for (;;) {
      int fd = ::accept4(listen_fd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
      if (fd < 0) {
        if (errno == EINTR) continue;
        if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
          accept_resumes = Clock::now() + kAcceptPause;
        }
        return;  // EAGAIN: queue drained; a failed connection: the next poll
      }
      uid_t uid;
      if (!peer_uid(fd, &uid) || uid != me || peers.size() >= kMaxPeers) {
        ::close(fd);
        continue;
      }
      peers.push_back(Peer{fd, {}, Clock::now() + kPeerTimeout});
    }
  }

  // Reads what `peer` has sent; true when the peer is finished with (message
  // delivered, garbage, or gone).
  bool read_peer(Peer& peer) {
    char chunk[4096];
    for (;;) {
      ssize_t n = ::recv(peer.fd, chunk, sizeof chunk, 0);
      if (n < 0) {
        if (errno == EINTR) continue;
        return errno != EAGAIN && errno != EWOULDBLOCK;
      }
      if (n == 0) return true;  // closed before a whole message: dropped
      if (!peer.reader.add(std::string_view(chunk, static_cast<size_t>(n)))) continue;
      if (peer.reader.message()) deliver(*peer.reader.message());
      return true;
    }
  }

  void deliver(LaunchMessage m) {
    if (!on_second_launch) return;
    try {
      on_second_launch(std::move(m.args), std::move(m.cwd));
    } catch (...) {
      // A failing handler must not end the listener: later launches still count.
    }
  }

  void run() {
    std::vector<Peer> peers;
    std::vector<pollfd> fds;
    for (;;) {
      fds.clear();
      fds.push_back({wake[0], POLLIN, 0});
      int timeout = -1;
      const auto now = Clock::now();
      if (accept_resumes && now >= *accept_resumes) accept_resumes.reset();
      // While paused the listening socket keeps its place in `fds`, unwatched.
      fds.push_back({listen_fd, static_cast<short>(accept_resumes ? 0 : POLLIN), 0});
      if (accept_resumes) {
        timeout = static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(*accept_resumes - now).count());
      }
      for (const Peer& p : peers) {
        fds.push_back({p.fd, POLLIN, 0});
        auto left = std::chrono::ceil<std::chrono::milliseconds>(p.deadline - now).count();
        left = std::max<decltype(left)>(left, 0);
        timeout = timeout < 0 ? static_cast<int>(left) : std::min(timeout, static_cast<int>(left));
      }
      int r = ::poll(fds.data(), fds.size(), timeout);
      if (r < 0 && errno != EINTR) break;
      if (r > 0 && fds[0].revents) break;
      // Peers first: fds[2..] line up with `peers` as they were before accepting.
      const auto after = Clock::now();
      std::vector<Peer> kept;
      for (size_t i = 0; i < peers.size(); ++i) {
        bool done = false;
        if (r > 0 && fds[i + 2].revents) done = read_peer(peers[i]);
        if (!done && after >= peers[i].deadline) done = true;
        if (done) {
          ::close(peers[i].fd);
        } else {
          kept.push_back(std::move(peers[i]));
        }
      }
      peers = std::move(kept);
      if (r > 0 && fds[1].revents) accept_peers(peers);
    }
    for (const Peer& p : peers) ::close(p.fd);
  }
};

SingleInstance::SingleInstance() = default;

SingleInstance::~SingleInstance() { release(); }

bool SingleInstance::is_primary() const { return listener_ != nullptr; }

Result<Role> SingleInstance::acquire(const std::string& path, const std::vector<std::string>& args,
                                     const std::string& cwd, SecondLaunch on_second_launch) {
  return acquire(SocketPlaces{path, {}}, args, cwd, std::move(on_second_launch));
}

Result<Role> SingleInstance::acquire(const SocketPlaces& places, const std::vector<std::string>& args,
                                     const std::string& cwd, SecondLaunch on_second_launch) {
  for (int attempt = 0; attempt < kBindAttempts; ++attempt) {
    auto handed = hand_over_to_running(places, args, cwd);
    if (!handed) return Unexpected{handed.error()};
    if (*handed) return Role::Secondary;
    const std::string& target = fixed_taken_ ? places.per_user : places.fixed;
    if (target.empty()) {
      return fail(std::string(kErrNotOurs) + places.fixed + std::string(kErrNoPerUserPlace));
    }
    auto bound = listen_at(target, on_second_launch);
    if (!bound) return Unexpected{bound.error()};
    if (*bound) return Role::Primary;
    // Another launch bound the place first: look again.
  }
  return fail(std::string(kErrBusy) + places.fixed);
}

Result<bool> SingleInstance::hand_over_to_running(const SocketPlaces& places, const std::vector<std::string>& args,
                                                  const std::string& cwd) {
  sockaddr_un addr;
  if (!make_address(places.fixed, &addr)) return fail(std::string(kErrPathTooLong) + places.fixed);
  fixed_taken_ = taken_by_someone_else(places.fixed);
  // An instance of ours may listen at either place: at the per-user one when
  // the fixed one was taken as it started, even if it is free by now.
  if (!fixed_taken_) {
    auto handed = hand_over(places.fixed, args, cwd);
    if (!handed || *handed) return handed;
  }
  if (!places.per_user.empty()) return hand_over(places.per_user, args, cwd);
  return false;
}

std::string SingleInstance::place_note(const SocketPlaces& places) const {
  if (!fixed_taken_ || path_.empty()) return {};
  return places.fixed + std::string(kUsingInstead) + path_;
}

Result<bool> SingleInstance::hand_over(const std::string& path, const std::vector<std::string>& args,
                                       const std::string& cwd) {
  sockaddr_un addr;
  if (!make_address(path, &addr)) return fail(std::string(kErrPathTooLong) + path);
  const uid_t me = ::geteuid();
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) return false;
    return os_fail(kErrSocket, path, errno);
  }
  if (!S_ISSOCK(st.st_mode) || st.st_uid != me) return fail(std::string(kErrNotOurs) + path);
  // One deadline for connect and send: a second launch ends promptly even
  // when the running instance is stuck.
  const auto deadline = Clock::now() + kPeerTimeout;
  int fd = connect_to(addr, deadline);
  if (fd >= 0) {
    // The listener is checked too: the file may have changed hands since lstat.
    uid_t uid;
    if (!peer_uid(fd, &uid) || uid != me) {
      ::close(fd);
      return fail(std::string(kErrOtherUser) + path);
    }
    auto frame = encode_launch_message({args, cwd});
    if (!frame) {
      ::close(fd);
      return Unexpected{frame.error()};
    }
    bool sent = send_all(fd, *frame, deadline);
    int err = errno;
    ::close(fd);
    if (!sent) return os_fail(kErrNoAnswer, path, err);
    path_ = path;
    return true;
  }
  if (errno == EAGAIN || errno == EWOULDBLOCK || errno == ETIMEDOUT) {
    return os_fail(kErrNoAnswer, path, errno);
  }
  if (errno == ECONNREFUSED) {
    // Left behind by an instance of ours that did not end cleanly: nobody listens.
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) return os_fail(kErrSocket, path, errno);
    return false;
  }
  if (errno == ENOENT) return false;
  return os_fail(kErrSocket, path, errno);
}

Result<bool> SingleInstance::listen_at(const std::string& path, SecondLaunch& on_second_launch) {
  sockaddr_un addr;
  if (!make_address(path, &addr)) return fail(std::string(kErrPathTooLong) + path);
  // The socket is bound and listening in a private folder first and only
  // then moved to `path`, never over anything there: a socket file at `path`
  // always has a listener behind it, so a launch that finds one refusing
  // connections may take it for stale. Bound at `path` directly, a launch
  // coming between bind and listen would remove it and become a second
  // primary. Inside the folder nothing else can hold the name, so a failed
  // bind there is an error, never a race lost. (A path too long for the
  // folder's longer name is bound directly.)
  StagingFolder staging;
  const bool staged = path.size() + StagingFolder::kExtraLength < sizeof addr.sun_path;
  if (staged && !staging.make(path)) return os_fail(kErrSocket, path, errno);
  const std::string bind_path = staged ? staging.socket() : path;
  sockaddr_un bind_addr;
  if (!make_address(bind_path, &bind_addr)) return fail(std::string(kErrPathTooLong) + bind_path);
  const uid_t me = ::geteuid();
  auto l = std::make_unique<Listener>();
  l->path = path;
  l->listen_fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (l->listen_fd < 0) return os_fail(kErrSocket, path, errno);
  // The socket file is owner-only from its first moment: Linux creates it
  // with the mode of the socket's inode (less the umask), set here with
  // fchmod. The process-wide umask is left alone, since other threads may
  // be creating files meanwhile. The explicit chmod below covers systems
  // that ignore the inode mode.
  (void)::fchmod(l->listen_fd, 0600);
  if (::bind(l->listen_fd, reinterpret_cast<const sockaddr*>(&bind_addr), sizeof bind_addr) != 0) {
    if (errno == EADDRINUSE && !staged) return false;  // another launch bound `path` first
    return os_fail(kErrSocket, bind_path, errno);
  }
  auto give_up = [&](int err) {
    if (!staged) ::unlink(path.c_str());  // a staged socket goes with its folder
    return os_fail(kErrSocket, path, err);
  };
  if (::chmod(bind_path.c_str(), 0600) != 0) return give_up(errno);
  struct stat mine {};
  if (::lstat(bind_path.c_str(), &mine) != 0) return give_up(errno);
  if (!S_ISSOCK(mine.st_mode) || mine.st_uid != me) return fail(std::string(kErrNotOurs) + bind_path);
  l->dev = mine.st_dev;
  l->ino = mine.st_ino;
  if (::listen(l->listen_fd, 16) != 0 || ::pipe2(l->wake, O_CLOEXEC | O_NONBLOCK) != 0) return give_up(errno);
  if (staged && !shell::rename_no_replace(bind_path, path)) {
    if (errno == EEXIST) return false;  // another launch got there first
    return os_fail(kErrSocket, path, errno);
  }
  l->on_second_launch = std::move(on_second_launch);
  Listener* raw = l.get();
  l->thread = std::thread([raw] {
    shell::name_this_thread("nilo-instance");
    raw->run();
  });
  listener_ = std::move(l);
  path_ = path;
  return true;
}

void SingleInstance::release() {
  if (!listener_) return;
  std::unique_ptr<Listener> l = std::move(listener_);
  char one = 1;
  while (::write(l->wake[1], &one, 1) < 0 && errno == EINTR) {
  }
  if (l->thread.joinable()) l->thread.join();
  // Remove the socket only if it is still ours: another instance may have
  // replaced a socket that was deleted from under us.
  struct stat st {};
  if (::lstat(l->path.c_str(), &st) == 0 && st.st_dev == l->dev && st.st_ino == l->ino) {
    ::unlink(l->path.c_str());
  }
}

std::string working_directory() {
  std::string buf(4096, '\0');
  for (;;) {
    if (::getcwd(buf.data(), buf.size()) != nullptr) {
      buf.resize(std::char_traits<char>::length(buf.c_str()));
      return buf;
    }
    if (errno != ERANGE || buf.size() > (1u << 20)) return {};
    buf.resize(buf.size() * 2);
  }
}

}  // namespace nilo::desktop
