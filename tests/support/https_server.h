// The loopback https server of the tests (https_server.py beside this file,
// run with Debian's /usr/bin/python3), with certificates of the throw-away
// test CA that tests/run-with-test-ca.sh makes.
//
// The server listens on a free port of 127.0.0.1 from construction until
// destruction (the child is stopped and reaped then). It serves the routes of
// a JSON file and logs every request, both kept in the work folder given at
// construction, so a test changes routes and reads requests from its own
// thread at any time. Not copyable.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace nilo::test {

// The test CA's folder (server.crt/key, wrongname.crt/key, untrusted.crt/key,
// ca.crt) when the test runs through tests/run-with-test-ca.sh as root.
std::optional<std::filesystem::path> test_tls_dir();

class HttpsServer {
 public:
  // `cert` names a certificate of `tls_dir`: "server", "wrongname", "untrusted".
  // Throws std::runtime_error when the server does not start.
  HttpsServer(const std::filesystem::path& tls_dir, const std::filesystem::path& work,
              const std::string& cert = "server");
  ~HttpsServer();
  HttpsServer(const HttpsServer&) = delete;
  HttpsServer& operator=(const HttpsServer&) = delete;

  int port() const { return port_; }
  std::string url(const std::string& path, const std::string& host = "localhost") const;
  // Replaces the routes; `routes_json` is the JSON object described in https_server.py.
  void set_routes(const std::string& routes_json);
  // The request log, one JSON object a line, oldest first.
  std::vector<std::string> requests() const;
  void clear_requests();

 private:
  std::filesystem::path routes_, log_;
  pid_t pid_ = 0;
  int port_ = 0;
};

}  // namespace nilo::test
