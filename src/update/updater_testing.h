// Test helpers for the updater's tests: temporary folders, tree snapshots,
// gzip + tar packages built in memory, Debian's minisign, the loopback https
// server, and running code as an unprivileged user. Tests only.
#pragma once

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <grp.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "util/result.h"

extern char** environ;

namespace nilo::update::testing {
namespace fs = std::filesystem;

// A file that cannot be opened reads as an empty string, the same as an empty file.
inline std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}
// Creates missing parent folders and replaces old content, so tests can write deep paths in one
// call.
inline void write_file(const fs::path& p, std::string_view data) {
  fs::create_directories(p.parent_path());
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(data.data(), static_cast<std::streamsize>(data.size()));
}
inline std::vector<std::uint8_t> to_bytes(std::string_view s) { return {s.begin(), s.end()}; }

// A fresh folder, removed with its contents at the end of the scope.
class TempDir {
 public:
  explicit TempDir(const fs::path& base = fs::temp_directory_path(), const std::string& prefix = "nilo-test-") {
    // mkdtemp overwrites the six X characters in place, which is why the pattern is a modifiable
    // string and not a temporary.
    std::string pattern = (base / (prefix + "XXXXXX")).string();
    if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed in " + base.string());
    // Resolves symlinks in the base folder, so path() can be compared with paths that other code
    // has resolved.
    path_ = fs::canonical(pattern);
  }
  ~TempDir() {
    std::error_code ec;
    // Folders a test made read-only must not stop the clean-up.
    for (auto it = fs::recursive_directory_iterator(path_, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
      // The iterator enters a folder on the increment that follows, so adding the owner's rights
      // here lets it open a folder that was unreadable. Symlinks are left out because is_directory
      // and permissions both follow them, and the change would land on a target that may lie
      // outside the tree.
      if (it->is_directory(ec) && !it->is_symlink(ec)) fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
    }
    fs::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// Every entry below `root` with its type, permission bits and content or link
// target: equal snapshots mean an untouched tree.
inline std::map<std::string, std::string> snapshot(const fs::path& root) {
  std::map<std::string, std::string> out;
  std::error_code ec;
  // symlink_status does not follow the root, so a dangling link still counts as present. A missing
  // root gives an empty map.
  if (!fs::exists(fs::symlink_status(root, ec))) return out;
  // lstat looks at a link itself, not its target. The mode is printed in decimal and includes the
  // set-id and sticky bits: a 0644 file holding "hi" becomes "file 420 hi".
  auto describe = [](const fs::path& p) {
    struct stat st{};
    lstat(p.c_str(), &st);
    std::string mode = std::to_string(st.st_mode & 07777);
    if (S_ISLNK(st.st_mode)) return "link " + fs::read_symlink(p).string();
    if (S_ISDIR(st.st_mode)) return "dir " + mode;
    return "file " + mode + " " + read_file(p);
  };
  out["."] = describe(root);
  for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    // Keys are relative to the root, so trees in two different places can be compared.
    out[it->path().lexically_relative(root).string()] = describe(it->path());
  }
  return out;
}

// Sorted because a directory is listed in no particular order. A missing folder gives an empty
// list.
inline std::vector<std::string> list_dir(const fs::path& dir) {
  std::vector<std::string> names;
  std::error_code ec;
  for (auto& e : fs::directory_iterator(dir, ec)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// ---- packages -----------------------------------------------------------------

struct TarEntry {
  // bundle_entries fills these fields by position, so their order matters.
  enum Kind { File, Dir, Symlink, Hardlink, CharDevice, Fifo } kind = File;
  std::string path;
  std::string data;  // file content, or link target
  unsigned mode = 0644;
  long mtime = 1767225600;  // 2026-01-01
};

inline std::vector<std::uint8_t> make_package(const std::vector<TarEntry>& entries, bool gzip = true) {
  std::vector<std::uint8_t> out;
  archive* a = archive_write_new();
  if (gzip) archive_write_add_filter_gzip(a);
  archive_write_set_format_pax_restricted(a);
  // Turns off padding of the last block, so the package ends where its data ends.
  archive_write_set_bytes_in_last_block(a, 1);
  // libarchive hands over output in pieces; the callback appends each to `out` through the user
  // pointer and returns n to say that all of it was taken.
  archive_write_open2(
      a, &out, nullptr,
      [](archive*, void* user, const void* buf, size_t n) -> la_ssize_t {
        auto* v = static_cast<std::vector<std::uint8_t>*>(user);
        v->insert(v->end(), static_cast<const std::uint8_t*>(buf), static_cast<const std::uint8_t*>(buf) + n);
        return static_cast<la_ssize_t>(n);
      },
      nullptr, nullptr);
  for (const auto& e : entries) {
    archive_entry* entry = archive_entry_new();
    archive_entry_set_pathname(entry, e.path.c_str());
    archive_entry_set_mtime(entry, e.mtime, 0);
    archive_entry_set_perm(entry, e.mode);
    switch (e.kind) {
      case TarEntry::File:
        archive_entry_set_filetype(entry, AE_IFREG);
        // The tar header stores the size ahead of the content, so it must be set before the header
        // is written.
        archive_entry_set_size(entry, static_cast<la_int64_t>(e.data.size()));
        break;
      case TarEntry::Dir: archive_entry_set_filetype(entry, AE_IFDIR); break;
      case TarEntry::Symlink:
        archive_entry_set_filetype(entry, AE_IFLNK);
        archive_entry_set_symlink(entry, e.data.c_str());
        break;
      case TarEntry::Hardlink:
        // A hard link is a regular-file entry that names an earlier path and carries no content,
        // so its target should come before it in the list.
        archive_entry_set_filetype(entry, AE_IFREG);
        archive_entry_set_hardlink(entry, e.data.c_str());
        break;
      case TarEntry::CharDevice:
        archive_entry_set_filetype(entry, AE_IFCHR);
        archive_entry_set_rdev(entry, makedev(1, 3));
        break;
      case TarEntry::Fifo: archive_entry_set_filetype(entry, AE_IFIFO); break;
    }
    archive_write_header(a, entry);
    if (e.kind == TarEntry::File && !e.data.empty()) archive_write_data(a, e.data.data(), e.data.size());
    archive_entry_free(entry);
  }
  // Closing writes the end of the archive and what the gzip filter still holds into `out`, so it
  // has to come before the return.
  archive_write_close(a);
  archive_write_free(a);
  return out;
}

// A small application bundle whose files carry `version`.
inline std::vector<TarEntry> bundle_entries(const std::string& version, const std::string& top = "Nilo AI.app") {
  // Some parent folders, such as Contents/Resources, have no entry of their own, so an extractor
  // has to create them. The links form a chain: Web.framework/Web leads to Versions/Current/Web,
  // and Current leads to A.
  return {
      {TarEntry::Dir, top, "", 0755},
      {TarEntry::Dir, top + "/Contents", "", 0755},
      {TarEntry::Dir, top + "/Contents/MacOS", "", 0755},
      {TarEntry::File, top + "/Contents/MacOS/Nilo AI", "#!/bin/sh\necho " + version + "\n", 0755},
      {TarEntry::File, top + "/Contents/Info.plist", "<plist>" + version + "</plist>\n", 0644},
      {TarEntry::Dir, top + "/Contents/Frameworks/Web.framework/Versions/A", "", 0755},
      {TarEntry::File, top + "/Contents/Frameworks/Web.framework/Versions/A/Web", "lib " + version, 0644},
      {TarEntry::Symlink, top + "/Contents/Frameworks/Web.framework/Versions/Current", "A"},
      {TarEntry::Symlink, top + "/Contents/Frameworks/Web.framework/Web", "Versions/Current/Web"},
      {TarEntry::Hardlink, top + "/Contents/Resources/version.txt", top + "/Contents/Info.plist"},
  };
}

// Writes an installed bundle of `version` at `bundle`, as the package would.
inline void write_bundle(const fs::path& bundle, const std::string& version) {
  // Writes just the executable and Info.plist, without the frameworks and links of bundle_entries.
  // The two texts repeat those used there, so change them together.
  write_file(bundle / "Contents/MacOS/Nilo AI", "#!/bin/sh\necho " + version + "\n");
  fs::permissions(bundle / "Contents/MacOS/Nilo AI", fs::perms(0755));
  write_file(bundle / "Contents/Info.plist", "<plist>" + version + "</plist>\n");
}

// ---- processes ----------------------------------------------------------------

struct RunResult {
  int status = -1;  // exit status, or -1 when it did not exit normally
  std::string output;
};

// Runs argv without a shell, capturing stdout and stderr.
inline RunResult run(const std::vector<std::string>& args, const std::vector<std::string>& extra_env = {}) {
  int fds[2];
  if (pipe(fds) != 0) return {};
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  // Both streams share one pipe, so error messages are mixed into the output.
  posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
  posix_spawn_file_actions_adddup2(&fa, fds[1], 2);
  posix_spawn_file_actions_addclose(&fa, fds[0]);
  // With /dev/null as input, a tool that asks a question meets end of file and does not hang the
  // test.
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  // exec wants modifiable char pointers, hence the copies. Each vector of strings is filled before
  // pointers into it are taken, because growth would move the strings and leave the pointers
  // dangling.
  std::vector<std::string> a = args;
  std::vector<char*> argv;
  for (auto& s : a) argv.push_back(s.data());
  argv.push_back(nullptr);
  std::vector<std::string> env_store;
  for (char** e = environ; *e; ++e) env_store.emplace_back(*e);
  for (const auto& e : extra_env) env_store.push_back(e);
  std::vector<char*> envp;
  for (auto& s : env_store) envp.push_back(s.data());
  envp.push_back(nullptr);
  pid_t pid = 0;
  int rc = posix_spawnp(&pid, a[0].c_str(), &fa, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&fa);
  // While this process holds a write end, the read loop below would not see end of file.
  close(fds[1]);
  RunResult r;
  if (rc != 0) {
    close(fds[0]);
    r.output = "spawn failed";
    return r;
  }
  char buf[4096];
  // The output is drained before waitpid: a child that fills the pipe blocks until someone reads,
  // and waiting first would deadlock.
  for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;) r.output.append(buf, static_cast<size_t>(n));
  close(fds[0]);
  int st = 0;
  waitpid(pid, &st, 0);
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  return r;
}

// ---- minisign (Debian's, the real peer) ------------------------------------------

struct KeyPair {
  fs::path public_key, secret_key;
};

inline KeyPair minisign_keypair(const fs::path& dir, const std::string& name) {
  KeyPair k{dir / (name + ".pub"), dir / (name + ".key")};
  // -W makes a key without a password, so signing later needs no prompt, and -f replaces an
  // existing pair.
  RunResult r = run({"minisign", "-G", "-W", "-f", "-p", k.public_key.string(), "-s", k.secret_key.string()});
  EXPECT_EQ(r.status, 0) << r.output;
  return k;
}

// The Base64 of the signature file for `file`.
inline std::string minisign_sign(const KeyPair& key, const fs::path& file, const std::string& trusted_comment,
                                 bool legacy = false) {
  fs::path sig = file.string() + ".minisig";
  std::vector<std::string> args = {"minisign", "-S", "-s", key.secret_key.string(), "-m", file.string(),
                                   "-x", sig.string(), "-t", trusted_comment};
  // Index 2 puts the option right after "-S", ahead of the "-s" and its key path.
  if (legacy) args.insert(args.begin() + 2, "-l");
  RunResult r = run(args);
  EXPECT_EQ(r.status, 0) << r.output;
  // -w0 stops line wrapping, so the result has no newline, which a strict Base64 decoder would
  // reject.
  RunResult b = run({"base64", "-w0", sig.string()});
  EXPECT_EQ(b.status, 0) << b.output;
  return b.output;
}

inline std::string base64_of_file(const fs::path& p) { return run({"base64", "-w0", p.string()}).output; }

// ---- loopback https server ---------------------------------------------------------

// The test CA and tmpfs provided by tests/run-with-test-ca.sh, if any.
inline std::optional<fs::path> test_tls_dir() {
  const char* d = std::getenv("NILO_TEST_TLS_DIR");
  // Unset and empty count alike as not provided, so a test can skip itself.
  if (!d || !*d) return std::nullopt;
  return fs::path(d);
}
inline std::optional<fs::path> test_tmpfs() {
  const char* d = std::getenv("NILO_TEST_TMPFS");
  if (!d || !*d) return std::nullopt;
  return fs::path(d);
}

// Runs the server as a child process and talks to it through two files: the routes it serves and
// the log of requests. The constructor returns once the port is known. File names include the
// certificate name, so servers with different certificates can share a work folder, which must
// outlive them.
class HttpsServer {
 public:
  // `cert` names a certificate of the test CA folder: "server", "wrongname", "untrusted".
  HttpsServer(const fs::path& tls_dir, const fs::path& work, const std::string& cert = "server")
      : routes_(work / ("routes-" + cert + ".json")), log_(work / ("requests-" + cert + ".log")) {
    write_file(routes_, "{}");
    write_file(log_, "");
    int fds[2];
    if (pipe(fds) != 0) throw std::runtime_error("pipe");
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
    posix_spawn_file_actions_addclose(&fa, fds[0]);
    std::vector<std::string> a = {"/usr/bin/python3",
                                  std::string(NILO_TESTDATA_DIR) + "/update/server.py",
                                  "--cert", (tls_dir / (cert + ".crt")).string(),
                                  "--key", (tls_dir / (cert + ".key")).string(),
                                  "--routes", routes_.string(),
                                  "--log", log_.string()};
    std::vector<char*> argv;
    for (auto& s : a) argv.push_back(s.data());
    argv.push_back(nullptr);
    int rc = posix_spawn(&pid_, a[0].c_str(), &fa, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    // Without this close, a server that died before printing its port would leave the loop below
    // waiting for ever.
    close(fds[1]);
    if (rc != 0) throw std::runtime_error("cannot start the test server");
    std::string line;
    char c;
    while (read(fds[0], &c, 1) == 1 && c != '\n') line += c;
    close(fds[0]);
    // The server's first line must look like "PORT 8443"; substr(5) drops the prefix and leaves
    // "8443" for stoi.
    if (line.rfind("PORT ", 0) != 0) throw std::runtime_error("test server did not start: " + line);
    port_ = std::stoi(line.substr(5));
  }
  ~HttpsServer() {
    kill(pid_, SIGTERM);
    // Reaps the child, so the server is gone by the time the destructor returns.
    waitpid(pid_, nullptr, 0);
  }
  HttpsServer(const HttpsServer&) = delete;
  HttpsServer& operator=(const HttpsServer&) = delete;

  int port() const { return port_; }
  std::string url(const std::string& path, const std::string& host = "localhost") const {
    return "https://" + host + ":" + std::to_string(port_) + path;
  }
  // Replaces the routes; `routes_json` is the JSON object described in server.py.
  void set_routes(const std::string& routes_json) { write_file(routes_, routes_json); }
  // The request log, one JSON object a line.
  std::vector<std::string> requests() const {
    std::vector<std::string> lines;
    std::stringstream ss(read_file(log_));
    for (std::string l; std::getline(ss, l);) lines.push_back(l);
    return lines;
  }
  void clear_requests() { write_file(log_, ""); }

 private:
  fs::path routes_, log_;
  pid_t pid_ = 0;
  int port_ = 0;
};

// ---- running as an unprivileged user -------------------------------------------------

struct Unprivileged {
  Status result;
  std::vector<std::string> privileged_commands;  // what the code asked to run with rights
};

// Runs `body` in a child process as the user nobody. A privileged runner given
// to the body through the argument forwards each command to this (root)
// process, which runs it with /bin/sh when `grant` is true, or refuses it.
// Needs root; returns nothing otherwise.
inline std::optional<Unprivileged> run_as_nobody(const std::function<Status(const std::function<Status(const std::string&)>&)>& body,
                                                 bool grant, const std::vector<std::string>& child_env = {}) {
  // Only root can change to another user below; the empty result lets a test skip.
  if (geteuid() != 0) return std::nullopt;
  int up[2], down[2];  // child -> parent, parent -> child
  if (pipe(up) != 0 || pipe(down) != 0) return std::nullopt;
  // A message is a kind letter, the length in decimal, a newline and the text: 'R' with "id"
  // travels as "R2\nid". The length lets the text itself contain newlines. The loop is needed
  // because write may take just part of the data.
  auto write_msg = [](int fd, char kind, const std::string& text) {
    std::string msg = std::string(1, kind) + std::to_string(text.size()) + "\n" + text;
    for (size_t off = 0; off < msg.size();) {
      ssize_t n = write(fd, msg.data() + off, msg.size() - off);
      if (n <= 0) return;
      off += static_cast<size_t>(n);
    }
  };
  // The header is read byte by byte so that nothing of the text is consumed with it. False means
  // the other side closed its end or a read failed.
  auto read_msg = [](int fd, char& kind, std::string& text) -> bool {
    std::string header;
    char c;
    while (true) {
      if (read(fd, &c, 1) != 1) return false;
      if (c == '\n') break;
      header += c;
    }
    kind = header[0];
    size_t n = std::stoul(header.substr(1));
    text.resize(n);
    for (size_t off = 0; off < n;) {
      ssize_t r = read(fd, text.data() + off, n - off);
      if (r <= 0) return false;
      off += static_cast<size_t>(r);
    }
    return true;
  };

  // The child works on a copy of this process's memory. Variables that `body` changes and test
  // failures it records stay there; the parent learns only what comes through the pipe.
  pid_t pid = fork();
  if (pid == 0) {
    close(up[0]);
    close(down[1]);
    for (const auto& e : child_env) putenv(const_cast<char*>(e.c_str()));
    // Groups go first and the user last, because after setuid the process no longer has the right
    // to change its groups. On failure the child exits without a message, which the parent reports
    // as ending without a result.
    if (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0) _exit(99);
    // Sends the command and blocks until the parent answers. "ok" means success; other text
    // becomes the error message.
    auto runner = [&](const std::string& command) -> Status {
      write_msg(up[1], 'R', command);
      char kind;
      std::string answer;
      if (!read_msg(down[0], kind, answer)) return fail("no answer");
      if (answer != "ok") return fail(answer);
      return {};
    };
    Status st = body(runner);
    write_msg(up[1], st.ok() ? 'O' : 'E', st.ok() ? "" : st.error().message);
    // _exit ends the copy here, without running exit handlers or flushing stdio buffers inherited
    // from the parent a second time.
    _exit(0);
  }
  // With the parent's copy of the write end closed, read_msg returns false as soon as the child
  // dies, and the loop ends.
  close(up[1]);
  close(down[0]);
  Unprivileged out;
  char kind;
  std::string text;
  bool finished = false;
  // Serves commands until the child sends its final 'O' or 'E' message or the pipe closes.
  while (read_msg(up[0], kind, text)) {
    if (kind == 'R') {
      // Recorded before the decision, so refused commands are listed too.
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
  // Closing this end before waitpid releases a child that still waits for an answer: its read
  // fails and it can finish.
  close(down[1]);
  int st = 0;
  waitpid(pid, &st, 0);
  if (!finished) out.result = fail("the unprivileged child ended without a result");
  return out;
}

}  // namespace nilo::update::testing
