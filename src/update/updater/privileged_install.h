// Installing an update where the user may not replace the application bundle.
//
// The user's account must not be able to change what is put in place with
// administrator rights. So nothing is staged where the user can write: the
// unprivileged side hands a read-only descriptor of the verified package file
// (as standard input), the announced version and the signature text to a privileged helper
// mode of the installed program, started through pkexec (under the polkit
// action installed with the application, whose prompt says what is approved).
//
// Whoever can start the helper chooses its arguments, so the helper takes
// none of them on trust. As root it:
//   1. replaces only the bundle it runs from (its own executable is
//      <bundle>/Contents/MacOS/<program>): a bundle argument naming anything
//      else is refused, and outside a bundle (an installed /usr/bin/nilo-ai)
//      the mode refuses at once;
//   2. installs only a strictly newer release than its own compiled version;
//   3. copies the package into a file of its own that nobody else can open
//      (unnamed, beside the bundle: the user's side still holds its file and
//      could change it), and verifies that copy with the key compiled into
//      it (a version in the trusted comment must be the announced one); the
//      copy is what gets extracted;
//   4. opens every folder of the bundle's path without following links (a
//      link anywhere on the path, or a bundle that is a link, is refused) and
//      keeps working through those open folders, so a renamed or replaced
//      folder cannot redirect it;
//   5. makes a private folder (root, 0700) beside the bundle and extracts the
//      package there with the same safe extraction as a direct install;
//   6. requires the new bundle's own version, CFBundleShortVersionString in
//      its Contents/Info.plist, to be the announced one: a package without it
//      is refused, and so is an older signed release announced as newer;
//   7. makes the new tree root's, with no group or other write bits and no
//      set-id bits;
//   8. swaps it with the installed bundle in one atomic exchange (or, where
//      the file system cannot exchange, moves the old one aside and puts it
//      back if the new one cannot move in), and removes the old bundle.
// Nothing on disk changes before every check has passed.
//
// Threads: both sides block; call them from a worker thread.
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
#include "util/result.h"

namespace nilo::update {

// The first argument that starts the helper mode:
// <program> --nilo-privileged-install <bundle> <version> <signature Base64>
inline constexpr std::string_view kPrivilegedInstallFlag = "--nilo-privileged-install";

struct PrivilegedInstallRequest {
  std::filesystem::path program;  // the installed program, run as the helper
  std::filesystem::path bundle;
  std::string version;    // as the manifest announced it (normalized)
  std::string signature;  // Base64 of the whole minisign signature file
  const PackageFile& package;  // verified; handed over as a read-only descriptor
};

// Runs the privileged install; fails with "Failed to move the new app into
// place" and, after ": ", what went wrong.
using PrivilegedInstaller = std::function<Status(const PrivilegedInstallRequest&)>;

// Runs `prefix` + {program, flag, bundle, version, signature} without a shell,
// a read-only descriptor of the package file as standard input, and waits. With pkexec as the prefix, exit
// statuses 126 and 127 mean the administrator authentication was cancelled or
// refused. The helper's last line on standard error says why it failed.
PrivilegedInstaller make_helper_installer(std::vector<std::string> prefix);

// make_helper_installer({"/usr/bin/pkexec"}).
PrivilegedInstaller make_pkexec_installer();

// What the helper trusts: itself.
struct HelperIdentity {
  std::filesystem::path executable;  // the running program, as /proc/self/exe names it
  std::string version;               // the version compiled into it
  std::string public_key_b64;        // the updater key compiled into it
};

// The running program's identity: /proc/self/exe with this build's version
// and key (given by the caller, which sees the build settings).
Result<HelperIdentity> current_helper(std::string version, std::string public_key_b64);

// The bundle of an executable at <bundle>/Contents/MacOS/<program>, or
// nothing when it does not sit in that layout.
std::optional<std::filesystem::path> bundle_of_executable(const std::filesystem::path& executable);

// Steps 1 and 2: the request names the helper's own bundle and a strictly
// newer version. Reads nothing.
Status check_request(const HelperIdentity& self, const std::filesystem::path& bundle, std::string_view version);

// The helper's work (steps 1 to 8 above), in this process.
Status install_as_administrator(const HelperIdentity& self, const std::filesystem::path& bundle,
                                std::string_view version, std::string_view signature_b64,
                                const PackageFile& package);

// The helper mode's entry: checks the request, copies the package from
// `input_fd` (at most `max_package` bytes) into its own private file beside
// the bundle, runs install_as_administrator on that copy,
// writes a failure's text as one line to standard error. Returns the process
// exit status.
int run_privileged_install(int argc, const char* const* argv, int input_fd, const Result<HelperIdentity>& self,
                           std::uint64_t max_package);

}  // namespace nilo::update
