#include "update/updater/privileged_install.h"

#include <fcntl.h>
#include <spawn.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <vector>

#include "update/updater/info_plist.h"
#include "update/updater/install.h"
#include "update/updater/minisign.h"
#include "update/updater/updater_errors.h"
#include "util/semver.h"

extern char** environ;

namespace nilo::update {
namespace fs = std::filesystem;
namespace {

constexpr std::string_view kAuthenticationRefused = "the administrator authentication was cancelled or refused";
constexpr std::string_view kRefused = "refused: ";

std::string not_in_a_bundle(const fs::path& exe) {
  return std::string(kRefused) + exe.string() +
         " is not inside an application bundle (<bundle>/Contents/MacOS/<program>); it installs updates only "
         "into the bundle it runs from";
}
std::string foreign_bundle(const fs::path& requested, const fs::path& own) {
  return std::string(kRefused) + requested.string() + " is not the bundle this program runs from (" +
         own.string() + ")";
}
std::string not_a_version(std::string_view version) {
  return std::string(kRefused) + "\"" + std::string(version) + "\" is not a version";
}
std::string not_newer(std::string_view version, std::string_view own) {
  return std::string(kRefused) + "version " + std::string(version) + " is not newer than this program's version " +
         std::string(own);
}
std::string no_package_version(std::string_view why) {
  return std::string(kRefused) + "the package carries no version (" + std::string(kShortVersionKey) +
         " in Contents/Info.plist): " + std::string(why);
}
std::string other_package_version(std::string_view found, std::string_view announced) {
  return std::string(kRefused) + "the package is version " + std::string(found) + ", not the announced " +
         std::string(announced);
}

std::string os_error(int err) { return std::strerror(err); }
Unexpected<Error> move_failed(std::string_view why) {
  return fail(std::string(errors::kPrivilegedMoveFailed) + ": " + std::string(why));
}

class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  Fd(Fd&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
  Fd& operator=(Fd&& o) noexcept {
    if (this != &o) {
      reset();
      fd_ = std::exchange(o.fd_, -1);
    }
    return *this;
  }
  ~Fd() { reset(); }
  int get() const { return fd_; }
  void reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  // The folder this descriptor holds, as a path the kernel resolves through
  // the descriptor and not through the names that led to it.
  fs::path path() const { return fs::path("/proc/self/fd") / std::to_string(fd_); }

 private:
  int fd_;
};

// ---- the helper's side ------------------------------------------------------------

// Opens the folder `dir` component by component from "/", refusing links.
Result<Fd> open_folder_no_links(const fs::path& dir) {
  Fd fd(::open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd.get() < 0) return fail("cannot open /: " + os_error(errno));
  fs::path walked = "/";
  for (const auto& part : dir.relative_path()) {
    walked /= part;
    Fd next(::openat(fd.get(), part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (next.get() < 0) {
      const int err = errno;
      if (err == ELOOP || err == ENOTDIR) {
        struct stat st {};
        if (::fstatat(fd.get(), part.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode)) {
          return fail(walked.string() + " is a symbolic link");
        }
      }
      return fail("cannot open " + walked.string() + ": " + os_error(err));
    }
    fd = std::move(next);
  }
  return fd;
}

// Works in a folder held by its descriptor (relative paths then resolve
// through it, never through the names that led to it) and goes back to the
// previous working folder at the end of the scope.
class WorkIn {
 public:
  explicit WorkIn(const Fd& folder) : saved_(::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
    entered_ = saved_.get() >= 0 && ::fchdir(folder.get()) == 0;
  }
  ~WorkIn() {
    if (saved_.get() >= 0) (void)!::fchdir(saved_.get());
  }
  explicit operator bool() const { return entered_; }

 private:
  Fd saved_;
  bool entered_ = false;
};

// The new bundle's Contents/Info.plist, reached from the staging folder
// without following links: the package chose what lies there.
Result<std::string> read_new_info_plist(const Fd& staging) {
  Fd dir(::openat(staging.get(), "new", O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (dir.get() >= 0) dir = Fd(::openat(dir.get(), "Contents", O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (dir.get() < 0) return fail("no Contents folder: " + os_error(errno));
  Fd file(::openat(dir.get(), "Info.plist", O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (file.get() < 0) return fail("cannot open it: " + os_error(errno));
  struct stat st {};
  if (::fstat(file.get(), &st) != 0) return fail("cannot read it: " + os_error(errno));
  if (!S_ISREG(st.st_mode)) return fail("not a regular file");
  if (static_cast<std::uint64_t>(st.st_size) > kMaxInfoPlistBytes) return fail("larger than its limit");
  std::string text;
  char buf[8192];
  for (;;) {
    const ssize_t n = ::read(file.get(), buf, sizeof buf);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail("cannot read it: " + os_error(errno));
    }
    text.append(buf, static_cast<std::size_t>(n));
    if (text.size() > kMaxInfoPlistBytes) return fail("larger than its limit");
  }
  return text;
}

// Root's, no group or other write bits, no set-id bits, for every entry of
// the tree (links themselves have no modes of their own).
Status make_root_owned(const fs::path& root) {
  const bool as_root = ::geteuid() == 0;
  auto fix = [&](const fs::path& p) -> Status {
    struct stat st {};
    if (::lstat(p.c_str(), &st) != 0) return fail("cannot read " + p.string() + ": " + os_error(errno));
    if (as_root && ::lchown(p.c_str(), 0, 0) != 0) return fail("cannot give " + p.string() + " to root: " + os_error(errno));
    if (S_ISLNK(st.st_mode)) return {};
    const mode_t mode = st.st_mode & 0777 & ~mode_t(S_IWGRP | S_IWOTH);
    if (::chmod(p.c_str(), mode) != 0) return fail("cannot set the permissions of " + p.string() + ": " + os_error(errno));
    return {};
  };
  if (auto st = fix(root); !st) return st;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    if (auto st = fix(it->path()); !st) return st;
  }
  if (ec) return fail("cannot read the extracted update: " + ec.message());
  return {};
}

// Removes the staging folders that killed runs of this helper left beside
// the bundle: only this user's own private folders (0700, no link), emptied
// through their descriptors, so that nothing another user can write is
// followed or removed. Outcome not reported: a leftover costs space only.
void remove_own_leftovers(const Fd& parent, const std::string& bundle_name) {
  struct stat bundle_st {};
  if (::fstatat(parent.get(), bundle_name.c_str(), &bundle_st, AT_SYMLINK_NOFOLLOW) != 0) return;
  std::error_code ec;
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(parent.path(), ec)) {
    std::string entry_name = entry.path().filename().string();
    if (is_staging_folder_name(entry_name, bundle_name)) names.push_back(std::move(entry_name));
  }
  for (const auto& entry_name : names) {
    Fd folder(::openat(parent.get(), entry_name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat st {};
    if (folder.get() < 0 || ::fstat(folder.get(), &st) != 0 || st.st_uid != ::geteuid() ||
        (st.st_mode & 07777) != 0700) {
      continue;
    }
    std::vector<fs::path> inside;
    for (const auto& inner : fs::directory_iterator(folder.path(), ec)) inside.push_back(inner.path());
    for (const auto& p : inside) fs::remove_all(p, ec);
    ::unlinkat(parent.get(), entry_name.c_str(), AT_REMOVEDIR);
  }
}

}  // namespace

Result<HelperIdentity> current_helper(std::string version, std::string public_key_b64) {
  std::error_code ec;
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return fail("cannot tell which program this is: " + ec.message());
  return HelperIdentity{std::move(exe), std::move(version), std::move(public_key_b64)};
}

std::optional<fs::path> bundle_of_executable(const fs::path& executable) {
  const fs::path exe = executable.lexically_normal();
  if (!exe.is_absolute() || exe != executable || !exe.has_filename()) return std::nullopt;
  const fs::path macos = exe.parent_path();
  const fs::path contents = macos.parent_path();
  if (macos.filename() != "MacOS" || contents.filename() != "Contents") return std::nullopt;
  fs::path bundle = contents.parent_path();
  const fs::path name = bundle.filename();
  if (name.empty() || name == "." || name == ".." || bundle == bundle.root_path()) return std::nullopt;
  return bundle;
}

Status check_request(const HelperIdentity& self, const fs::path& bundle, std::string_view version) {
  // 1. This program's own bundle and nothing else.
  const auto own = bundle_of_executable(self.executable);
  if (!own) return fail(not_in_a_bundle(self.executable));
  if (bundle != *own) return fail(foreign_bundle(bundle, *own));
  // 2. Forward only.
  auto requested = util::Version::parse(version);
  if (!requested) return fail(not_a_version(version));
  auto current = util::Version::parse(self.version);
  if (!current || util::compare(*requested, *current) <= 0) return fail(not_newer(version, self.version));
  return {};
}

Status install_as_administrator(const HelperIdentity& self, const fs::path& bundle_in, std::string_view version,
                                std::string_view signature_b64, const PackageFile& package) {
  // 1. and 2.
  if (auto st = check_request(self, bundle_in, version); !st) return st;
  // 3. Only what the compiled-in key signed, for the announced version. The
  // file is this process's own (run_privileged_install copied it), so what is
  // verified here is what gets extracted.
  if (auto st = verify_package(self.public_key_b64, signature_b64, package, version); !st) return st;

  // 4. The bundle's folder, reached without following any link.
  const fs::path bundle = bundle_in.lexically_normal();
  const fs::path name = bundle.filename();
  if (!bundle.is_absolute() || name.empty() || name == "." || name == ".." || bundle != bundle_in) {
    return fail("not an absolute, plain path to an application bundle: " + bundle_in.string());
  }
  auto parent = open_folder_no_links(bundle.parent_path());
  if (!parent) return Unexpected{parent.error()};
  struct stat st {};
  if (::fstatat(parent->get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    return fail("cannot find " + bundle.string() + ": " + os_error(errno));
  }
  if (S_ISLNK(st.st_mode)) return fail(bundle.string() + " is a symbolic link");
  if (!S_ISDIR(st.st_mode)) return fail(bundle.string() + " is not a folder");

  // 5. A private folder beside the bundle: the swap is then one rename on one
  // file system, and nobody else can look into or change what it holds.
  remove_own_leftovers(*parent, name.string());
  std::string pattern = (parent->path() / staging_folder_template(name.string())).string();
  if (!::mkdtemp(pattern.data())) return fail("cannot create a folder for the update: " + os_error(errno));
  const std::string staging_name = fs::path(pattern).filename().string();
  Fd staging(::openat(parent->get(), staging_name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  struct Cleanup {
    const Fd& parent;
    const Fd& staging;
    std::string name;
    ~Cleanup() {
      std::error_code ec;
      if (staging.get() >= 0) {
        fs::remove_all(staging.path() / "new", ec);
        fs::remove_all(staging.path() / "old", ec);
      }
      ::unlinkat(parent.get(), name.c_str(), AT_REMOVEDIR);
    }
  } cleanup{*parent, staging, staging_name};
  struct stat sst {};
  if (staging.get() < 0 || ::fstat(staging.get(), &sst) != 0 || sst.st_uid != ::geteuid() ||
      (sst.st_mode & 0777) != 0700) {
    return fail("the folder for the update was changed while it was made");
  }
  if (::mkdirat(staging.get(), "new", 0700) != 0) return fail("cannot create a folder for the update: " + os_error(errno));
  {
    // Extraction refuses links on its path, and the folder is reached through
    // its descriptor only: it works in the folder, with relative paths.
    WorkIn work_in(staging);
    if (!work_in) return fail("cannot enter the folder for the update: " + os_error(errno));
    if (auto ex = extract_package(package, "new"); !ex) return ex;
  }
  // 6. The release the package really is.
  auto plist = read_new_info_plist(staging);
  if (!plist) return fail(no_package_version(plist.error().message));
  auto found = bundle_short_version(*plist);
  if (!found) return fail(no_package_version(found.error().message));
  if (!same_release_version(*found, version)) return fail(other_package_version(*found, version));
  {
    WorkIn work_in(staging);
    if (!work_in) return fail("cannot enter the folder for the update: " + os_error(errno));
    // 7.
    if (auto own = make_root_owned("new"); !own) return own;
    // On disk before it is swapped in, so that after a power cut the
    // bundle's path never names a tree whose files were lost.
    if (auto synced = sync_tree("new"); !synced) return synced;
  }

  // 8. One atomic exchange: the bundle is never missing, not even for a moment.
  if (::renameat2(staging.get(), "new", parent->get(), name.c_str(), RENAME_EXCHANGE) != 0) {
    const int err = errno;
    if (err != EINVAL && err != ENOSYS) return fail("cannot move the new app into place: " + os_error(err));
    if (::renameat(parent->get(), name.c_str(), staging.get(), "old") != 0) {
      return fail("cannot move " + bundle.string() + " aside: " + os_error(errno));
    }
    if (::renameat(staging.get(), "new", parent->get(), name.c_str()) != 0) {
      const int moved = errno;
      if (::renameat(staging.get(), "old", parent->get(), name.c_str()) != 0) {
        return fail("cannot move the new app into place (" + os_error(moved) + ") nor the previous one back");
      }
      return fail("cannot move the new app into place: " + os_error(moved));
    }
  }
  // The exchange itself, on disk; a failure leaves a complete bundle either
  // way, so it is not reported.
  (void)::fsync(parent->get());
  // So the system notices the changed bundle; the outcome does not matter.
  (void)::utimensat(parent->get(), name.c_str(), nullptr, AT_SYMLINK_NOFOLLOW);
  return {};
}

int run_privileged_install(int argc, const char* const* argv, int input_fd, const Result<HelperIdentity>& self,
                           std::uint64_t max_package) {
  auto report = [](const std::string& text) {
    std::string line = text + "\n";
    (void)!::write(STDERR_FILENO, line.data(), line.size());
  };
  if (!self) {
    report(self.error().message);
    return 1;
  }
  // Outside a bundle there is nothing this mode may replace: say so before
  // anything else.
  if (!bundle_of_executable(self->executable)) {
    report(not_in_a_bundle(self->executable));
    return 1;
  }
  if (argc != 5 || argv[1] != kPrivilegedInstallFlag) {
    report("usage: <program> " + std::string(kPrivilegedInstallFlag) + " <bundle> <version> <signature>");
    return 2;
  }
  if (auto st = check_request(*self, argv[2], argv[3]); !st) {
    report(st.error().message);
    return 1;
  }
  // The caller keeps its own descriptor of the file handed over, and could
  // still write to it: the helper works on a copy nobody else can open, made
  // unnamed in the bundle's folder (no link on the way there).
  auto folder = open_folder_no_links(fs::path(argv[2]).parent_path());
  if (!folder) {
    report(folder.error().message);
    return 1;
  }
  auto package = PackageFile::copy_of(input_fd, folder->get(), max_package);
  if (!package) {
    report(package.error().message);
    return 1;
  }
  Status st = install_as_administrator(*self, argv[2], argv[3], argv[4], *package);
  if (!st) {
    report(st.error().message);
    return 1;
  }
  return 0;
}

// ---- the user's side ---------------------------------------------------------------

PrivilegedInstaller make_helper_installer(std::vector<std::string> prefix) {
  return [prefix = std::move(prefix)](const PrivilegedInstallRequest& request) -> Status {
    std::vector<std::string> args = prefix;
    const bool through_pkexec = !args.empty() && fs::path(args.front()).filename() == "pkexec";
    args.insert(args.end(), {request.program.string(), std::string(kPrivilegedInstallFlag), request.bundle.string(),
                             request.version, request.signature});
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);

    // The package travels as a descriptor: read-only, with an offset of its
    // own, on a file that has no name anyone could swap.
    Fd package(request.package.open_for_reading());
    if (package.get() < 0) return move_failed("cannot hand over the update package: " + os_error(errno));
    int err[2];
    if (::pipe2(err, O_CLOEXEC) != 0) return move_failed(os_error(errno));
    Fd from_child(err[0]), child_err(err[1]);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, package.get(), STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&fa, child_err.get(), STDERR_FILENO);
    pid_t pid = 0;
    const int rc = ::posix_spawn(&pid, args[0].c_str(), &fa, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    package.reset();
    child_err.reset();
    if (rc != 0) return move_failed("cannot start " + args[0] + ": " + os_error(rc));

    std::string messages;
    for (;;) {
      char buf[4096];
      const ssize_t n = ::read(from_child.get(), buf, sizeof buf);
      if (n > 0) {
        messages.append(buf, static_cast<std::size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        break;
      }
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
      if (errno != EINTR) return move_failed("cannot wait for " + args[0] + ": " + os_error(errno));
    }
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return {};
    if (through_pkexec && WIFEXITED(status) && (WEXITSTATUS(status) == 126 || WEXITSTATUS(status) == 127)) {
      return move_failed(kAuthenticationRefused);
    }
    while (!messages.empty() && (messages.back() == '\n' || messages.back() == '\r')) messages.pop_back();
    const std::size_t last = messages.rfind('\n');
    std::string why = last == std::string::npos ? messages : messages.substr(last + 1);
    if (why.empty()) {
      why = WIFEXITED(status) ? args[0] + " exited with status " + std::to_string(WEXITSTATUS(status))
                              : args[0] + " was ended by signal " + std::to_string(WTERMSIG(status));
    }
    return move_failed(why);
  };
}

PrivilegedInstaller make_pkexec_installer() { return make_helper_installer({"/usr/bin/pkexec"}); }

}  // namespace nilo::update
