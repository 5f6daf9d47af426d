// Where the running program lives on disk, as the path it was started from.
//
// Restart must run the program that is at that path now: after an update has
// replaced the file, /proc/self/exe still names the replaced one. So the path
// is made absolute once, at start, while the working folder and PATH are the
// ones the program was started with. Links are not resolved, so the path keeps
// the application bundle it was started from. Pure; any thread.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string_view>

namespace nilo::desktop {

// argv[0] made absolute: a path with "/" is taken relative to `cwd`; a bare
// name is looked up in `path_env` (":"-separated, an empty entry meaning the
// working folder) as the shell did, the first entry holding an executable
// file of that name winning. "." components are dropped. Nothing when argv[0]
// is empty or the name is not found.
std::optional<std::filesystem::path> absolute_program_path(
    std::string_view argv0, const std::filesystem::path& cwd, std::string_view path_env,
    const std::function<bool(const std::filesystem::path&)>& is_executable);

// The path for this process: absolute_program_path over the real working
// folder, PATH and file system, else the file /proc/self/exe names now.
std::filesystem::path startup_executable_path(std::string_view argv0);

}  // namespace nilo::desktop
