#include "shell/atomic_file.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "support/result_matchers.h"
#include "support/temp_dir.h"

namespace nilo::shell {
namespace {

using test::IsOk;
using test::FailsWith;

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

}  // namespace
}  // namespace nilo::shell
