// Verifies a signed update package kept in a private file and extracts it,
// the way the updater does after a download; prints the time of each step.
//
// usage: update_verify_extract <public key file> <signature file> <package> <version> <empty folder>
#include <sodium.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "update/updater/install.h"
#include "update/updater/minisign.h"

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

double ms_since(std::chrono::steady_clock::time_point t) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t).count();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 6) {
    std::fprintf(stderr, "usage: %s <pubkey> <sig> <package> <version> <dest>\n", argv[0]);
    return 2;
  }
  const std::string key = base64(slurp(argv[1]));
  const std::string sig = base64(slurp(argv[2]));
  // The downloaded package: a private file beside the destination, as the
  // updater keeps it.
  auto t = std::chrono::steady_clock::now();
  auto package = nilo::update::PackageFile::create(std::filesystem::path(argv[5]).parent_path() / "packages");
  if (!package) {
    std::fprintf(stderr, "package: %s\n", package.error().message.c_str());
    return 1;
  }
  {
    std::ifstream in(argv[3], std::ios::binary);
    std::vector<std::uint8_t> chunk(1 << 20);
    while (in.read(reinterpret_cast<char*>(chunk.data()), static_cast<std::streamsize>(chunk.size())) ||
           in.gcount() > 0) {
      if (!package->append({chunk.data(), static_cast<std::size_t>(in.gcount())})) return 1;
    }
  }

  const double read_ms = ms_since(t);
  t = std::chrono::steady_clock::now();
  nilo::Status verified = nilo::update::verify_package(key, sig, *package, argv[4]);
  const double verify_ms = ms_since(t);
  if (!verified) {
    std::fprintf(stderr, "verify: %s\n", verified.error().message.c_str());
    return 1;
  }
  t = std::chrono::steady_clock::now();
  nilo::Status extracted = nilo::update::extract_package(*package, argv[5]);
  const double extract_ms = ms_since(t);
  if (!extracted) {
    std::fprintf(stderr, "extract: %s\n", extracted.error().message.c_str());
    return 1;
  }
  std::printf("read_ms=%.0f verify_ms=%.0f extract_ms=%.0f\n", read_ms, verify_ms, extract_ms);
  return 0;
}
