// Names for the program's own threads, as tools show them (top -H, gdb, the
// idle benchmark's per-thread wake-ups): without one a thread carries the
// program's name and cannot be told from the others.
#pragma once

#include <cstddef>
#include <string_view>

namespace nilo::shell {

// Longest name the kernel keeps; a longer one is cut to this many bytes.
inline constexpr std::size_t kThreadNameMax = 15;

// Names the calling thread. Best effort: a name that cannot be set changes nothing else.
void name_this_thread(std::string_view name);

}  // namespace nilo::shell
