// Whether the web content runs in WebKit's sandbox, decided once at start
// from what this machine offers.
//
// WebKit's sandbox starts every web process under bubblewrap (/usr/bin/bwrap)
// in namespaces of its own: a mount namespace that shows the system's
// read-only folders but not the user's home, with the process's D-Bus traffic
// filtered through xdg-dbus-proxy (/usr/bin/xdg-dbus-proxy). bubblewrap needs
// either privileges (run by root, or installed setuid root) or a user
// namespace. Where the system refuses one, bubblewrap cannot start and WebKit
// ends the whole application as the first web process starts ("Failed to
// fully launch dbus-proxy"). So where it is known in advance that bubblewrap
// cannot start, the web content runs unsandboxed, as webkit2gtk-4.1 runs it
// by default, and the application says why in one line (sandbox_off_line).
// The cases, after bubblewrap's own rules:
//  - bubblewrap or xdg-dbus-proxy is not installed;
//  - unprivileged: user.max_user_namespaces is 0, or Debian's
//    kernel.unprivileged_userns_clone is 0, or AppArmor's
//    kernel.apparmor_restrict_unprivileged_userns is 1 and this process runs
//    without an AppArmor profile (the installed profile grants it `userns`).
// Refusals that only a start can show (a seccomp filter of a container, a
// profile that does not grant `userns`) are not foreseen here: that would
// take a trial process on every start.
//
// Threads: decide_web_sandbox and sandbox_off_line are pure, any thread.
// read_sandbox_host reads a few small files of /proc and stats two
// programs; it starts no process.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace nilo::desktop {

inline constexpr std::string_view kBubblewrapPath = "/usr/bin/bwrap";
inline constexpr std::string_view kDbusProxyPath = "/usr/bin/xdg-dbus-proxy";

// What the decision looks at. A file that could not be read is nothing.
struct SandboxHost {
  bool bubblewrap = false;          // kBubblewrapPath is an executable file
  bool bubblewrap_setuid = false;   // ... owned by root with the set-user-ID bit
  bool dbus_proxy = false;          // kDbusProxyPath is an executable file
  bool root = false;                // this process's real user is root
  std::optional<std::string> max_user_namespaces;        // /proc/sys/user/max_user_namespaces
  std::optional<std::string> unprivileged_userns_clone;  // /proc/sys/kernel/unprivileged_userns_clone
  std::optional<std::string> apparmor_restrict_userns;   // /proc/sys/kernel/apparmor_restrict_unprivileged_userns
  // This process's AppArmor label ("unconfined", "nilo-ai (unconfined)"),
  // from /proc/self/attr/apparmor/current, else /proc/self/attr/current.
  std::optional<std::string> apparmor_label;
};

struct SandboxChoice {
  bool enabled = false;
  std::string_view reason;  // why not, when not enabled; empty otherwise
};

// The reasons decide_web_sandbox gives (after "runs without a sandbox: ").
inline constexpr std::string_view kNoBubblewrap = "bubblewrap (/usr/bin/bwrap) is not installed";
inline constexpr std::string_view kNoDbusProxy = "xdg-dbus-proxy (/usr/bin/xdg-dbus-proxy) is not installed";
inline constexpr std::string_view kNoUserNamespaces =
    "the system allows no user namespaces (user.max_user_namespaces is 0)";
inline constexpr std::string_view kNoUnprivilegedUserNamespaces =
    "the system refuses user namespaces to unprivileged programs (kernel.unprivileged_userns_clone is 0)";
inline constexpr std::string_view kAppArmorRefusesUserNamespaces =
    "AppArmor refuses user namespaces to programs without a profile "
    "(kernel.apparmor_restrict_unprivileged_userns is 1) and no profile is loaded for this program";

SandboxChoice decide_web_sandbox(const SandboxHost& host);

// "[shell] web content runs without a sandbox: " + the choice's reason.
std::string sandbox_off_line(const SandboxChoice& choice);

// The facts of this machine and process. `root` is where the file system
// starts ("/"; a folder laid out like it in tests); the real user is this
// process's.
SandboxHost read_sandbox_host(const std::filesystem::path& root = "/");

}  // namespace nilo::desktop
