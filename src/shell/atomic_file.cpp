/*
 * Saves, removes, renames and reads small files through direct system calls, so that the system's
 * own error reaches the caller. Saving must write, fsync, close and rename in that order: a rename
 * before the fsync could leave the final name on incomplete data after a power cut. Failures
 * travel back as values with a text built by os_error, and no state is kept between calls.
 */
#include "shell/atomic_file.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <system_error>

#include "util/log_line.h"

namespace nilo::shell {
namespace {

// Takes the error number as an argument because cleanup calls may change errno before the text is
// built.
Unexpected<Error> os_error(std::string what, const std::filesystem::path& p, int err) {
  return fail(what + " " + p.string() + ": " + std::strerror(err));
}

bool write_all(int fd, std::string_view text) {
  while (!text.empty()) {
    // A write may take only part of the text: if 4 of 10 bytes go out, the loop goes on with the
    // other 6. A signal before any byte was written (EINTR) just repeats the call.
    ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    text.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// fsync of a folder. A failure is not reported: the file's content is
// complete either way, only the moment it becomes durable is in doubt.
void flush_folder(const std::filesystem::path& dir) {
  int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0) {
    (void)::fsync(dfd);
    ::close(dfd);
  }
}

}  // namespace

Status replace_file_atomically(const std::filesystem::path& path, std::string_view text, std::string_view noun) {
  const std::string n(noun);
  const std::filesystem::path dir = path.has_parent_path() ? path.parent_path() : ".";
  std::error_code ec;
  // The folders made here exist after a power cut only once the folders
  // holding them are flushed too.
  std::filesystem::path existing = dir;
  while (existing.has_relative_path() && !std::filesystem::exists(existing, ec)) existing = existing.parent_path();
  if (std::filesystem::create_directories(dir, ec)) {
    // With /a present and /a/b/c wanted, this flushes /a/b, then /a, and stops there.
    for (auto made = dir; made != existing && made.has_relative_path(); made = made.parent_path()) {
      flush_folder(made.parent_path().empty() ? "." : made.parent_path());
    }
  }
  if (ec) return os_error("cannot create the " + n + " folder", dir, ec.value());

  // The temporary file sits beside the target because rename cannot cross file systems. mkstemp
  // fills in the X's in place, so the real name is known only after it returns.
  std::string tmpl = (dir / (path.filename().string() + ".XXXXXX")).string();
  int fd = ::mkstemp(tmpl.data());
  if (fd < 0) return os_error("cannot create a temporary " + n + " file", dir, errno);
  const std::string tmp = tmpl;

  if (!write_all(fd, text) || ::fsync(fd) != 0) {
    int err = errno;
    ::close(fd);
    ::unlink(tmp.c_str());
    return os_error("cannot write the " + n + " file", path, err);
  }
  // Some file systems report a failed write only at close, so this too must succeed before the old
  // file is replaced. Linux releases the descriptor even on failure, hence no second close.
  if (::close(fd) != 0) {
    int err = errno;
    ::unlink(tmp.c_str());
    return os_error("cannot write the " + n + " file", path, err);
  }
  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    int err = errno;
    ::unlink(tmp.c_str());
    return os_error("cannot replace the " + n + " file", path, err);
  }
  // The rename is durable only once the folder itself is on disk.
  flush_folder(dir);
  return {};
}

Status remove_file_durably(const std::filesystem::path& path, std::string_view noun) {
  if (::unlink(path.c_str()) != 0) {
    if (errno == ENOENT) return {};
    return os_error("cannot remove the " + std::string(noun) + " file", path, errno);
  }
  flush_folder(path.has_parent_path() ? path.parent_path() : ".");
  return {};
}

bool report_unsaved(std::string_view tag, const Status& saved) {
  if (saved.ok()) return true;
  util::log_line(tag, std::string(kNotSaved) + saved.error().message);
  return false;
}

bool rename_no_replace(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (::syscall(SYS_renameat2, AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
  // EINVAL and ENOSYS mean that the file system or the kernel lacks the operation; other errors,
  // EEXIST among them, are final.
  if (errno != EINVAL && errno != ENOSYS) return false;
  if (::link(from.c_str(), to.c_str()) != 0) return false;
  ::unlink(from.c_str());
  return true;
}

std::optional<std::string> read_whole_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream text;
  text << in.rdbuf();
  // An empty file sets the fail bit on the output stream, not on the input, so it gives an empty
  // string rather than nothing.
  if (in.bad()) return std::nullopt;
  return std::move(text).str();
}

}  // namespace nilo::shell
