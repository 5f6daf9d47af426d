// Plain loopback endpoints for tests: a port nobody listens on, and a small
// HTTP server that answers every request with one page.
//
// The page server is a process of its own, one child per connection, so the
// test process keeps no extra thread: a test that forks an application must
// have none (a lock held by another thread at that moment, the sanitizer
// allocator's for one, would stay locked forever in the child). It listens on
// a free port of 127.0.0.1 from construction until destruction, when the
// server is killed and reaped. Not copyable.
#pragma once

#include <sys/types.h>

#include <string>

namespace nilo::test {

// A port of 127.0.0.1 on which nothing listens (it was free a moment ago).
int closed_port();

class PageServer {
 public:
  explicit PageServer(const std::string& page);
  ~PageServer();
  PageServer(const PageServer&) = delete;
  PageServer& operator=(const PageServer&) = delete;

  // "http://127.0.0.1:<port><path>"
  std::string url(const std::string& path) const;

 private:
  int port_ = 0;
  pid_t pid_ = -1;
};

}  // namespace nilo::test
