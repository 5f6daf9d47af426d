#include "shell/atomic_file.h"

#include <gtest/gtest.h>

#include <string>

#include "support/result_matchers.h"
#include "support/temp_dir.h"

namespace nilo::shell {
namespace {

using test::IsOk;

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

}  // namespace
}  // namespace nilo::shell
