/*
 * Starts child processes, gathers what they report and reaps them. Commands are spawned with both
 * output streams captured through one pipe, while test code that must lack root rights runs in a
 * forked child that first becomes nobody. With run_as_nobody, two pipes join the processes: the
 * child sends command requests and at last its result, and the parent answers each request before
 * reading on. Each side closes the pipe ends it does not use, so that a reader sees the end of the
 * stream once the other side is gone.
 */
#include "support/process.h"

#include <fcntl.h>
#include <grp.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "util/nobody.h"

extern char** environ;

namespace nilo::test {

RunResult run(const std::vector<std::string>& args, const std::vector<std::string>& extra_env) {
  if (args.empty()) return {};
  int fds[2];
  if (pipe(fds) != 0) return {};
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
  posix_spawn_file_actions_adddup2(&fa, fds[1], 2);
  posix_spawn_file_actions_addclose(&fa, fds[0]);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  // posix_spawnp wants writable char pointers, so the arguments are copied; `a` keeps them alive
  // until the call is over.
  std::vector<std::string> a = args;
  std::vector<char*> argv;
  for (auto& s : a) argv.push_back(s.data());
  argv.push_back(nullptr);
  // The strings are all stored before any pointer is taken: growing the vector could move them and
  // leave earlier pointers dangling.
  std::vector<std::string> env_store;
  for (char** e = environ; *e; ++e) env_store.emplace_back(*e);
  for (const auto& e : extra_env) env_store.push_back(e);
  std::vector<char*> envp;
  for (auto& s : env_store) envp.push_back(s.data());
  envp.push_back(nullptr);
  pid_t pid = 0;
  int rc = posix_spawnp(&pid, a[0].c_str(), &fa, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&fa);
  // While the parent holds this write end, the read loop below would never see the end of the
  // output.
  close(fds[1]);
  RunResult r;
  if (rc != 0) {
    close(fds[0]);
    r.output = "spawn failed";
    return r;
  }
  char buf[4096];
  // The output is drained before waitpid, because a child that fills the pipe blocks until someone
  // reads and would never exit.
  for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;) r.output.append(buf, static_cast<size_t>(n));
  close(fds[0]);
  int st = 0;
  waitpid(pid, &st, 0);
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  return r;
}

namespace {

// Messages between the parent and the unprivileged child: one kind letter,
// the length of the text, a newline, the text.
void write_msg(int fd, char kind, const std::string& text) {
  std::string msg = std::string(1, kind) + std::to_string(text.size()) + "\n" + text;
  for (size_t off = 0; off < msg.size();) {
    ssize_t n = write(fd, msg.data() + off, msg.size() - off);
    if (n <= 0) return;
    off += static_cast<size_t>(n);
  }
}

// The header is read byte by byte so that nothing of the text is consumed with it. False means the
// stream ended or broke before a message was complete.
bool read_msg(int fd, char& kind, std::string& text) {
  std::string header;
  char c;
  while (true) {
    if (read(fd, &c, 1) != 1) return false;
    if (c == '\n') break;
    header += c;
  }
  // The shortest valid header is a kind and one digit, such as "O0" for a success without text.
  if (header.size() < 2) return false;
  kind = header[0];
  size_t n = std::stoul(header.substr(1));
  text.resize(n);
  for (size_t off = 0; off < n;) {
    ssize_t r = read(fd, text.data() + off, n - off);
    if (r <= 0) return false;
    off += static_cast<size_t>(r);
  }
  return true;
}

}  // namespace

// The order matters: once setuid has given up root, the process may no longer change its groups.
bool become_nobody() { return setgroups(0, nullptr) == 0 && setgid(kNobody) == 0 && setuid(kNobody) == 0; }

int as_nobody(const std::function<int()>& child) {
  pid_t pid = fork();
  if (pid == 0) {
    if (!become_nobody()) _exit(90);
    // _exit skips the exit handlers and the flushing of stdio buffers that the child inherited
    // from the test process.
    _exit(child());
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 99;
}

std::optional<Unprivileged> run_as_nobody(const std::function<Status(const PrivilegedRunner&)>& body, bool grant,
                                          const std::vector<std::string>& child_env) {
  if (geteuid() != 0) return std::nullopt;
  int up[2], down[2];  // child -> parent, parent -> child
  if (pipe(up) != 0 || pipe(down) != 0) return std::nullopt;

  pid_t pid = fork();
  if (pid == 0) {
    close(up[0]);
    close(down[1]);
    // putenv keeps the pointer instead of copying; the strings live in the child's copy of memory
    // until it exits.
    for (const auto& e : child_env) putenv(const_cast<char*>(e.c_str()));
    if (!become_nobody()) _exit(99);
    // Each call sends one request and blocks until its answer arrives, so requests and answers
    // stay paired without numbering. An answer other than "ok" becomes the error message.
    PrivilegedRunner runner = [&](const std::string& command) -> Status {
      write_msg(up[1], 'R', command);
      char kind;
      std::string answer;
      if (!read_msg(down[0], kind, answer)) return fail("no answer");
      if (answer != "ok") return fail(answer);
      return {};
    };
    Status st = body(runner);
    write_msg(up[1], st.ok() ? 'O' : 'E', st.ok() ? "" : st.error().message);
    _exit(0);
  }
  close(up[1]);
  close(down[0]);
  Unprivileged out;
  char kind;
  std::string text;
  bool finished = false;
  // 'R' is answered and the loop goes on; another kind is the final result, where 'O' means
  // success and the rest failure with the text as message.
  while (read_msg(up[0], kind, text)) {
    if (kind == 'R') {
      out.privileged_commands.push_back(text);
      std::string answer = "refused by the test";
      if (grant) {
        RunResult r = run({"/bin/sh", "-c", text});
        answer = r.status == 0 ? "ok" : "command failed: " + r.output;
      }
      write_msg(down[1], 'A', answer);
      continue;
    }
    out.result = kind == 'O' ? Status{} : Status{fail(text)};
    finished = true;
    break;
  }
  close(up[0]);
  close(down[1]);
  int st = 0;
  waitpid(pid, &st, 0);
  // A child that crashed or could not become nobody sends no final message; its pipe end closes,
  // read_msg returns false and the loop ends here.
  if (!finished) out.result = fail("the unprivileged child ended without a result");
  return out;
}

}  // namespace nilo::test
