/*
 * Sets names on a scratch thread and reads them back from /proc, so the result rests on what the
 * kernel holds.
 */
#include "shell/thread_name.h"

#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <thread>

namespace nilo::shell {
namespace {

// The name the kernel reports for the calling thread.
std::string kernel_name() {
  std::ifstream in("/proc/self/task/" + std::to_string(::syscall(SYS_gettid)) + "/comm");
  std::string name;
  std::getline(in, name);
  return name;
}

TEST(ThreadName, NamesTheCallingThreadOnlyAndCutsLongNames) {
  const std::string before = kernel_name();
  std::string short_name, long_name;
  // A thread of its own leaves the test runner's name alone; join() orders its writes to both
  // strings before the reads below.
  std::thread([&] {
    name_this_thread("nilo-watchdog");
    short_name = kernel_name();
    name_this_thread("nilo-a-name-longer-than-fifteen");
    long_name = kernel_name();
  }).join();
  EXPECT_EQ(short_name, "nilo-watchdog");
  EXPECT_EQ(long_name, "nilo-a-name-lon");
  EXPECT_EQ(kernel_name(), before);
}

}  // namespace
}  // namespace nilo::shell
