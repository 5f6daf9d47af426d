/*
 * Exercises the package file against a real file system in temporary folders: its privacy, the
 * folders it refuses, reading back, the copy limit, and package verification from disk. Folder
 * listings taken during and after use show that no name is left behind. The larger tests share one
 * byte pattern that spans several chunks.
 */
#include "update/updater/package_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "support/package.h"
#include "support/package_file.h"
#include "support/result_matchers.h"
#include "support/temp_dir.h"
#include "update/updater/minisign.h"

namespace nilo::update {
namespace {

using test::FailsWith;
using test::IsOk;
using namespace nilo::test;
namespace fs = std::filesystem;

// More than the 1 MiB chunk, so that reading crosses chunk boundaries.
std::vector<std::uint8_t> several_chunks() {
  // 3 MiB and 12345 bytes make 3158073, so full chunk reads give three whole chunks and a short
  // fourth one.
  std::vector<std::uint8_t> bytes((3 << 20) + 12345);
  // i * 31 alone repeats after 256 bytes. The shifted term adds 1 per 8192 bytes, so bytes 1 MiB
  // apart differ by 128, and neighbouring chunks that were mixed up would be noticed.
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i * 31 + (i >> 13));
  return bytes;
}

// The file has no name anyone could open, is this user's alone, and leaves
// nothing behind; the folder is made closed to others.
TEST(PackageFile, IsPrivateUnnamedAndLeavesNothingBehind) {
  TempDir dir;
  // Neither level exists yet, so create has to make the parent as well as the folder itself.
  const fs::path folder = dir.path() / "cache" / "updates";
  {
    auto file = PackageFile::create(folder);
    ASSERT_THAT(file, IsOk());
    ASSERT_THAT(file->append(to_bytes("package")), IsOk());
    // Listed while the file is still open and holds data; the inner block then closes it before
    // the second listing.
    EXPECT_EQ(list_dir(folder), std::vector<std::string>{});
    struct stat st {};
    ASSERT_EQ(::stat(folder.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    const int fd = file->open_for_reading();
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::fstat(fd, &st), 0);
    // A link count of 0 means that no folder entry leads to the file; only descriptors keep it
    // alive.
    EXPECT_EQ(st.st_nlink, 0u);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(st.st_uid, ::geteuid());
    // What a child is handed reads from the start and cannot write.
    char buf[16] = {};
    // "package" has 7 bytes; the zeroed buffer leaves a NUL after them for the string below.
    EXPECT_EQ(::read(fd, buf, sizeof buf), 7);
    EXPECT_EQ(std::string(buf), "package");
    EXPECT_EQ(::write(fd, "x", 1), -1);
    // EBADF comes from the read-only descriptor, not from the file's mode, which lets its owner
    // write.
    EXPECT_EQ(errno, EBADF);
    ::close(fd);
  }
  EXPECT_EQ(list_dir(folder), std::vector<std::string>{});
}

TEST(PackageFile, RefusesAFolderOthersMayEnterOrALink) {
  TempDir dir;
  fs::create_directory(dir.path() / "open");
  // Set explicitly, so that the umask of the test run does not decide the mode.
  fs::permissions(dir.path() / "open", fs::perms(0755));
  fs::create_directory(dir.path() / "real");
  fs::permissions(dir.path() / "real", fs::perms(0700));
  fs::create_directory_symlink(dir.path() / "real", dir.path() / "link");
  write_file(dir.path() / "file", "x");
  struct Case {
    const char* name;
    fs::path folder;
    std::string error;
  };
  // mkdir finds something at these paths and reports EEXIST, which create accepts, so the refusal
  // comes from the later steps. The link points to a folder that would pass by itself; it is
  // refused for being a link.
  const Case cases[] = {
      {"open to others", dir.path() / "open", (dir.path() / "open").string() + " is not a folder of this user's alone"},
      {"a link", dir.path() / "link",
       "cannot open " + (dir.path() / "link").string() + ": Not a directory"},
      {"a file", dir.path() / "file", "cannot open " + (dir.path() / "file").string() + ": Not a directory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_THAT(PackageFile::create(c.folder), FailsWith(c.error));
  }
  EXPECT_EQ(list_dir(dir.path() / "real"), std::vector<std::string>{});
}

TEST(PackageFile, ReadsBackWhatWasWrittenInChunksAndMapped) {
  const auto bytes = several_chunks();
  const auto file = package_file(bytes);
  EXPECT_EQ(file.size(), bytes.size());
  EXPECT_TRUE(bytes_of(file) == bytes);
  auto mapping = file.map();
  ASSERT_THAT(mapping, IsOk());
  // With both ends given, equal also compares the lengths.
  EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), mapping->bytes().begin(), mapping->bytes().end()));
}

TEST(PackageFile, CopiesUpToItsCap) {
  TempDir dir;
  const auto bytes = several_chunks();
  write_file(dir.path() / "input", std::string(bytes.begin(), bytes.end()));
  const int folder = ::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(folder, 0);
  struct Case {
    std::uint64_t cap;
    bool ok;
  };
  // A cap equal to the size must pass and one byte less must fail. With full reads the failure
  // comes at the last chunk: 12344 bytes are still allowed and 12345 arrive.
  for (const Case c : {Case{bytes.size(), true}, Case{bytes.size() - 1, false}}) {
    SCOPED_TRACE(c.cap);
    // Opened afresh for each cap, because copy_of reads from the descriptor's current offset and
    // moves it.
    const int input = ::open((dir.path() / "input").c_str(), O_RDONLY | O_CLOEXEC);
    auto copy = PackageFile::copy_of(input, folder, c.cap);
    ::close(input);
    if (c.ok) {
      ASSERT_THAT(copy, IsOk());
      EXPECT_TRUE(bytes_of(*copy) == bytes);
    } else {
      EXPECT_THAT(copy, FailsWith("the update package is larger than " + std::to_string(c.cap) + " bytes"));
    }
  }
  ::close(folder);
  // Neither the finished copy nor the one given up halfway has left a name in the folder.
  EXPECT_EQ(list_dir(dir.path()), std::vector<std::string>{"input"});
}

// Verification from the file reads every byte, across chunks, for both
// signature algorithms: a change in the last byte fails it.
TEST(PackageFile, VerifiesEveryByteWithBothAlgorithms) {
  TempDir dir;
  const KeyPair key = minisign_keypair(dir.path(), "k");
  const std::string pubkey = base64_of_file(key.public_key);
  auto bytes = several_chunks();
  write_file(dir.path() / "p", std::string(bytes.begin(), bytes.end()));
  for (bool legacy : {false, true}) {
    SCOPED_TRACE(legacy ? "legacy" : "prehashed");
    const std::string sig = minisign_sign(key, dir.path() / "p", "version:0.3.0", legacy);
    EXPECT_THAT(verify_package(pubkey, sig, package_file(bytes), "0.3.0"), IsOk());
    auto tampered = bytes;
    // Flips the lowest bit of the last byte and keeps the size, so only a check that reads to the
    // very end can notice.
    tampered.back() ^= 1;
    EXPECT_THAT(verify_package(pubkey, sig, package_file(tampered), "0.3.0"),
                FailsWith("The signature verification failed"));
    // The signature is good here, so the refusal comes from the version comparison.
    EXPECT_THAT(verify_package(pubkey, sig, package_file(bytes), "0.3.1"),
                FailsWith(::testing::HasSubstr("The update was signed for version 0.3.0")));
  }
}

}  // namespace
}  // namespace nilo::update
