#include "shell/atomic_file.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <string>

#include "support/result_matchers.h"
#include "support/temp_dir.h"

namespace nilo::shell {
namespace {

using test::FailsWith;
using test::IsOk;
using test::list_dir;

using test::TempDir;
using test::write_file;

// State files are read as bytes, whole: no newline translation, no stop at a
// NUL, nothing for a file that is not there.
TEST(ReadWholeFile, GivesTheBytesOrNothing) {
  TempDir dir;
  const std::string bytes("{\"a\":1}\0\r\nend", 13);
  write_file(dir.path() / "state.json", bytes);
  write_file(dir.path() / "empty.json", "");

  EXPECT_EQ(read_whole_file(dir.path() / "state.json"), bytes);
  EXPECT_EQ(read_whole_file(dir.path() / "empty.json"), std::string());
  EXPECT_EQ(read_whole_file(dir.path() / "missing.json"), std::nullopt);
}

TEST(ReadWholeFile, ReadsWhatAReplacementWrote) {
  TempDir dir;
  const auto file = dir.path() / "sub" / "zoom.json";
  ASSERT_THAT(replace_file_atomically(file, "{\"zoom\":1.21}\n", "zoom"), IsOk());
  ASSERT_THAT(replace_file_atomically(file, "{\"zoom\":1.1}\n", "zoom"), IsOk());
  EXPECT_EQ(read_whole_file(file), "{\"zoom\":1.1}\n");
}

TEST(RemoveFileDurably, RemovesOrSaysWhyAndAMissingFileCountsAsRemoved) {
  TempDir dir;
  const auto file = dir.path() / "autostart" / "entry.desktop";
  ASSERT_THAT(replace_file_atomically(file, "[Desktop Entry]\n", "login-item"), IsOk());
  EXPECT_THAT(remove_file_durably(file, "login-item"), IsOk());
  EXPECT_FALSE(std::filesystem::exists(file));
  EXPECT_THAT(remove_file_durably(file, "login-item"), IsOk());

  write_file(dir.path() / "plain", "a file where a folder should be");
  const auto under_a_file = dir.path() / "plain" / "entry.desktop";
  EXPECT_THAT(remove_file_durably(under_a_file, "login-item"),
              FailsWith("cannot remove the login-item file " + under_a_file.string() + ": Not a directory"));
}

// While it lives, a write that would make a file larger than `bytes` fails
// (EFBIG): the same cut-off a full disk makes (ENOSPC), without needing one.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    getrlimit(RLIMIT_FSIZE, &old_);
    old_signal_ = std::signal(SIGXFSZ, SIG_IGN);  // the write then fails instead of ending the process
    rlimit limit = old_;
    limit.rlim_cur = bytes;
    setrlimit(RLIMIT_FSIZE, &limit);
  }
  ~FileSizeLimit() {
    setrlimit(RLIMIT_FSIZE, &old_);
    std::signal(SIGXFSZ, old_signal_);
  }

 private:
  rlimit old_{};
  void (*old_signal_)(int) = SIG_DFL;
};

// The disk takes the first bytes of the new content and then no more: the
// old file stays whole, the half-written temporary file goes, and the error
// names the file that was not replaced (not the temporary one, gone by then).
TEST(ReplaceFileAtomically, AWriteCutShortKeepsTheOldFileAndLeavesNoTemporaryFile) {
  TempDir dir;
  const auto file = dir.path() / ".zoom.json";
  write_file(file, "{\"zoom\":1.1}\n");
  Status replaced;
  {
    FileSizeLimit limit(4);
    replaced = replace_file_atomically(file, std::string(64, ' ') + "{\"zoom\":1.21}\n", "zoom");
  }
  EXPECT_THAT(replaced, FailsWith("cannot write the zoom file " + file.string() + ": " + std::strerror(EFBIG)));
  EXPECT_EQ(read_whole_file(file), "{\"zoom\":1.1}\n");
  EXPECT_EQ(list_dir(dir.path()), std::vector<std::string>{".zoom.json"});
}

// A failed save is said once, in one line naming what and why; a save that
// worked says nothing.
TEST(ReportUnsaved, OneLineForAFailureNothingForASuccess) {
  testing::internal::CaptureStderr();
  EXPECT_TRUE(report_unsaved("zoom", Status{}));
  EXPECT_FALSE(report_unsaved("zoom", fail("cannot write the zoom file /h/.zoom.json: No space left on device")));
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "[zoom] not saved: cannot write the zoom file /h/.zoom.json: No space left on device\n");
}

}  // namespace
}  // namespace nilo::shell
