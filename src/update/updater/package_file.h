// An update package in a private file: made without a name (O_TMPFILE), or
// with one that is removed at once where the file system cannot do that, in a
// folder that belongs to this user and is closed to everyone else; mode 0600.
// Nobody else can open, read or swap it, and it ends with its last descriptor,
// so a crash leaves nothing behind to fill the disk. The package stays on
// disk, never whole in memory: it is read in chunks, or mapped read-only.
//
// Threads: one owner at a time; reading is safe from any thread while nothing
// appends. Move-only.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>

#include "util/result.h"

namespace nilo::update {

class PackageFile {
 public:
  // A new empty file in `folder`, which is made (0700) when missing. The
  // folder must belong to this user, be no link, and be closed to group and
  // others.
  static Result<PackageFile> create(const std::filesystem::path& folder);
  // A new empty file in the folder open as `dir_fd` (the privileged helper's
  // own folder, reached without links).
  static Result<PackageFile> create_at(int dir_fd);
  // A private copy, made in the folder open as `dir_fd`, of what `input_fd`
  // yields until its end; fails once it would exceed `max_bytes`.
  static Result<PackageFile> copy_of(int input_fd, int dir_fd, std::uint64_t max_bytes);

  PackageFile(PackageFile&& other) noexcept;
  PackageFile& operator=(PackageFile&& other) noexcept;
  PackageFile(const PackageFile&) = delete;
  PackageFile& operator=(const PackageFile&) = delete;
  ~PackageFile();

  // Writes `bytes` at the end.
  Status append(std::span<const std::uint8_t> bytes);
  std::uint64_t size() const { return size_; }

  // Calls `fn` with the file's bytes from the first, in chunks of at most
  // 1 MiB; stops at the first failure (its own or `fn`'s).
  using ChunkFn = std::function<Status(std::span<const std::uint8_t>)>;
  Status read_chunks(const ChunkFn& fn) const;

  // Reads up to `buffer.size()` bytes at `offset`: the count, 0 at the end.
  Result<std::size_t> read_at(std::uint64_t offset, std::span<std::uint8_t> buffer) const;

  // The whole file, mapped read-only (for what needs all bytes at once).
  class Mapping {
   public:
    Mapping(Mapping&& other) noexcept;
    Mapping& operator=(Mapping&&) = delete;
    ~Mapping();
    std::span<const std::uint8_t> bytes() const { return {data_, size_}; }

   private:
    friend class PackageFile;
    Mapping(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
    const std::uint8_t* data_;
    std::size_t size_;
  };
  Result<Mapping> map() const;

  // A new read-only descriptor of the file with its own offset at the start,
  // close-on-exec: what a child process is handed. -1 with errno on failure.
  int open_for_reading() const;

 private:
  explicit PackageFile(int fd) : fd_(fd) {}
  int fd_ = -1;
  std::uint64_t size_ = 0;
};

}  // namespace nilo::update
