/*
 * Polls a condition against a steady-clock deadline, which changes of the system time do not move.
 */
#include "support/wait.h"

#include <thread>

namespace nilo::test {

bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds patience,
                std::chrono::milliseconds step) {
  const auto deadline = std::chrono::steady_clock::now() + patience;
  for (;;) {
    // Asked before the deadline is checked, so `done` runs at least once even with zero patience.
    if (done()) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(step);
  }
}

}  // namespace nilo::test
