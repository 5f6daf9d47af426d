// One running instance per user: the first process to start listens on a local
// socket; a later launch finds it there, hands over its arguments and working
// directory and ends.
//
// Socket path: "/tmp/" + the bundle identifier with every "." and "-" replaced
// by "_" + "_si.sock" (single_instance_socket_path).
//
// Because /tmp is shared by every user of the machine, the fixed path may
// belong to someone else (another user's instance, socket or file). Then this
// user's instance listens at the same name in its own $XDG_RUNTIME_DIR
// instead (SocketPlaces), and a later launch looks in both places, so one user
// never keeps another from starting. The socket is guarded:
//  - it is created owner-only (mode 0600);
//  - it is bound and listening in a private folder beside the path (mkdtemp,
//    mode 0700) and only then moved to the path, never over anything there:
//    a socket file at the path always has a listener behind it, and no file
//    that someone else makes ahead of time beside the path stops a launch;
//  - an existing path is used only when it is a socket owned by this user: a
//    stale socket of ours (nobody listening) is removed and bound again; any
//    other file, or a socket of another user, is left untouched: it is
//    never unlinked;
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

namespace nilo::desktop {

// The tag of this module's log lines.
inline constexpr std::string_view kLogTag = "single-instance";

enum class Role {
  Primary,    // this process holds the socket and listens
  Secondary,  // another instance runs and has this launch's arguments; end with status 0
};

// "/tmp/vid_uzarov_arodude_si.sock" for "vid.uzarov.arodude".
std::string single_instance_socket_path(std::string_view identifier);

// The places this user's instance may listen at.
struct SocketPlaces {
  std::string fixed;     // single_instance_socket_path
  std::string per_user;  // the same file name in $XDG_RUNTIME_DIR; "" when there is no usable one
};
// `runtime_dir` ($XDG_RUNTIME_DIR, may be null) counts only when it is an
// absolute path to a folder of this user that nobody else may enter, as the
// XDG base-directory rules require of it.
SocketPlaces single_instance_socket_places(std::string_view identifier, const char* runtime_dir);
// The same with this process's $XDG_RUNTIME_DIR.
SocketPlaces single_instance_socket_places(std::string_view identifier);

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

// One connection's bytes as they arrive, in pieces of any size, up to the end
// of its one frame. add() answers true once the connection is finished with:
// the frame is whole (message() then holds it when it is well formed), its
// length prefix exceeds kMaxLaunchMessage, or more bytes came than the frame
// holds (a peer sends one message only). It never keeps more than one frame's
// bytes plus the last piece. Not thread-safe; one object per connection.
class LaunchMessageReader {
 public:
  [[nodiscard]] bool add(std::string_view bytes);
  // The message, once add() answered true for a well-formed frame; else null.
  const std::optional<LaunchMessage>& message() const { return message_; }

 private:
  std::string buffer_;
  bool done_ = false;
  std::optional<LaunchMessage> message_;
};

// The working directory, "" when it cannot be determined.
std::string working_directory();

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
  // The same over both places: a running instance is looked for at the fixed
  // path (when it is free or ours) and at the per-user path; with none found,
  // this process listens at the fixed path, or at the per-user path when the
  // fixed one belongs to someone else. Fails when the fixed path belongs to
  // someone else and there is no per-user path.
  Result<Role> acquire(const SocketPlaces& places, const std::vector<std::string>& args,
                       const std::string& cwd, SecondLaunch on_second_launch);

  // The lookup that acquire starts with, on its own: hands `args` and `cwd` to
  // an instance of this user listening at either place and answers true, or
  // answers false when none listens there (removing a stale socket of ours on
  // the way); never listens itself. A launch may take this step before it
  // loads what only a first instance needs, and acquire afterwards: acquire
  // looks again, so an instance that started in between is still found.
  Result<bool> hand_over_to_running(const SocketPlaces& places, const std::vector<std::string>& args,
                                    const std::string& cwd);

  // After acquire or a hand-over: the path this process listens at or handed over to.
  const std::string& path() const { return path_; }
  // After acquire or a hand-over: whether the fixed path belonged to someone else.
  bool fixed_path_taken() const { return fixed_taken_; }
  // After acquire or a hand-over that found an instance: when the fixed path
  // belonged to someone else, the line that says where this launch went
  // instead, "<fixed path> is not this user's socket; using <path>" (logged
  // under kLogTag); "" otherwise.
  std::string place_note(const SocketPlaces& places) const;

  // Stops the listener (waiting for a handler call in progress) and removes
  // the socket if it is still the one this process bound. Idempotent; a no-op
  // for a secondary.
  void release();

  bool is_primary() const;

 private:
  struct Listener;
  // Secondary: handed over (true) or nobody listens at `path` (false).
  Result<bool> hand_over(const std::string& path, const std::vector<std::string>& args,
                         const std::string& cwd);
  // Primary (true), or another launch bound `path` first (false).
  Result<bool> listen_at(const std::string& path, SecondLaunch& on_second_launch);

  std::unique_ptr<Listener> listener_;
  std::string path_;
  bool fixed_taken_ = false;
};

}  // namespace nilo::desktop
