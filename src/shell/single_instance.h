// One running instance per user: the first process to start listens on a local
// socket; a later launch finds it there, hands over its arguments and working
// directory and ends.
//
// Socket path: "/tmp/" + the bundle identifier with every "." and "-" replaced
// by "_" + "_si.sock" (single_instance_socket_path).
//
// Because /tmp is shared by every user of the machine, the socket is guarded:
//  - it is created owner-only (mode 0600);
//  - an existing path is used only when it is a socket owned by this user: a
//    stale socket of ours (nobody listening) is removed and bound again; any
//    other file, or a socket of another user, makes acquire fail and is left
//    untouched;
//  - the secondary sends its arguments only to a listener running as this
//    user (peer credentials), and the primary accepts messages only from
//    peers running as this user;
//  - a peer that sends nothing, too much or garbage is dropped after a short
//    deadline without holding up other peers.
//
// Wire format (one message per connection, secondary → primary, no answer):
//   u32 big-endian payload length, then the payload:
//   "NSI1", u32 count (>= 1), then count × (u32 length, bytes);
//   the first string is the working directory, the rest are the arguments.
// Strings are bytes as the OS gave them (not necessarily UTF-8).
//
// Threads: acquire and release on one thread (the main thread); the
// second-launch handler runs on the listener thread, one call at a time.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/result.h"

namespace nilo::shell {

enum class Role {
  Primary,    // this process holds the socket and listens
  Secondary,  // another instance runs and has this launch's arguments; end with status 0
};

// "/tmp/vid_uzarov_arodude_si.sock" for "vid.uzarov.arodude".
std::string single_instance_socket_path(std::string_view identifier);

struct LaunchMessage {
  std::vector<std::string> args;
  std::string cwd;
  friend bool operator==(const LaunchMessage&, const LaunchMessage&) = default;
};

inline constexpr std::uint32_t kMaxLaunchMessage = 1u << 20;  // payload bytes

// The framed message (length prefix included). Fails when it would exceed
// kMaxLaunchMessage.
Result<std::string> encode_launch_message(const LaunchMessage& message);
// Decodes one whole frame (length prefix included); null when the bytes are not
// exactly one well-formed frame.
std::optional<LaunchMessage> decode_launch_message(std::string_view frame);

class SingleInstance {
 public:
  using SecondLaunch = std::function<void(std::vector<std::string> args, std::string cwd)>;

  SingleInstance();
  ~SingleInstance();  // release()
  SingleInstance(const SingleInstance&) = delete;
  SingleInstance& operator=(const SingleInstance&) = delete;

  // Secondary when an instance of this user listens at `path` and took this
  // launch's `args` and `cwd` (returns within about a second even if that
  // instance is stuck). Otherwise binds `path`, starts the listener thread,
  // which calls `on_second_launch` for each later launch, and answers
  // Primary. Errors: the path is unusable (too long, not ours, cannot bind).
  // Call once.
  Result<Role> acquire(const std::string& path, const std::vector<std::string>& args,
                       const std::string& cwd, SecondLaunch on_second_launch);

  // Stops the listener (waiting for a handler call in progress) and removes
  // the socket if it is still the one this process bound. Idempotent; a no-op
  // for a secondary.
  void release();

  bool is_primary() const;

 private:
  struct Listener;
  std::unique_ptr<Listener> listener_;
};

}  // namespace nilo::shell
