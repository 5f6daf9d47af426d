// Installing a verified update package: where the bundle is, extracting the
// gzip-compressed tar archive safely, and swapping the new bundle in.
//
// All functions block on the disk (and the privileged runner); call them from
// a worker thread. They are safe to run concurrently for different bundles.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "update/updater/package_file.h"
#include "update/updater/updater.h"
#include "util/result.h"

namespace nilo::update {

// <bundle> for an executable at <bundle>/Contents/MacOS/<name>; nothing for an
// executable anywhere else, so that no folder but an application bundle is
// ever replaced. Plain path computation, links are not resolved.
std::optional<std::filesystem::path> bundle_location_for(const std::filesystem::path& executable);

// Extracts `package` (gzip + tar, from memory) into the existing empty folder
// `dest`, dropping the first path component of every entry. Refuses absolute
// paths, ".." components, links that lead outside `dest` and entries other
// than files, folders and links. On failure `dest` may hold a partial tree.
Status extract_package(std::span<const std::uint8_t> package, const std::filesystem::path& dest);
// The same, read from the package file in chunks.
Status extract_package(const PackageFile& package, const std::filesystem::path& dest);

// One rename(2) of a folder: 0, or the errno of the failure.
using RenameFn = std::function<int(const std::filesystem::path& from, const std::filesystem::path& to)>;
int system_rename(const std::filesystem::path& from, const std::filesystem::path& to);

// Moves `bundle` to `aside`, then `extracted` to `bundle`; when the second
// move fails the bundle is moved back before the failure is reported (and if
// even that fails, the error says where the bundle was left). True when
// swapped; false when this user may not move the bundle (nothing changed).
Result<bool> swap_bundle(const std::filesystem::path& bundle, const std::filesystem::path& extracted,
                         const std::filesystem::path& aside, const RenameFn& rename = system_rename);

// Replaces `bundle` with the package's contents when this user may: stages
// the extraction folder next to the bundle (so the swap is a rename on one
// filesystem), moves the bundle aside, moves the new one into place, and
// moves the old one back if that fails. True when installed; false when this
// user may not write the bundle's folder or move the bundle: then nothing was
// changed and nothing is left staged, and the caller needs administrator
// rights. The bundle is untouched when extraction fails, and no staging folder
// is left behind.
Result<bool> install_bundle_directly(const std::filesystem::path& bundle, const PackageFile& package);

}  // namespace nilo::update
