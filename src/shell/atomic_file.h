// Replacing a file whole: a reader sees either the old file or the new one,
// never a mix, whatever moment the process dies.
//
// Pure file-system work, no global state: safe from any thread as long as two
// replacements of the same file do not overlap.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "util/result.h"

namespace nilo::shell {

// Writes `text` to a temporary file in the folder of `path`, flushes it to
// disk, renames it over `path` and flushes the folder. Creates the folder when
// missing (and flushes the folders that then hold new ones). On error (a full
// disk included) the old file is left as it was and no temporary file
// remains. Error texts name the file by `noun` ("window-state"): "cannot
// create the <noun> folder <folder>", "cannot create a temporary <noun> file
// <folder>", "cannot write the <noun> file <path>", "cannot replace the <noun>
// file <path>", each followed by ": " and the system's reason. They name
// `path` itself, never the temporary file, which is gone by then.
Status replace_file_atomically(const std::filesystem::path& path, std::string_view text, std::string_view noun);

// Removes the file at `path` (a missing file counts as removed) and flushes
// its folder, so that the removal survives a power cut. Error text: "cannot
// remove the <noun> file <path>: <reason>".
Status remove_file_durably(const std::filesystem::path& path, std::string_view noun);

// A state file that cannot be saved never stops the application, but the user
// hears of it: when `saved` failed, writes the one line
// "[<tag>] not saved: <error>" to standard error (util/log_line.h) and returns
// false. Any thread.
bool report_unsaved(std::string_view tag, const Status& saved);
inline constexpr std::string_view kNotSaved = "not saved: ";

// Renames `from` to `to` unless something is at `to` already: false with
// errno EEXIST then, and with the system's errno on any other failure. Where
// the file system has no RENAME_NOREPLACE, a hard link makes the same check.
bool rename_no_replace(const std::filesystem::path& from, const std::filesystem::path& to);

// The whole content of a small state file, or nothing when it is missing or
// cannot be read to its end: such a file then counts as absent.
std::optional<std::string> read_whole_file(const std::filesystem::path& path);

}  // namespace nilo::shell
