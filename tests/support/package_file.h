// Update packages as the updater keeps them, in private files (for the tests
// of the updater and of what uses it; header-only, as it needs the updater).
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <span>

#include "support/temp_dir.h"
#include "update/updater/package_file.h"

namespace nilo::test {

// A private package file holding `bytes`.
inline update::PackageFile package_file(std::span<const std::uint8_t> bytes) {
  // In the working folder: some tests watch the temporary folder stay empty.
  static TempDir folder(std::filesystem::current_path());
  auto file = update::PackageFile::create(folder.path() / "packages");
  if (!file) ADD_FAILURE() << file.error().message;
  if (auto st = file->append(bytes); !st) ADD_FAILURE() << st.error().message;
  return std::move(*file);
}

// What a package file holds.
inline std::vector<std::uint8_t> bytes_of(const update::PackageFile& file) {
  std::vector<std::uint8_t> out;
  auto st = file.read_chunks([&](std::span<const std::uint8_t> chunk) -> Status {
    out.insert(out.end(), chunk.begin(), chunk.end());
    return {};
  });
  if (!st) ADD_FAILURE() << st.error().message;
  return out;
}

}  // namespace nilo::test
