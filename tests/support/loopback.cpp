/*
 * Gives tests a loopback port where nothing listens, and a small http server that answers each
 * request with the same page. The server is a forked process that forks again for each connection,
 * so a slow client does not hold up the others.
 */
#include "support/loopback.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

namespace nilo::test {
namespace {

// A socket of 127.0.0.1 bound to a free port, and that port.
int bound_loopback_socket(int& port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the kernel choose a free one, which getsockname then reads back.
  bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  port = ntohs(a.sin_port);
  return fd;
}

void answer(int c, const std::string& page) {
  // A client that sends nothing for five seconds ends the read, and so its process.
  timeval limit{5, 0};
  setsockopt(c, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  char buf[8192];
  std::string request;
  while (request.find("\r\n\r\n") == std::string::npos) {
    ssize_t n = read(c, buf, sizeof buf);
    if (n <= 0) return;
    request.append(buf, static_cast<size_t>(n));
  }
  std::string response = "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nConnection: close\r\nContent-Length: " +
                         std::to_string(page.size()) + "\r\n\r\n" + page;
  (void)!write(c, response.data(), response.size());
  close(c);
}

}  // namespace

// The port was bound but never listened on, so connections are refused until something else takes
// it.
int closed_port() {
  int port = 0;
  close(bound_loopback_socket(port));
  return port;
}

PageServer::PageServer(const std::string& page) {
  int fd = bound_loopback_socket(port_);
  // Listening starts before the fork, so a client that connects before the child reaches accept
  // waits in the queue.
  listen(fd, 16);
  pid_ = fork();
  if (pid_ == 0) {
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    signal(SIGCHLD, SIG_IGN);  // connection children reap themselves
    for (;;) {
      int c = accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) continue;
      if (fork() == 0) {
        answer(c, page);
        _exit(0);
      }
      close(c);
    }
  }
  close(fd);
}

PageServer::~PageServer() {
  kill(pid_, SIGKILL);
  waitpid(pid_, nullptr, 0);
}

std::string PageServer::url(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + path;
}

}  // namespace nilo::test
