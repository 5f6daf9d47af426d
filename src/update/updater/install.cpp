#include "update/updater/install.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <vector>

#include "update/updater/updater_errors.h"

namespace nilo::update {
namespace fs = std::filesystem;
namespace {

std::string quoted(const fs::path& p) { return "\"" + p.string() + "\""; }
std::string os_error(int err) { return std::strerror(err); }

// ---- archive entry paths ----------------------------------------------------

Unexpected<Error> outside(std::string_view entry) {
  return fail("update package entry `" + std::string(entry) + "` lies outside the extraction folder");
}
Unexpected<Error> link_outside(std::string_view entry) {
  return fail("update package entry `" + std::string(entry) + "` links outside the extraction folder");
}

// The components of an archive path after its first one, or nothing when the
// path is absolute or has a ".." component. Empty and "." components after the
// first are dropped.
std::optional<std::vector<std::string>> strip_first_component(std::string_view path) {
  if (path.empty() || path.front() == '/') return std::nullopt;
  std::vector<std::string> parts;
  bool first = true;
  while (true) {
    std::size_t slash = path.find('/');
    std::string_view part = path.substr(0, slash);
    if (part == "..") return std::nullopt;
    if (first) {
      first = false;
    } else if (!part.empty() && part != ".") {
      parts.emplace_back(part);
    }
    if (slash == std::string_view::npos) break;
    path.remove_prefix(slash + 1);
  }
  return parts;
}

fs::path join(const fs::path& base, const std::vector<std::string>& parts) {
  fs::path p = base;
  for (const auto& part : parts) p /= part;
  return p;
}

// Whether a relative symbolic link target, read from the folder at `depth`
// below the extraction folder, stays inside it.
bool relative_target_stays_inside(std::string_view target, std::size_t depth) {
  if (target.empty() || target.front() == '/') return false;
  long level = static_cast<long>(depth);
  while (true) {
    std::size_t slash = target.find('/');
    std::string_view part = target.substr(0, slash);
    if (part == "..") {
      if (--level < 0) return false;
    } else if (!part.empty() && part != ".") {
      ++level;
    }
    if (slash == std::string_view::npos) return true;
    target.remove_prefix(slash + 1);
  }
}

bool is_within(const fs::path& path, const fs::path& root) {
  auto [r, p] = std::mismatch(root.begin(), root.end(), path.begin(), path.end());
  return r == root.end();
}

struct ReadArchive {
  archive* a = archive_read_new();
  ~ReadArchive() { archive_read_free(a); }
};
struct DiskWriter {
  archive* a = archive_write_disk_new();
  ~DiskWriter() { archive_write_free(a); }
};

std::string archive_message(archive* a, std::string_view fallback) {
  const char* m = archive_error_string(a);
  return m && *m ? std::string(m) : std::string(fallback);
}

// Links are checked one by one as they are written, but a chain of links can
// still resolve outside (a link to "." and another through it to ".."), so the
// finished tree is resolved as a whole once more.
Status check_links_resolve_inside(const fs::path& dest) {
  std::error_code ec;
  // `dest` may itself be reached through a link (/proc/self/fd/N for the
  // privileged install): links are compared with where it really is.
  const fs::path root = fs::canonical(dest, ec);
  if (ec) return fail("could not read the extracted update: " + ec.message());
  for (auto it = fs::recursive_directory_iterator(dest, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    if (!it->is_symlink(ec)) continue;
    fs::path resolved = fs::weakly_canonical(it->path(), ec);
    std::string entry = it->path().lexically_relative(dest).string();
    if (ec || !is_within(resolved, root)) return link_outside(entry);
  }
  if (ec) return fail("could not read the extracted update: " + ec.message());
  return {};
}

// ---- staging folders ---------------------------------------------------------

// A fresh folder from a mkdtemp template; errno in `err` on failure.
std::optional<fs::path> make_temp_dir(const fs::path& pattern, int& err) {
  std::string s = pattern.string();
  if (!mkdtemp(s.data())) {
    err = errno;
    return std::nullopt;
  }
  return fs::path(s);
}

void remove_tree(const fs::path& p) {
  std::error_code ec;
  fs::remove_all(p, ec);
}

// What `touch` does: the bundle's modification time becomes now, so the system
// notices the changed bundle. Its outcome does not matter.
void touch(const fs::path& p) { (void)utimensat(AT_FDCWD, p.c_str(), nullptr, 0); }

bool permission_denied(int err) { return err == EACCES || err == EPERM || err == EROFS; }

constexpr std::string_view kStagingKinds[] = {".nilo-new-", ".nilo-old-"};
constexpr std::size_t kTemplateLength = 6;  // mkdtemp's XXXXXX

Status flush_failed(const fs::path& p, int err) {
  return fail("could not write " + quoted(p) + " to disk: " + os_error(err));
}

// fsync of one file or folder, opened without following a link. EACCES: the
// entry is closed even to its owner (a mode the package chose).
int flush(const fs::path& p, bool folder) {
  const int fd = ::open(p.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | (folder ? O_DIRECTORY : 0));
  if (fd < 0) return errno;
  const int rc = ::fsync(fd);
  const int err = errno;
  ::close(fd);
  return rc == 0 ? 0 : err;
}

}  // namespace

Status sync_tree(const fs::path& root) {
  std::vector<fs::path> folders;
  bool closed_entry = false;
  auto flush_entry = [&](const fs::path& p, bool folder) -> Status {
    const int err = flush(p, folder);
    if (err == EACCES) {
      closed_entry = true;
      return {};
    }
    return err == 0 ? Status{} : flush_failed(p, err);
  };
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    const auto type = it->symlink_status(ec).type();
    if (ec) break;
    if (type == fs::file_type::directory) {
      folders.push_back(it->path());
    } else if (type == fs::file_type::regular) {
      if (auto st = flush_entry(it->path(), false); !st) return st;
    }
  }
  if (ec) return fail("could not read " + quoted(root) + ": " + ec.message());
  // Deepest first: a folder's entries are flushed after what they name.
  for (auto it = folders.rbegin(); it != folders.rend(); ++it) {
    if (auto st = flush_entry(*it, true); !st) return st;
  }
  if (auto st = flush_entry(root, true); !st) return st;
  if (closed_entry) {
    // What could not be opened is flushed with the rest of its file system.
    const int fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return flush_failed(root, errno);
    const int rc = ::syncfs(fd);
    const int err = errno;
    ::close(fd);
    if (rc != 0) return flush_failed(root, err);
  }
  return {};
}

Status sync_folder(const fs::path& folder) {
  if (int err = flush(folder, true); err != 0) return flush_failed(folder, err);
  return {};
}

bool is_staging_folder_name(std::string_view entry, std::string_view bundle_name) {
  if (entry.size() < 1 + bundle_name.size() || entry[0] != '.' || entry.substr(1, bundle_name.size()) != bundle_name) {
    return false;
  }
  entry.remove_prefix(1 + bundle_name.size());
  for (std::string_view kind : kStagingKinds) {
    if (entry.size() != kind.size() + kTemplateLength || entry.substr(0, kind.size()) != kind) continue;
    const std::string_view made = entry.substr(kind.size());
    return std::all_of(made.begin(), made.end(), [](char c) {
      return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    });
  }
  return false;
}

std::string staging_folder_template(std::string_view bundle_name) {
  return "." + std::string(bundle_name) + std::string(kStagingKinds[0]) + std::string(kTemplateLength, 'X');
}

void remove_staging_leftovers(const fs::path& bundle) {
  const std::string name = bundle.filename().string();
  // Without the bundle, a leftover may hold the only copy of it (a swap
  // without exchange that could not move it back): keep everything then.
  struct stat bundle_st {};
  if (::lstat(bundle.c_str(), &bundle_st) != 0) return;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(bundle.parent_path(), ec)) {
    if (!is_staging_folder_name(entry.path().filename().string(), name)) continue;
    struct stat st {};
    if (::lstat(entry.path().c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) continue;
    remove_tree(entry.path());
  }
}

std::optional<fs::path> bundle_location_for(const fs::path& executable) {
  if (!executable.has_filename()) return std::nullopt;
  fs::path macos = executable.parent_path();
  if (macos.filename() != "MacOS") return std::nullopt;
  fs::path contents = macos.parent_path();
  if (contents.filename() != "Contents") return std::nullopt;
  fs::path bundle = contents.parent_path();
  fs::path name = bundle.filename();
  if (name.empty() || name == "." || name == "..") return std::nullopt;
  if (bundle.parent_path().empty()) return std::nullopt;
  return bundle;
}

namespace {

// The package file as libarchive reads it: chunk by chunk, at our own offset.
struct FileSource {
  const PackageFile* file;
  std::uint64_t offset = 0;
  std::vector<std::uint8_t> buffer = std::vector<std::uint8_t>(1 << 16);
  std::string error;
};

la_ssize_t read_source(archive* a, void* user, const void** out) {
  auto* src = static_cast<FileSource*>(user);
  auto n = src->file->read_at(src->offset, src->buffer);
  if (!n) {
    archive_set_error(a, EIO, "%s", n.error().message.c_str());
    return -1;
  }
  src->offset += *n;
  *out = src->buffer.data();
  return static_cast<la_ssize_t>(*n);
}

Status extract_opened(ReadArchive& in, const fs::path& dest);

}  // namespace

Status extract_package(std::span<const std::uint8_t> package, const fs::path& dest) {
  ReadArchive in;
  archive_read_support_filter_gzip(in.a);
  archive_read_support_format_tar(in.a);
  if (archive_read_open_memory(in.a, package.data(), package.size()) != ARCHIVE_OK) {
    return fail(archive_message(in.a, "could not read the update package"));
  }
  return extract_opened(in, dest);
}

Status extract_package(const PackageFile& package, const fs::path& dest) {
  ReadArchive in;
  FileSource source{&package};
  archive_read_support_filter_gzip(in.a);
  archive_read_support_format_tar(in.a);
  if (archive_read_open(in.a, &source, nullptr, read_source, nullptr) != ARCHIVE_OK) {
    return fail(archive_message(in.a, "could not read the update package"));
  }
  return extract_opened(in, dest);
}

namespace {

Status extract_opened(ReadArchive& in, const fs::path& dest) {
  if (archive_filter_code(in.a, 0) != ARCHIVE_FILTER_GZIP) return fail("the update package is not gzip-compressed");

  DiskWriter out;
  // Our own checks come first; these make libarchive refuse ".." and writing
  // through a link as well.
  archive_write_disk_set_options(out.a, ARCHIVE_EXTRACT_TIME | ARCHIVE_EXTRACT_PERM | ARCHIVE_EXTRACT_SECURE_SYMLINKS |
                                            ARCHIVE_EXTRACT_SECURE_NODOTDOT);

  std::optional<mode_t> top_mode;
  std::optional<struct timespec> top_mtime;
  archive_entry* entry = nullptr;
  while (true) {
    int r = archive_read_next_header(in.a, &entry);
    if (r == ARCHIVE_EOF) break;
    if (r < ARCHIVE_WARN) return fail(archive_message(in.a, "could not read the update package"));

    const char* raw = archive_entry_pathname(entry);
    const std::string path = raw ? raw : "";
    auto parts = strip_first_component(path);
    if (!parts) return outside(path);
    const auto type = archive_entry_filetype(entry);
    const char* hardlink = archive_entry_hardlink(entry);

    if (parts->empty()) {
      // The top-level folder itself: the extraction folder takes its place.
      if (type != AE_IFDIR || hardlink) return outside(path);
      top_mode = archive_entry_perm(entry);
      if (archive_entry_mtime_is_set(entry)) {
        top_mtime = timespec{archive_entry_mtime(entry), archive_entry_mtime_nsec(entry)};
      }
      continue;
    }

    if (hardlink) {
      auto target = strip_first_component(hardlink);
      if (!target || target->empty()) return link_outside(path);
      archive_entry_copy_hardlink(entry, join(dest, *target).c_str());
    } else if (type == AE_IFLNK) {
      const char* target = archive_entry_symlink(entry);
      if (!target || !relative_target_stays_inside(target, parts->size() - 1)) return link_outside(path);
    } else if (type != AE_IFREG && type != AE_IFDIR) {
      return fail("update package entry `" + path + "` is neither a file, a folder nor a link");
    }
    archive_entry_copy_pathname(entry, join(dest, *parts).c_str());

    if (archive_write_header(out.a, entry) < ARCHIVE_WARN) {
      return fail(archive_message(out.a, "could not extract the update package"));
    }
    if (!hardlink && type == AE_IFREG) {
      const void* buf;
      size_t size;
      la_int64_t offset;
      while ((r = archive_read_data_block(in.a, &buf, &size, &offset)) == ARCHIVE_OK) {
        if (archive_write_data_block(out.a, buf, size, offset) < ARCHIVE_WARN) {
          return fail(archive_message(out.a, "could not extract the update package"));
        }
      }
      if (r != ARCHIVE_EOF) return fail(archive_message(in.a, "could not read the update package"));
    }
    if (archive_write_finish_entry(out.a) < ARCHIVE_WARN) {
      return fail(archive_message(out.a, "could not extract the update package"));
    }
  }
  // Folder permissions and times are applied here, after their contents.
  if (archive_write_close(out.a) < ARCHIVE_WARN) {
    return fail(archive_message(out.a, "could not extract the update package"));
  }
  if (auto st = check_links_resolve_inside(dest); !st) return st;

  // The extraction folder becomes the bundle: it takes the archive's top-level
  // folder's permissions, not the private ones it was made with.
  if (chmod(dest.c_str(), top_mode.value_or(0755) & 0777) != 0) {
    return fail("could not set the permissions of " + quoted(dest) + ": " + os_error(errno));
  }
  if (top_mtime) {
    struct timespec times[2] = {{0, UTIME_OMIT}, *top_mtime};
    (void)utimensat(AT_FDCWD, dest.c_str(), times, 0);
  }
  return {};
}

}  // namespace

Result<bool> install_bundle_directly(const fs::path& bundle_in, const PackageFile& package) {
  const fs::path bundle = bundle_in.has_filename() ? bundle_in : bundle_in.parent_path();
  const fs::path parent = bundle.parent_path();
  const std::string name = bundle.filename().string();

  // An install killed before it finished left its staging folder; without
  // this, every such kill would keep a whole bundle's worth of disk.
  remove_staging_leftovers(bundle);

  // Stage next to the bundle, where moving it in is a rename on one
  // filesystem: <staging>/new is the new bundle, <staging>/old the previous
  // one once swapped out. Where this user may not write, nothing is staged at
  // all: the privileged install works only on what the user cannot touch.
  int err = 0;
  auto staged = make_temp_dir(parent / staging_folder_template(name), err);
  if (!staged && permission_denied(err)) return false;
  if (!staged) return fail("could not create a folder for the update: " + os_error(err));
  struct Cleanup {
    fs::path path;
    ~Cleanup() {
      if (!path.empty()) remove_tree(path);
    }
  } cleanup{*staged};

  std::error_code ec;
  const fs::path staging = fs::canonical(*staged, ec);
  if (ec) return fail("could not resolve " + quoted(*staged) + ": " + ec.message());
  const fs::path extracted = staging / "new";
  if (::mkdir(extracted.c_str(), 0700) != 0) return fail("could not create a folder for the update: " + os_error(errno));
  if (auto st = extract_package(package, extracted); !st) return Unexpected{st.error()};
  // On disk before it is swapped in: after a power cut the bundle's path
  // must not name a tree whose files never reached the disk.
  if (auto st = sync_tree(extracted); !st) return Unexpected{st.error()};

  const fs::path aside = staging / "old";
  auto swapped = swap_bundle(bundle, extracted, aside);
  if (!swapped) {
    // The previous bundle stays set aside only when it could not be moved
    // back; then the staging folder is kept, and the error says where it is.
    std::error_code exists_ec;
    if (fs::exists(fs::symlink_status(aside, exists_ec))) cleanup.path.clear();
    return Unexpected{swapped.error()};
  }
  if (*swapped) {
    // The swap itself, on disk. Once it is, a failure here would leave a
    // complete bundle either way, so it is not reported.
    (void)sync_folder(parent);
    touch(bundle);
  }
  return *swapped;
}

int system_rename(const fs::path& from, const fs::path& to) {
  return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

int system_exchange(const fs::path& a, const fs::path& b) {
  return ::renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE) == 0 ? 0 : errno;
}

Result<bool> swap_bundle(const fs::path& bundle, const fs::path& extracted, const fs::path& aside,
                         const RenameFn& rename, const ExchangeFn& exchange) {
  if (int err = exchange(extracted, bundle); err == 0) {
    return true;
  } else if (permission_denied(err)) {
    return false;
  } else if (err != EINVAL && err != ENOSYS) {
    return fail("could not move the new app into place: " + os_error(err));
  }
  // No exchange on this file system: two renames, with a moment between them
  // when the bundle's path is empty.
  if (int err = rename(bundle, aside); err != 0) {
    if (permission_denied(err)) return false;
    return fail("could not move " + quoted(bundle) + " aside: " + os_error(err));
  }
  if (int err = rename(extracted, bundle); err != 0) {
    if (rename(aside, bundle) != 0) {
      return fail("could not move the new app into place (" + os_error(err) + ") nor the previous one back; it is at " +
                  quoted(aside));
    }
    return fail("could not move the new app into place: " + os_error(err));
  }
  return true;
}

}  // namespace nilo::update
