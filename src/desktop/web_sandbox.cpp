#include "desktop/web_sandbox.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace nilo::desktop {
namespace {

constexpr std::string_view kOffPrefix = "[shell] web content runs without a sandbox: ";

// A small file's text without its trailing line feed; nothing when it cannot
// be read (no such knob in this kernel; /proc/self/attr/current fails with
// EINVAL where no security module answers).
std::optional<std::string> read_value(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  char buffer[256];
  const ssize_t n = ::read(fd, buffer, sizeof buffer);
  ::close(fd);
  if (n < 0) return std::nullopt;
  std::string text(buffer, static_cast<std::size_t>(n));
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ' || text.back() == '\0')) text.pop_back();
  return text;
}

bool is(const std::optional<std::string>& value, std::string_view expected) {
  return value && *value == expected;
}

// The path below `root`: "/usr/bin/bwrap" under "/" is itself.
std::filesystem::path under(const std::filesystem::path& root, std::string_view absolute) {
  return root / std::filesystem::path(absolute).relative_path();
}

}  // namespace

SandboxChoice decide_web_sandbox(const SandboxHost& host) {
  if (!host.bubblewrap) return {false, kNoBubblewrap};
  if (!host.dbus_proxy) return {false, kNoDbusProxy};
  // Run by root or setuid, bubblewrap makes its namespaces with its own
  // privileges and asks for no user namespace: the limits below are for
  // unprivileged callers.
  if (host.root || host.bubblewrap_setuid) return {true, {}};
  if (is(host.max_user_namespaces, "0")) return {false, kNoUserNamespaces};
  if (is(host.unprivileged_userns_clone, "0")) return {false, kNoUnprivilegedUserNamespaces};
  if (is(host.apparmor_restrict_userns, "1") &&
      (!host.apparmor_label || host.apparmor_label->empty() || *host.apparmor_label == "unconfined")) {
    return {false, kAppArmorRefusesUserNamespaces};
  }
  return {true, {}};
}

std::string sandbox_off_line(const SandboxChoice& choice) {
  return std::string(kOffPrefix) + std::string(choice.reason);
}

SandboxHost read_sandbox_host(const std::filesystem::path& root) {
  SandboxHost host;
  const auto bwrap = under(root, kBubblewrapPath);
  host.bubblewrap = ::access(bwrap.c_str(), X_OK) == 0;
  struct stat st {};
  host.bubblewrap_setuid = host.bubblewrap && ::stat(bwrap.c_str(), &st) == 0 && st.st_uid == 0 &&
                           (st.st_mode & S_ISUID) != 0;
  host.dbus_proxy = ::access(under(root, kDbusProxyPath).c_str(), X_OK) == 0;
  host.root = ::getuid() == 0;
  host.max_user_namespaces = read_value(under(root, "/proc/sys/user/max_user_namespaces"));
  host.unprivileged_userns_clone = read_value(under(root, "/proc/sys/kernel/unprivileged_userns_clone"));
  host.apparmor_restrict_userns = read_value(under(root, "/proc/sys/kernel/apparmor_restrict_unprivileged_userns"));
  // Kernels with stacked security modules keep AppArmor's label in a file of
  // its own; /proc/self/attr/current is then another module's.
  host.apparmor_label = read_value(under(root, "/proc/self/attr/apparmor/current"));
  if (!host.apparmor_label) host.apparmor_label = read_value(under(root, "/proc/self/attr/current"));
  return host;
}

}  // namespace nilo::desktop
