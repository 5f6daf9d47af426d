#include "update/updater/install.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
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

}  // namespace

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

  // Stage next to the bundle, where moving it in is a rename on one
  // filesystem. Where this user may not write, nothing is staged at all: the
  // privileged install works only on what the user cannot touch.
  int err = 0;
  auto staged = make_temp_dir(parent / ("." + name + ".nilo-new-XXXXXX"), err);
  if (!staged && permission_denied(err)) return false;
  if (!staged) return fail("could not create a folder for the update: " + os_error(err));
  struct Cleanup {
    fs::path path;
    ~Cleanup() { remove_tree(path); }
  } cleanup{*staged};

  std::error_code ec;
  const fs::path extracted = fs::canonical(*staged, ec);
  if (ec) return fail("could not resolve " + quoted(*staged) + ": " + ec.message());
  if (auto st = extract_package(package, extracted); !st) return Unexpected{st.error()};

  auto aside_dir = make_temp_dir(parent / ("." + name + ".nilo-old-XXXXXX"), err);
  if (!aside_dir) return fail("could not create a folder for the update: " + os_error(err));
  const fs::path aside = *aside_dir / "current_app";
  auto swapped = swap_bundle(bundle, extracted, aside);
  if (!swapped) {
    // The previous bundle stays set aside only when it could not be moved
    // back; then its folder is kept, and the error says where it is.
    std::error_code exists_ec;
    if (!fs::exists(fs::symlink_status(aside, exists_ec))) remove_tree(*aside_dir);
    return Unexpected{swapped.error()};
  }
  remove_tree(*aside_dir);
  if (*swapped) touch(bundle);
  return *swapped;
}

int system_rename(const fs::path& from, const fs::path& to) {
  return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

Result<bool> swap_bundle(const fs::path& bundle, const fs::path& extracted, const fs::path& aside,
                         const RenameFn& rename) {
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
