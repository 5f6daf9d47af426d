/*
 * Holds an update package in a file that is reachable only through its descriptor. The folder is
 * checked and the file made through one open folder descriptor; then append grows the file at
 * size_, and the readers pass explicit offsets, so reading never disturbs writing or another
 * reader. Descriptor and mapping each have one owner, and moving hands them over.
 */
#include "update/updater/package_file.h"

#include <fcntl.h>
#include <sodium.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace nilo::update {
namespace fs = std::filesystem;
namespace {

constexpr std::size_t kChunk = 1 << 20;

std::string os_error(int err) { return std::strerror(err); }
Unexpected<Error> cannot_create(int err) { return fail("cannot create a file for the update: " + os_error(err)); }
Unexpected<Error> cannot_write(int err) { return fail("cannot write the update package: " + os_error(err)); }
Unexpected<Error> cannot_read(int err) { return fail("cannot read the update package: " + os_error(err)); }

// A name nobody can guess, for file systems without O_TMPFILE.
std::string random_name() {
  // 12 random bytes become 24 hex digits, and the buffer has one more place for the NUL.
  std::uint8_t bytes[12];
  randombytes_buf(bytes, sizeof bytes);
  char hex[sizeof bytes * 2 + 1];
  sodium_bin2hex(hex, sizeof hex, bytes, sizeof bytes);
  return std::string(".nilo-package-") + hex;
}

}  // namespace

Result<PackageFile> PackageFile::create(const fs::path& folder) {
  std::error_code ec;
  // An error here is not reported at once: a parent that is still missing makes the mkdir below
  // fail. The last folder is left to mkdir so that it is created with mode 0700.
  if (!folder.parent_path().empty()) fs::create_directories(folder.parent_path(), ec);
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
    return fail("cannot create " + folder.string() + ": " + os_error(errno));
  }
  // From here on the folder is used by descriptor, so the one checked is the one the file is made
  // in, even if the path is changed meanwhile.
  const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (dir < 0) return fail("cannot open " + folder.string() + ": " + os_error(errno));
  struct stat st {};
  // The mask 077 covers the group and other bits: 0755 leaves 055 and is refused, 0700 leaves 0.
  const bool ours = ::fstat(dir, &st) == 0 && st.st_uid == ::geteuid() && (st.st_mode & 077) == 0;
  if (!ours) {
    ::close(dir);
    return fail(folder.string() + " is not a folder of this user's alone");
  }
  auto file = create_at(dir);
  ::close(dir);
  return file;
}

Result<PackageFile> PackageFile::create_at(int dir_fd) {
  int fd = ::openat(dir_fd, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd >= 0) return PackageFile(fd);
  // Only where the file system has no unnamed files: a fresh name, removed at
  // once; the descriptor keeps the file.
  if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) return cannot_create(errno);
  for (int attempt = 0; attempt < 16; ++attempt) {
    const std::string name = random_name();
    // O_EXCL makes an existing name, even a link, fail with EEXIST; only that error leads to
    // another attempt.
    fd = ::openat(dir_fd, name.c_str(), O_CREAT | O_EXCL | O_RDWR | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0 && errno == EEXIST) continue;
    if (fd < 0) return cannot_create(errno);
    if (::unlinkat(dir_fd, name.c_str(), 0) != 0) {
      // Saved first, because close may overwrite errno.
      const int err = errno;
      ::close(fd);
      return cannot_create(err);
    }
    return PackageFile(fd);
  }
  return cannot_create(EEXIST);
}

Result<PackageFile> PackageFile::copy_of(int input_fd, int dir_fd, std::uint64_t max_bytes) {
  auto file = create_at(dir_fd);
  if (!file) return file;
  std::vector<std::uint8_t> buffer(kChunk);
  for (;;) {
    const ssize_t n = ::read(input_fd, buffer.data(), buffer.size());
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      return cannot_read(errno);
    }
    // Compared by subtraction, which cannot wrap because size() never passes max_bytes here. With
    // a cap of 10 and 8 bytes copied, 2 more fit and 3 fail. The partial copy goes away with
    // `file`.
    if (static_cast<std::uint64_t>(n) > max_bytes - file->size()) {
      return fail("the update package is larger than " + std::to_string(max_bytes) + " bytes");
    }
    if (auto st = file->append({buffer.data(), static_cast<std::size_t>(n)}); !st) return Unexpected{st.error()};
  }
  return file;
}

// The source is left with -1, so its destructor does not close the descriptor a second time.
PackageFile::PackageFile(PackageFile&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), size_(std::exchange(other.size_, 0)) {}

PackageFile& PackageFile::operator=(PackageFile&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
    size_ = std::exchange(other.size_, 0);
  }
  return *this;
}

PackageFile::~PackageFile() {
  if (fd_ >= 0) ::close(fd_);
}

Status PackageFile::append(std::span<const std::uint8_t> bytes) {
  while (!bytes.empty()) {
    // pwrite may take only part of the bytes; size_ advances by what was written, so after a
    // failure it still marks the end of the written data.
    const ssize_t n = ::pwrite(fd_, bytes.data(), bytes.size(), static_cast<off_t>(size_));
    if (n < 0) {
      if (errno == EINTR) continue;
      return cannot_write(errno);
    }
    size_ += static_cast<std::uint64_t>(n);
    bytes = bytes.subspan(static_cast<std::size_t>(n));
  }
  return {};
}

Result<std::size_t> PackageFile::read_at(std::uint64_t offset, std::span<std::uint8_t> buffer) const {
  for (;;) {
    const ssize_t n = ::pread(fd_, buffer.data(), buffer.size(), static_cast<off_t>(offset));
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR) return cannot_read(errno);
  }
}

Status PackageFile::read_chunks(const ChunkFn& fn) const {
  std::vector<std::uint8_t> buffer(kChunk);
  std::uint64_t offset = 0;
  for (;;) {
    // A short read is fine, as the offset moves by the count returned; only 0 means the end. The
    // buffer is reused, so `fn` must not keep the span.
    auto n = read_at(offset, buffer);
    if (!n) return Unexpected{n.error()};
    if (*n == 0) return {};
    if (auto st = fn({buffer.data(), *n}); !st) return st;
    offset += *n;
  }
}

PackageFile::Mapping::Mapping(Mapping&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)), size_(std::exchange(other.size_, 0)) {}

PackageFile::Mapping::~Mapping() {
  if (data_ && size_) ::munmap(const_cast<std::uint8_t*>(data_), size_);
}

Result<PackageFile::Mapping> PackageFile::map() const {
  struct stat st {};
  if (::fstat(fd_, &st) != 0) return cannot_read(errno);
  const auto size = static_cast<std::size_t>(st.st_size);
  // mmap refuses a length of zero, so an empty file gets an empty mapping that the destructor
  // leaves alone.
  if (size == 0) return Mapping(nullptr, 0);
  void* p = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd_, 0);
  if (p == MAP_FAILED) return cannot_read(errno);
  // Read once from start to end.
  (void)::madvise(p, size, MADV_SEQUENTIAL);
  return Mapping(static_cast<const std::uint8_t*>(p), size);
}

int PackageFile::open_for_reading() const {
  // Through the descriptor, not a name: the file has none.
  const std::string self = "/proc/self/fd/" + std::to_string(fd_);
  // Opening anew gives a separate offset and read-only access; dup would share the offset and the
  // write access of fd_. The caller closes the result.
  return ::open(self.c_str(), O_RDONLY | O_CLOEXEC);
}

}  // namespace nilo::update
