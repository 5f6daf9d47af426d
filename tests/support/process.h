// Child processes for tests: running a command to its end, and running test
// code as another, unprivileged user (nobody), alone or with its privileged
// requests answered by the test.
//
// run, as_nobody and run_as_nobody block the calling thread until the child
// has ended and reap it. No shell is involved unless the command itself is
// /bin/sh. Forking from a test needs a process with no other threads running.
#pragma once

#include <sys/types.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "util/nobody.h"
#include "util/result.h"

namespace nilo::test {

struct RunResult {
  int status = -1;     // exit status, or -1 when it did not exit normally or could not start
  std::string output;  // stdout and stderr, interleaved as written
};

// Runs `args` (looked up on PATH) with this process's environment plus
// `extra_env` ("NAME=value" entries) and stdin from /dev/null.
RunResult run(const std::vector<std::string>& args, const std::vector<std::string>& extra_env = {});

// The user and group nobody, the other user of the tests that need one.
using util::kNobody;

// Makes the calling process nobody, without supplementary groups: for a
// forked child, as root. Returns whether it worked.
[[nodiscard]] bool become_nobody();

// Runs `child` in a forked process as nobody and returns its exit status: 90
// when it could not become nobody, 99 when it did not exit normally.
int as_nobody(const std::function<int()>& child);

// What code run by run_as_nobody returned and asked for.
struct Unprivileged {
  Status result;
  std::vector<std::string> privileged_commands;  // what the code asked to run with rights, in order
};

// Asks the parent to run a shell command with rights; fails when it refuses.
using PrivilegedRunner = std::function<Status(const std::string& command)>;

// Runs `body` in a forked child as the user nobody, with `child_env`
// ("NAME=value") added to its environment. The runner given to the body
// forwards each command to this (root) process, which runs it with /bin/sh
// when `grant` is true, or refuses it. Needs root: returns nullopt otherwise.
// Fork from a test with no other threads running.
std::optional<Unprivileged> run_as_nobody(const std::function<Status(const PrivilegedRunner&)>& body, bool grant,
                                          const std::vector<std::string>& child_env = {});

}  // namespace nilo::test
