/*
 * Turns argv[0] into an absolute path, searching PATH only when it holds no slash. The search asks
 * about files through a callback, for which startup_executable_path passes executable_file; when
 * no path comes back, the /proc link is read instead.
 */
#include "desktop/executable_path.h"

#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "desktop/user_dirs.h"

namespace nilo::desktop {
namespace fs = std::filesystem;
namespace {

fs::path without_dot_components(const fs::path& p) {
  fs::path out;
  for (const auto& part : p) {
    // Iterating "a/./b/" gives "a", ".", "b" and an empty last part, which leaves "a/b".
    if (part == "." || part.empty()) continue;
    out /= part;
  }
  return out;
}

// Folders can have execute permission too, hence the regular-file test. stat follows links, so a
// link to a program counts.
bool executable_file(const fs::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(p.c_str(), X_OK) == 0;
}

}  // namespace

std::optional<fs::path> absolute_program_path(std::string_view argv0, const fs::path& cwd, std::string_view path_env,
                                              const std::function<bool(const fs::path&)>& is_executable) {
  if (argv0.empty()) return std::nullopt;
  if (argv0.find('/') != std::string_view::npos) {
    fs::path p(argv0);
    return without_dot_components(p.is_absolute() ? p : cwd / p);
  }
  while (true) {
    const std::size_t colon = path_env.find(':');
    // Without a colon substr takes the whole rest, so the last entry is still tried, and an empty
    // PATH acts as one empty entry.
    const std::string_view entry = path_env.substr(0, colon);
    fs::path dir = entry.empty() ? cwd : fs::path(entry);
    if (dir.is_relative()) dir = cwd / dir;
    fs::path candidate = without_dot_components(dir / fs::path(argv0));
    if (is_executable(candidate)) return candidate;
    if (colon == std::string_view::npos) return std::nullopt;
    path_env.remove_prefix(colon + 1);
  }
}

fs::path startup_executable_path(std::string_view argv0) {
  std::error_code ec;
  fs::path cwd = fs::current_path(ec);
  const auto path_env = environment("PATH");
  if (!ec) {
    if (auto p = absolute_program_path(argv0, cwd, path_env ? *path_env : "/bin:/usr/bin", executable_file)) return *p;
  }
  // An unreadable link gives an empty path, not an exception.
  return fs::read_symlink("/proc/self/exe", ec);
}

}  // namespace nilo::desktop
