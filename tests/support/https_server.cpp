/*
 * Runs a Python https server as a child process and steers it through two files: one holds the
 * routes, the other the requests it logged. The constructor writes both files, spawns the server
 * and blocks until it prints its port on standard output, so a constructed object has a port to
 * connect to. The destructor ends and reaps the child.
 */
#include "support/https_server.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <sstream>
#include <stdexcept>

#include "support/temp_dir.h"

extern char** environ;

namespace nilo::test {
namespace fs = std::filesystem;

// An empty variable counts as unset.
std::optional<fs::path> test_tls_dir() {
  const char* d = std::getenv("NILO_TEST_TLS_DIR");
  if (!d || !*d) return std::nullopt;
  return fs::path(d);
}

// The certificate's name is part of both file names, so servers with different certificates can
// share a work folder.
HttpsServer::HttpsServer(const fs::path& tls_dir, const fs::path& work, const std::string& cert)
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
                                std::string(NILO_TEST_SUPPORT_DIR) + "/https_server.py",
                                "--cert", (tls_dir / (cert + ".crt")).string(),
                                "--key", (tls_dir / (cert + ".key")).string(),
                                "--routes", routes_.string(),
                                "--log", log_.string()};
  std::vector<char*> argv;
  for (auto& s : a) argv.push_back(s.data());
  argv.push_back(nullptr);
  int rc = posix_spawn(&pid_, a[0].c_str(), &fa, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  // With the parent's write end closed, a server that dies early gives end of file below instead
  // of a wait without end.
  close(fds[1]);
  if (rc != 0) {
    close(fds[0]);
    throw std::runtime_error("cannot start the test server");
  }
  std::string line;
  char c;
  while (read(fds[0], &c, 1) == 1 && c != '\n') line += c;
  close(fds[0]);
  // "PORT 40123" gives 40123: the prefix is five characters long.
  if (line.rfind("PORT ", 0) != 0) {
    // A constructor that throws gets no destructor call, so the child is ended and reaped here.
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
    throw std::runtime_error("test server did not start: " + line);
  }
  port_ = std::stoi(line.substr(5));
}

HttpsServer::~HttpsServer() {
  kill(pid_, SIGTERM);
  waitpid(pid_, nullptr, 0);
}

std::string HttpsServer::url(const std::string& path, const std::string& host) const {
  return "https://" + host + ":" + std::to_string(port_) + path;
}

void HttpsServer::set_routes(const std::string& routes_json) { write_file(routes_, routes_json); }

std::vector<std::string> HttpsServer::requests() const {
  std::vector<std::string> lines;
  std::stringstream ss(read_file(log_));
  for (std::string l; std::getline(ss, l);) lines.push_back(l);
  return lines;
}

void HttpsServer::clear_requests() { write_file(log_, ""); }

}  // namespace nilo::test
