// A whole update as the application runs it, against a loopback https server:
// check, download and verify, install into a bundle this user may write.
// Prints the process's resident memory when idle (after start-up, before the
// check) and its peak over the update, and the time of each step.
//
// Runs under tests/run-with-test-ca.sh (the server's certificate comes from
// its throw-away CA).
//
// usage: update_memory <work folder> <package> <signature file> <public key file> <version>
#include <sodium.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

#include <nlohmann/json.hpp>

#include "support/https_server.h"
#include "support/package.h"
#include "update/updater/updater.h"

namespace {

std::string slurp(const char* path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string base64(const std::string& raw) {
  std::string out(sodium_base64_ENCODED_LEN(raw.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(raw.data()), raw.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.size() - 1);
  return out;
}

// A field of /proc/self/status in MB ("VmRSS", "VmHWM").
double status_mb(const std::string& field) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(field + ":", 0) == 0) return std::stod(line.substr(field.size() + 1)) / 1024.0;
  }
  return -1;
}

double seconds_since(std::chrono::steady_clock::time_point t) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

int failed(const char* step, const nilo::Error& e) {
  std::fprintf(stderr, "%s: %s\n", step, e.message.c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 6) {
    std::fprintf(stderr, "usage: %s <work> <package> <signature> <public key> <version>\n", argv[0]);
    return 2;
  }
  namespace fs = std::filesystem;
  const fs::path work = argv[1];
  const auto tls = nilo::test::test_tls_dir();
  if (!tls) {
    std::fprintf(stderr, "run me through tests/run-with-test-ca.sh as root\n");
    return 2;
  }
  nilo::test::HttpsServer server(*tls, work / "server");
  const nlohmann::json manifest = {
      {"version", argv[5]}, {"url", server.url("/nilo.tar.gz")}, {"signature", base64(slurp(argv[3]))}};
  const nlohmann::json routes = {
      {"/mac/latest.json", {{"status", 200}, {"body", manifest.dump()}}},
      {"/nilo.tar.gz", {{"status", 200}, {"body_file", argv[2]}}},
  };
  server.set_routes(routes.dump());

  // The installed application: an older bundle this user may replace.
  const fs::path bundle = work / "Applications" / "Nilo AI.app";
  nilo::test::write_bundle(bundle, "0.2.0");
  nilo::update::UpdaterSettings settings;
  settings.pubkey_b64 = base64(slurp(argv[4]));
  settings.endpoints = {server.url("/mac/latest.json")};
  settings.current_version = "0.2.0";
  settings.executable_path = bundle / "Contents/MacOS/Nilo AI";
  auto updater = nilo::update::build_updater(std::move(settings), {});
  if (!updater) return failed("build", updater.error());

  const double idle = status_mb("VmRSS");
  auto t = std::chrono::steady_clock::now();
  auto update = updater->check();
  if (!update) return failed("check", update.error());
  if (!*update) {
    std::fprintf(stderr, "check: no update\n");
    return 1;
  }
  auto package = updater->download_and_verify(**update);
  if (!package) return failed("download and verify", package.error());
  const double download_s = seconds_since(t);
  t = std::chrono::steady_clock::now();
  if (auto st = updater->install(**update, *package); !st) return failed("install", st.error());
  const double install_s = seconds_since(t);
  const double peak = status_mb("VmHWM");
  std::printf("idle_mb=%.1f peak_mb=%.1f above_idle_mb=%.1f download_verify_s=%.2f install_s=%.2f\n", idle, peak,
              peak - idle, download_s, install_s);
  return 0;
}
