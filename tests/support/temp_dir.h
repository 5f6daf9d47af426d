// Temporary folders for tests, and the few file helpers that fill and inspect
// them.
//
// A TempDir is a fresh folder made with mkdtemp under a base folder (the
// system's temporary folder unless told otherwise); it and everything in it
// are removed when it goes out of scope, even sub-folders a test made
// read-only. Its path is canonical (no symlinks). Not copyable. The helpers
// are plain blocking file operations, safe from any thread.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace nilo::test {

class TempDir {
 public:
  // Throws std::runtime_error when the folder cannot be made. Socket tests
  // pass a short base ("/tmp"): socket paths are limited to 107 bytes.
  explicit TempDir(const std::filesystem::path& base = std::filesystem::temp_directory_path(),
                   const std::string& prefix = "nilo-test-");
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  // `name` inside the folder, as a string (for C APIs and sockets).
  std::string file(std::string_view name) const { return (path_ / name).string(); }

 private:
  std::filesystem::path path_;
};

// The whole content of a file; "" when it cannot be read.
std::string read_file(const std::filesystem::path& p);
// Writes `data` to `p`, making its parent folders and replacing what was there.
void write_file(const std::filesystem::path& p, std::string_view data);
// The sorted names in `dir`; empty when it cannot be listed.
std::vector<std::string> list_dir(const std::filesystem::path& dir);
// Every entry below `root` (and `root` itself as ".") with its type,
// permission bits and content or link target: equal snapshots mean an
// untouched tree. Empty when `root` does not exist.
std::map<std::string, std::string> snapshot(const std::filesystem::path& root);

// An empty tmpfs (a second filesystem, world-writable like /tmp) when the test
// runs through tests/run-with-test-ca.sh as root; nullopt otherwise.
std::optional<std::filesystem::path> test_tmpfs();

}  // namespace nilo::test
