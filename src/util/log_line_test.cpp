/*
 * Checks the text of log lines and, by pointing descriptor 2 at a temporary file, what really
 * reaches standard error. StderrToFile swaps the descriptor for a scope; a test writes, reads the
 * file back with text() while the object lives, and asserts once the original descriptor is back.
 */
#include "util/log_line.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace nilo::util {
namespace {

TEST(LogLine, TagInBracketsThenTheTextAndOneLineFeed) {
  EXPECT_EQ(log_text("load", "showing the offline page"), "[load] showing the offline page\n");
  EXPECT_EQ(log_text("single-instance", ""), "[single-instance] \n");
  // Text is written as given: a line feed inside stays, nothing is escaped.
  EXPECT_EQ(log_text("shell", "a\nb %s"), "[shell] a\nb %s\n");
}

// Standard error sent to a file for the life of the object.
class StderrToFile {
 public:
  StderrToFile() : file_(std::tmpfile()), saved_(::dup(STDERR_FILENO)) {
    // Text still buffered goes to the old target, not into the capture.
    std::fflush(stderr);
    ::dup2(::fileno(file_), STDERR_FILENO);
  }
  ~StderrToFile() {
    ::dup2(saved_, STDERR_FILENO);
    ::close(saved_);
    std::fclose(file_);
  }
  std::string text() const {
    std::string all;
    // After dup2 descriptor 2 shares this file's offset, so reading moves the place where the next
    // write lands; call this only when the writers are done.
    std::rewind(file_);
    char buf[4096];
    for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, file_)) > 0;) all.append(buf, n);
    return all;
  }

 private:
  std::FILE* file_;
  int saved_;
};

TEST(LogLine, LinesOfManyThreadsArriveWhole) {
  constexpr int kThreads = 8;
  constexpr int kLines = 400;
  std::string all;
  {
    StderrToFile capture;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([t] {
        // Long enough that a line written in pieces would show it.
        const std::string body(300, static_cast<char>('a' + t));
        for (int i = 0; i < kLines; ++i) log_line("t" + std::to_string(t), body);
      });
    }
    for (auto& th : threads) th.join();
    all = capture.text();
  }
  std::map<std::string, int> seen;
  std::size_t start = 0;
  while (start < all.size()) {
    const std::size_t end = all.find('\n', start);
    ASSERT_NE(end, std::string::npos) << "the last line has no line feed";
    ++seen[all.substr(start, end - start)];
    start = end + 1;
  }
  ASSERT_EQ(seen.size(), static_cast<std::size_t>(kThreads)) << "a line was cut or mixed with another";
  for (int t = 0; t < kThreads; ++t) {
    const std::string line = "[t" + std::to_string(t) + "] " + std::string(300, static_cast<char>('a' + t));
    // A line that never arrived is inserted here with count 0, so the check fails instead of
    // reading a missing entry.
    EXPECT_EQ(seen[line], kLines) << line.substr(0, 8);
  }
}

TEST(LogLine, PrintLineAddsOnlyTheLineFeed) {
  std::string all;
  {
    StderrToFile capture;
    print_line("error while running Nilo AI: no display");
    write_stderr("as is");
    all = capture.text();
  }
  EXPECT_EQ(all, "error while running Nilo AI: no display\nas is");
}

}  // namespace
}  // namespace nilo::util
