/*
 * Builds the shell command that swaps an app bundle for an extracted one, wraps it in AppleScript
 * that asks for administrator rights, and makes a runner for such text. Quoting happens at two
 * levels: paths for the shell, then the whole command for AppleScript. The runner passes its text
 * as the last argument, waits for the program and reports any exit but 0 as a failure.
 */
#include "update/updater/admin_command.h"

#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstring>

extern char** environ;

namespace nilo::update {
namespace fs = std::filesystem;
namespace {

std::string os_error(int err) { return std::strerror(err); }

}  // namespace

// A quote in the text closes the string, adds an escaped quote and reopens it: a'b becomes
// 'a'\''b'.
std::string shell_quote(std::string_view text) {
  std::string out = "'";
  for (char c : text) {
    if (c == '\'') out += "'\\''";
    else out += c;
  }
  return out + "'";
}

std::string privileged_shell_command(const fs::path& bundle_in, const fs::path& extracted) {
  // "/opt/A.app/" has no filename. With the slash kept, "$b.nilo-new" would lie inside the bundle,
  // not beside it.
  const fs::path bundle = bundle_in.has_filename() ? bundle_in : bundle_in.parent_path();
  // The old bundle is set aside beside itself (a rename) and put back when the
  // new one cannot be moved in; the extracted one may come from another
  // filesystem, which mv copies.
  return "b=" + shell_quote(bundle.string()) + " e=" + shell_quote(extracted.string()) +
         "; n=\"$b.nilo-new\" o=\"$b.nilo-old\"; "
         "rm -rf -- \"$n\" \"$o\" || exit 1; "
         "mv -- \"$e\" \"$n\" || { rm -rf -- \"$n\"; exit 1; }; "
         "mv -- \"$b\" \"$o\" || { rm -rf -- \"$n\"; exit 1; }; "
         "mv -- \"$n\" \"$b\" || { mv -- \"$o\" \"$b\"; rm -rf -- \"$n\"; exit 1; }; "
         "rm -rf -- \"$o\"; exit 0";
}

std::string applescript_for(std::string_view shell_command) {
  std::string escaped;
  for (char c : shell_command) {
    if (c == '\\' || c == '"') escaped += '\\';
    escaped += c;
  }
  return "do shell script \"" + escaped + "\" with administrator privileges";
}

PrivilegedRunner make_spawn_runner(std::vector<std::string> argv_prefix) {
  return [prefix = std::move(argv_prefix)](const std::string& command) -> Status {
    if (prefix.empty()) return fail("no program to run");
    std::vector<std::string> args = prefix;
    args.push_back(command);
    std::vector<char*> argv;
    // These pointers refer into args, which must stay unchanged until the spawn.
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    // Returns the error number itself, so rc is reported and not errno.
    int rc = posix_spawn(&pid, args[0].c_str(), nullptr, nullptr, argv.data(), environ);
    if (rc != 0) return fail("could not start " + args[0] + ": " + os_error(rc));
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
      if (errno != EINTR) return fail("could not wait for " + args[0] + ": " + os_error(errno));
    }
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return {};
    if (WIFEXITED(status)) return fail(args[0] + " exited with status " + std::to_string(WEXITSTATUS(status)));
    return fail(args[0] + " was ended by signal " + std::to_string(WTERMSIG(status)));
  };
}

}  // namespace nilo::update
