// Waiting in tests for what they expect, never for a fixed time.
//
// A test that sleeps for a fixed time and then looks fails on a busy machine
// (the event came later) and wastes time on an idle one. wait_until looks
// again and again until the condition holds, up to a deadline generous enough
// for a loaded CI machine; it returns as soon as the condition holds.
//
// Threads: wait_until blocks the calling thread and calls `done` on it only.
#pragma once

#include <chrono>
#include <functional>

namespace nilo::test {

// How long a test waits for something that is bound to come: long enough for
// a machine whose cores are all taken by other builds, and only ever spent in
// full when the test is failing anyway.
inline constexpr std::chrono::seconds kPatience{30};

// Calls `done` until it returns true or `patience` has passed, pausing `step`
// between calls. Returns whether it held (its last answer). `done` may do
// work of its own each time, such as running an event loop once.
[[nodiscard]] bool wait_until(const std::function<bool()>& done,
                              std::chrono::milliseconds patience = kPatience,
                              std::chrono::milliseconds step = std::chrono::milliseconds(10));

}  // namespace nilo::test
