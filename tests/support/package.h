// Update packages for tests: gzip + tar archives built in memory, the small
// application bundle they carry, and signatures made by Debian's minisign
// (the real peer of the product's verifier).
//
// All blocking, safe from any thread. The minisign helpers report a failing
// minisign run as a test failure (EXPECT) and still return.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace nilo::test {

struct TarEntry {
  enum Kind { File, Dir, Symlink, Hardlink, CharDevice, Fifo } kind = File;
  std::string path;
  std::string data;  // file content, or link target
  unsigned mode = 0644;
  long mtime = 1767225600;  // 2026-01-01
};

// A tar archive (pax) of `entries` in their order, gzip-compressed unless told.
std::vector<std::uint8_t> make_package(const std::vector<TarEntry>& entries, bool gzip = true);

// The Info.plist of a bundle of `version` (an XML property list whose
// CFBundleShortVersionString is `version`), as a release bundle carries.
std::string info_plist(const std::string& version);

// The entries of a small application bundle named `top` whose files carry
// `version`: folders, an executable, a framework with relative symlinks and a
// hard link.
std::vector<TarEntry> bundle_entries(const std::string& version, const std::string& top = "Nilo AI.app");

// Writes an installed bundle of `version` at `bundle`, as the package would.
void write_bundle(const std::filesystem::path& bundle, const std::string& version);

inline std::vector<std::uint8_t> to_bytes(std::string_view s) { return {s.begin(), s.end()}; }

struct KeyPair {
  std::filesystem::path public_key, secret_key;
};

// A new minisign key pair without a password: <dir>/<name>.pub and .key.
KeyPair minisign_keypair(const std::filesystem::path& dir, const std::string& name);

// Signs `file` (prehashed, or legacy when asked) into <file>.minisig and
// returns the Base64 of that signature file.
std::string minisign_sign(const KeyPair& key, const std::filesystem::path& file, const std::string& trusted_comment,
                          bool legacy = false);

// The Base64 of a whole file (what the product's settings hold for a public key).
std::string base64_of_file(const std::filesystem::path& p);

}  // namespace nilo::test
