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
#include <string_view>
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
// One atomic exchange of two folders (renameat2 with RENAME_EXCHANGE): 0, or
// the errno of the failure (EINVAL or ENOSYS where the file system cannot).
using ExchangeFn = std::function<int(const std::filesystem::path& a, const std::filesystem::path& b)>;
int system_exchange(const std::filesystem::path& a, const std::filesystem::path& b);

// Puts `extracted` in the place of `bundle`. Where the file system can, in one
// atomic exchange: at no moment is the bundle missing or partial, and the old
// bundle ends up at `extracted`. Elsewhere, moves `bundle` to `aside`, then
// `extracted` to `bundle`; when the second move fails the bundle is moved back
// before the failure is reported (and if even that fails, the error says where
// the bundle was left). True when swapped; false when this user may not move
// the bundle (nothing changed).
Result<bool> swap_bundle(const std::filesystem::path& bundle, const std::filesystem::path& extracted,
                         const std::filesystem::path& aside, const RenameFn& rename = system_rename,
                         const ExchangeFn& exchange = system_exchange);

// Flushes a tree to disk: every file's content and every folder's entries,
// the folders after what they hold, `root` last. Links need no flush of their
// own (their folder's holds them). What is flushed survives a power cut.
Status sync_tree(const std::filesystem::path& root);
// Flushes one folder's entries (what a rename in it changed).
Status sync_folder(const std::filesystem::path& folder);

// Whether `entry`, a name in the bundle's folder, is one of the staging
// folders an install of the bundle named `bundle_name` makes beside it
// (".<bundle_name>.nilo-new-XXXXXX" or ".<bundle_name>.nilo-old-XXXXXX"). An
// install that was killed leaves them; the next install removes them.
bool is_staging_folder_name(std::string_view entry, std::string_view bundle_name);
// The mkdtemp template of a new staging folder beside the bundle named
// `bundle_name`: ".<bundle_name>.nilo-new-XXXXXX".
std::string staging_folder_template(std::string_view bundle_name);
// Removes what earlier installs of `bundle` left beside it: staging folders
// that belong to this user. Others' are left alone, and everything when the
// bundle itself is missing (a leftover may hold the only copy). Outcome not
// reported: a leftover that cannot go costs space, not correctness.
void remove_staging_leftovers(const std::filesystem::path& bundle);

// Replaces `bundle` with the package's contents when this user may: removes
// what killed installs left, stages the extraction folder next to the bundle
// (so the swap is a rename on one filesystem), flushes the new tree to disk,
// swaps it in (swap_bundle) and flushes the bundle's folder, so that once this
// returns the new bundle survives a power cut. True when installed; false when this
// user may not write the bundle's folder or move the bundle: then nothing was
// changed and nothing is left staged, and the caller needs administrator
// rights. The bundle is untouched when extraction fails, and no staging folder
// is left behind.
Result<bool> install_bundle_directly(const std::filesystem::path& bundle, const PackageFile& package);

}  // namespace nilo::update
