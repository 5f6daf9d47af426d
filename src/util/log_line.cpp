/*
 * Builds a complete line in memory before handing it to write_stderr, so tag, text and line feed
 * leave in a single write unless the kernel takes only part.
 */
#include "util/log_line.h"

#include <unistd.h>

#include <cerrno>

namespace nilo::util {

std::string log_text(std::string_view tag, std::string_view text) {
  std::string line;
  // The 4 covers the two brackets, the space and the line feed.
  line.reserve(tag.size() + text.size() + 4);
  line += '[';
  line += tag;
  line += "] ";
  line += text;
  line += '\n';
  return line;
}

void write_stderr(std::string_view line) {
  while (!line.empty()) {
    const ssize_t n = ::write(STDERR_FILENO, line.data(), line.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return;  // nowhere left to say it
    }
    line.remove_prefix(static_cast<std::size_t>(n));
  }
}

void log_line(std::string_view tag, std::string_view text) { write_stderr(log_text(tag, text)); }

void print_line(std::string_view text) {
  std::string line(text);
  line += '\n';
  write_stderr(line);
}

}  // namespace nilo::util
