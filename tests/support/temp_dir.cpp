/*
 * Makes and removes temporary folders, and writes, reads and records file trees. Making a folder
 * throws on failure, whereas clean-up and listing go through error codes, so a folder that cannot
 * be opened is passed over or gives an empty list.
 */
#include "support/temp_dir.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace nilo::test {
namespace fs = std::filesystem;

TempDir::TempDir(const fs::path& base, const std::string& prefix) {
  std::string pattern = (base / (prefix + "XXXXXX")).string();
  // mkdtemp replaces the six X's in place, so `pattern` holds the real name afterwards; canonical
  // needs the folder to exist already.
  if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed in " + base.string());
  path_ = fs::canonical(pattern);
}

TempDir::~TempDir() {
  std::error_code ec;
  // Folders a test made read-only must not stop the clean-up.
  for (auto it = fs::recursive_directory_iterator(path_, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    // is_directory follows links, so the second test keeps a symlink from changing the permissions
    // of a folder outside the tree. Rights are added before the iterator steps into the folder:
    // 0555 becomes 0755.
    if (it->is_directory(ec) && !it->is_symlink(ec)) {
      fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
    }
  }
  fs::remove_all(path_, ec);
}

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void write_file(const fs::path& p, std::string_view data) {
  fs::create_directories(p.parent_path());
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(data.data(), static_cast<std::streamsize>(data.size()));
}

std::vector<std::string> list_dir(const fs::path& dir) {
  std::vector<std::string> names;
  std::error_code ec;
  for (auto& e : fs::directory_iterator(dir, ec)) names.push_back(e.path().filename().string());
  // The system lists names in no fixed order; sorting lets tests compare whole lists.
  std::sort(names.begin(), names.end());
  return names;
}

std::map<std::string, std::string> snapshot(const fs::path& root) {
  std::map<std::string, std::string> out;
  std::error_code ec;
  // symlink_status looks at the link itself, so a dangling link as root still counts as existing.
  if (!fs::exists(fs::symlink_status(root, ec))) return out;
  auto describe = [](const fs::path& p) {
    struct stat st{};
    lstat(p.c_str(), &st);
    // The mode is written in decimal: a 0644 file holding "hi" becomes "file 420 hi", and a 0755
    // folder "dir 493".
    std::string mode = std::to_string(st.st_mode & 07777);
    if (S_ISLNK(st.st_mode)) return "link " + fs::read_symlink(p).string();
    if (S_ISDIR(st.st_mode)) return "dir " + mode;
    return "file " + mode + " " + read_file(p);
  };
  out["."] = describe(root);
  // The iterator does not descend into symlinked folders, so a link is recorded by its target text
  // alone.
  for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    out[it->path().lexically_relative(root).string()] = describe(it->path());
  }
  return out;
}

std::optional<fs::path> test_tmpfs() {
  const char* d = std::getenv("NILO_TEST_TMPFS");
  if (!d || !*d) return std::nullopt;
  return fs::path(d);
}

}  // namespace nilo::test
