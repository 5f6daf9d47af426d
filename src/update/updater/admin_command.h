// Replacing the bundle with administrator rights the macOS way: one shell
// command, run through AppleScript's "do shell script … with administrator
// privileges" (the system asks for an administrator's name and password).
// Linux builds install through the privileged helper of privileged_install.h
// instead, which never works on anything the user can write; this form is
// kept beside it, with its tests, for the macOS builds.
//
// Threads: the builders are pure, any thread. A PrivilegedRunner blocks until
// the command has ended; call it from the installing (worker) thread.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "util/result.h"

namespace nilo::update {

// Runs one shell command with administrator rights and reports its outcome
// (failure when the command fails, or the user refuses or cancels). Called on
// the installing thread; an implementation that must run on the UI thread hops
// there and waits.
using PrivilegedRunner = std::function<Status(const std::string& shell_command)>;

// The shell command that swaps in the extracted bundle with administrator
// rights. Both paths are quoted so every character is taken literally. The
// installed bundle is set aside next to itself first and put back if the new
// one cannot be moved into place; `extracted` may be on another filesystem.
std::string privileged_shell_command(const std::filesystem::path& bundle, const std::filesystem::path& extracted);

// The AppleScript that runs `shell_command` with administrator privileges:
// do shell script "<command, \ and " escaped>" with administrator privileges
std::string applescript_for(std::string_view shell_command);

// Runs `argv_prefix` + {command} without a shell in between and waits;
// success when it exits with status 0.
PrivilegedRunner make_spawn_runner(std::vector<std::string> argv_prefix);

// POSIX shell single-quoting: 'it'\''s'.
std::string shell_quote(std::string_view text);

}  // namespace nilo::update
