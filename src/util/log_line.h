// The program's lines on standard error: "[<tag>] <text>", each written whole.
//
// Threads: any. A line goes out in one write(2), so lines of several threads
// (the worker pool, the watchdog, the updater) never mix on the terminal or in
// a log that collects standard error.
#pragma once

#include <string>
#include <string_view>

namespace nilo::util {

// "[<tag>] <text>\n".
std::string log_text(std::string_view tag, std::string_view text);

// Writes `line` as it is (its own line feed included) to standard error in one
// write; a write cut short by a signal or a full pipe goes on with the rest.
void write_stderr(std::string_view line);

// Writes log_text(tag, text).
void log_line(std::string_view tag, std::string_view text);

// Writes `text` and a line feed, for the lines without a tag.
void print_line(std::string_view text);

}  // namespace nilo::util
