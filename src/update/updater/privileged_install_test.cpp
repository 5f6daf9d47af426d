/*
 * Runs both sides of the privileged install on real files in temporary folders. The helper's side
 * is called in this process, through install_as_administrator or its entry run_privileged_install,
 * and the user's side starts small shell scripts where pkexec and the helper would be. Each
 * fixture test starts from a fresh 0.2.0 bundle and an identity placed inside it, and signs
 * packages with keys shared by the suite. The refusal tests compare a snapshot of the whole folder
 * before and after, so a change that comes with the right error still fails. Ownership checks
 * adapt to the effective user, so the tests run with or without root.
 */
#include "update/updater/privileged_install.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "support/https_server.h"
#include "support/package.h"
#include "support/package_file.h"
#include "support/result_matchers.h"
#include "support/temp_dir.h"

namespace nilo::update {
namespace {

using test::IsOk;
using test::FailsWith;
using ::testing::StartsWith;

using namespace nilo::test;
namespace fs = std::filesystem;

constexpr const char* kBundleName = "Nilo AI.app";

// The key pairs are made once and only read by the tests, while the bundle is written anew for
// each test because a successful install replaces it.
class PrivilegedInstallTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Has to come first: both key pairs are written into this folder.
    work_ = new TempDir();
    key_ = new KeyPair(minisign_keypair(work_->path(), "release"));
    other_key_ = new KeyPair(minisign_keypair(work_->path(), "other"));
  }
  static void TearDownTestSuite() {
    delete key_;
    delete other_key_;
    delete work_;
  }
  void SetUp() override {
    parent_ = dir_.path() / "Applications";
    bundle_ = parent_ / kBundleName;
    write_bundle(bundle_, "0.2.0");
    // The executable is only a path here. check_request strips Contents/MacOS/nilo-ai from it and
    // compares the rest with the bundle argument, without opening anything.
    self_ = {bundle_ / "Contents/MacOS/nilo-ai", "0.2.0", pubkey()};
  }

  // The package and the Base64 of its signature by `key`.
  struct Signed {
    std::vector<std::uint8_t> package;
    std::string signature;
  };
  // The version goes into the trusted comment only, independent of the one in the entries'
  // Info.plist, so a test can make the two disagree.
  static Signed sign(std::vector<TarEntry> entries, const std::string& version, const KeyPair* key = nullptr) {
    return sign_with_comment(std::move(entries), "version:" + version, key);
  }
  // Takes the trusted comment as it is, which allows a valid signature that names no version. A
  // null `key` means key_, the one whose public half self_ carries.
  static Signed sign_with_comment(std::vector<TarEntry> entries, const std::string& trusted_comment,
                                  const KeyPair* key = nullptr) {
    Signed s{make_package(entries), {}};
    // Every call reuses this path, so each Signed carries its own copy of the package bytes and
    // does not rely on the file.
    const fs::path file = work_->path() / "package.tar.gz";
    write_file(file, std::string(s.package.begin(), s.package.end()));
    s.signature = minisign_sign(key ? *key : *key_, file, trusted_comment);
    return s;
  }
  static std::string pubkey() { return base64_of_file(key_->public_key); }

  static inline TempDir* work_ = nullptr;
  static inline KeyPair* key_ = nullptr;
  static inline KeyPair* other_key_ = nullptr;
  TempDir dir_;
  fs::path parent_, bundle_;
  HelperIdentity self_;
};

TEST_F(PrivilegedInstallTest, InstallsTheSignedTreeWithNoWriteBitsForOthers) {
  auto entries = bundle_entries("0.3.0");
  entries.push_back({TarEntry::File, "Nilo AI.app/Contents/Resources/open.txt", "shared", 0666});
  // Carries set-user-id and set-group-id besides write bits for all. make_root_owned keeps 06777 &
  // 0777 = 0777 and then clears 0022, which leaves 0755.
  entries.push_back({TarEntry::File, "Nilo AI.app/Contents/MacOS/helper", "#!/bin/sh\n", 06777});
  entries.push_back({TarEntry::Dir, "Nilo AI.app/Contents/Shared", "", 0777});
  entries[0].mode = 0775;
  const Signed s = sign(entries, "0.3.0");

  Status st = install_as_administrator(self_, bundle_, "0.3.0", s.signature, package_file(s.package));
  ASSERT_THAT(st, IsOk());
  EXPECT_EQ(read_file(bundle_ / "Contents/Info.plist"), info_plist("0.3.0"));
  // After the exchange the staging folder's "new" holds the old bundle, so this also shows that
  // the cleanup removed the previous version.
  EXPECT_EQ(list_dir(parent_), std::vector<std::string>{kBundleName});  // nothing staged is left

  // The recursive iterator does not yield the folder it starts from, so the bundle itself is added
  // by hand.
  std::vector<fs::path> all = {bundle_};
  for (auto it = fs::recursive_directory_iterator(bundle_); it != fs::recursive_directory_iterator(); ++it) {
    all.push_back(it->path());
  }
  for (const auto& p : all) {
    struct stat st {};
    ASSERT_EQ(lstat(p.c_str(), &st), 0);
    SCOPED_TRACE(p.string());
    // Only a root run changes owners, to 0. Otherwise the files stay with the user who extracted
    // them, so the effective user is right in both cases.
    EXPECT_EQ(st.st_uid, geteuid());
    // Linux reports mode 0777 for a symbolic link, which would fail the check below although
    // nobody can use those bits.
    if (S_ISLNK(st.st_mode)) continue;
    EXPECT_EQ(st.st_mode & (S_IWGRP | S_IWOTH | S_ISUID | S_ISGID), 0u);
  }
  struct stat helper {};
  ASSERT_EQ(stat((bundle_ / "Contents/MacOS/helper").c_str(), &helper), 0);
  // The exact mode shows that the execute bits survive while the set-id and write bits go.
  EXPECT_EQ(helper.st_mode & 07777, 0755u);
}

// A killed helper leaves its private staging folder; the next run removes
// such folders, but only its own (this user's, 0700): what another user could
// have made or changed is neither entered nor removed.
TEST_F(PrivilegedInstallTest, TheNextRunRemovesOnlyItsOwnLeftovers) {
  // The bundle's name and a six-character ending, as mkdtemp fills in, make this count as a
  // staging folder.
  const fs::path own = parent_ / ".Nilo AI.app.nilo-new-k1lled";
  write_bundle(own / "new", "0.3.0");
  // Must be exactly 0700, since remove_own_leftovers skips a folder with any other mode, and that
  // is what spares the 0777 one below.
  fs::permissions(own, fs::perms(0700));
  const fs::path open_to_all = parent_ / ".Nilo AI.app.nilo-new-0pen00";
  write_file(open_to_all / "keep", "x");
  fs::permissions(open_to_all, fs::perms(0777));
  std::vector<std::string> expected = {".Nilo AI.app.nilo-new-0pen00", kBundleName};
  // Giving a folder to another user needs root, so this case is added only then. Its mode is 0700,
  // which leaves the owner check as the one thing that spares it.
  if (geteuid() == 0) {
    const fs::path others = parent_ / ".Nilo AI.app.nilo-new-0thers";
    write_file(others / "keep", "x");
    fs::permissions(others, fs::perms(0700));
    ASSERT_EQ(chown(others.c_str(), 65534, 65534), 0);
    // Keeps the list in sorted order: "0pen00" comes before "0thers", and the leading dot puts
    // both before the bundle's name.
    expected.insert(expected.begin() + 1, ".Nilo AI.app.nilo-new-0thers");
  }
  const Signed s = sign(bundle_entries("0.3.0"), "0.3.0");
  ASSERT_THAT(install_as_administrator(self_, bundle_, "0.3.0", s.signature, package_file(s.package)), IsOk());
  EXPECT_EQ(list_dir(parent_), expected);
  EXPECT_TRUE(fs::exists(open_to_all / "keep"));
}

TEST_F(PrivilegedInstallTest, RefusesWhatTheCompiledInKeyDidNotSignAndLinksOnThePath) {
  const Signed good = sign(bundle_entries("0.3.0"), "0.3.0");
  const Signed by_other = sign(bundle_entries("0.3.0"), "0.3.0", other_key_);
  std::vector<std::uint8_t> altered = good.package;
  // One flipped bit keeps the length the same, so only the signature check can tell this package
  // from the good one.
  altered[altered.size() / 2] ^= 0x01;

  fs::create_directories(dir_.path() / "real");
  fs::create_directory_symlink(dir_.path() / "real", dir_.path() / "linked");
  write_bundle(dir_.path() / "real" / kBundleName, "0.2.0");
  // Here the last component is the link, which the fstatat check on the bundle finds. "linked"
  // above is a folder on the way, which open_folder_no_links finds.
  fs::create_directory_symlink(bundle_, parent_ / "Link.app");
  // The helper as it would run from each of those places.
  auto at = [&](const fs::path& bundle) { return HelperIdentity{bundle / "Contents/MacOS/nilo-ai", "0.2.0", pubkey()}; };

  struct Case {
    const char* name;
    fs::path bundle;
    std::string version;
    const Signed* s;
    // Kept apart from `s` so that altered bytes can be paired with the signature of the good
    // package.
    std::vector<std::uint8_t> package;
    std::string error;
  };
  // All announced versions are above 0.2.0, so each case passes check_request. The first three
  // stop in verify_package: 0.3.1 is newer, but the trusted comment says 0.3.0. The link cases
  // have a valid signature and stop when the bundle's folder is opened, before any staging folder
  // is made.
  const Case cases[] = {
      {"another key", bundle_, "0.3.0", &by_other, by_other.package,
       "The signature was created with a different key than the one provided"},
      {"altered package", bundle_, "0.3.0", &good, altered, "The signature verification failed"},
      {"another version", bundle_, "0.3.1", &good, good.package,
       "The update was signed for version 0.3.0 but the update endpoint announced version 0.3.1. The endpoint "
       "response may have been tampered with to force installing a different release."},
      {"link on the path", dir_.path() / "linked" / kBundleName, "0.3.0", &good, good.package,
       (dir_.path() / "linked").string() + " is a symbolic link"},
      {"bundle is a link", parent_ / "Link.app", "0.3.0", &good, good.package,
       (parent_ / "Link.app").string() + " is a symbolic link"},
  };
  const auto before = snapshot(dir_.path());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Status st = install_as_administrator(at(c.bundle), c.bundle, c.version, c.s->signature, package_file(c.package));
    ASSERT_THAT(st, FailsWith(StartsWith(c.error)));
    EXPECT_EQ(snapshot(dir_.path()), before);
  }
}

// The helper takes none of its arguments on trust: it replaces only the
// bundle it runs from, and only with the newer release the package itself
// says it is. Each of these installed before (the review's three attacks
// among them); now each is refused and nothing changes.
TEST_F(PrivilegedInstallTest, ReplacesOnlyItsOwnBundleWithANewerRelease) {
  const Signed older = sign(bundle_entries("0.1.0"), "0.1.0");
  // With no version in the trusted comment, the signature check has nothing to compare with the
  // announced one. Only the package's own Info.plist can show that this is 0.1.0.
  const Signed older_unversioned = sign_with_comment(bundle_entries("0.1.0"), "file:nilo-ai-0.1.0.tar.gz");
  const Signed same = sign(bundle_entries("0.2.0"), "0.2.0");
  const Signed good = sign(bundle_entries("0.3.0"), "0.3.0");
  auto with_plist = [](const std::string& version, std::string plist) {
    auto entries = bundle_entries(version);
    for (auto& e : entries) {
      if (e.path == "Nilo AI.app/Contents/Info.plist") e.data = std::move(plist);
    }
    return entries;
  };
  // Correctly signed for 0.3.0, so it is extracted and refused only when bundle_short_version
  // cannot parse the text.
  const Signed stand_in = sign(with_plist("0.3.0", "<plist>0.3.0</plist>\n"), "0.3.0");
  auto linked_plist = bundle_entries("0.3.0");
  // Has to run before the additions below, because the link's own path also ends in Info.plist and
  // would be erased with the rest.
  std::erase_if(linked_plist, [](const TarEntry& e) {
    return e.path.ends_with("Info.plist") || e.path.ends_with("version.txt");
  });
  linked_plist.push_back({TarEntry::File, "Nilo AI.app/Contents/Resources/real.plist", info_plist("0.3.0")});
  // The target holds the right version, so following the link would let the package in.
  // read_new_info_plist opens the file with O_NOFOLLOW and fails instead.
  linked_plist.push_back({TarEntry::Symlink, "Nilo AI.app/Contents/Info.plist", "Resources/real.plist"});
  const Signed linked = sign(linked_plist, "0.3.0");

  // A folder of root's that is no bundle at all.
  const fs::path foreign = dir_.path() / "etc" / "important";
  write_file(foreign / "config", "keep me\n");

  struct Case {
    const char* name;
    HelperIdentity self;
    fs::path bundle;
    std::string version;
    const Signed* s;
    std::string error;
  };
  const std::string refused = "refused: ";
  // The 99.0.0 case and the two without a readable version pass the signature check and are
  // refused after extraction, so they also rely on the cleanup to leave the folder as it was. The
  // others stop in check_request, before the signature is looked at; the downgrade and the same
  // version are validly signed, so only the version comparison holds them back.
  const Case cases[] = {
      {"a downgrade, signed for its version", self_, bundle_, "0.1.0", &older,
       refused + "version 0.1.0 is not newer than this program's version 0.2.0"},
      {"the running version again", self_, bundle_, "0.2.0", &same,
       refused + "version 0.2.0 is not newer than this program's version 0.2.0"},
      {"a folder that is not this bundle", self_, foreign, "0.3.0", &good,
       refused + foreign.string() + " is not the bundle this program runs from (" + bundle_.string() + ")"},
      {"another bundle", self_, dir_.path() / "Other" / kBundleName, "0.3.0", &good,
       refused + (dir_.path() / "Other" / kBundleName).string() + " is not the bundle this program runs from"},
      {"no version signed, a higher one announced", self_, bundle_, "99.0.0", &older_unversioned,
       refused + "the package is version 0.1.0, not the announced 99.0.0"},
      {"no version in the package", self_, bundle_, "0.3.0", &stand_in,
       refused + "the package carries no version (CFBundleShortVersionString in Contents/Info.plist): not an XML "
                 "property list"},
      {"the package's version behind a link", self_, bundle_, "0.3.0", &linked,
       refused + "the package carries no version (CFBundleShortVersionString in Contents/Info.plist): cannot open "
                 "it"},
      {"not a version", self_, bundle_, "latest", &good, refused + "\"latest\" is not a version"},
      {"a helper outside any bundle", {"/usr/bin/nilo-ai", "0.2.0", pubkey()}, bundle_, "0.3.0", &good,
       refused + "/usr/bin/nilo-ai is not inside an application bundle"},
  };
  const auto before = snapshot(dir_.path());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Status st = install_as_administrator(c.self, c.bundle, c.version, c.s->signature, package_file(c.s->package));
    ASSERT_THAT(st, FailsWith(StartsWith(c.error)));
    EXPECT_EQ(snapshot(dir_.path()), before);
  }
  // And the newer release it is meant for still goes in.
  Status st = install_as_administrator(self_, bundle_, "0.3.0", good.signature, package_file(good.package));
  ASSERT_THAT(st, IsOk());
  EXPECT_EQ(read_file(bundle_ / "Contents/Info.plist"), info_plist("0.3.0"));
  EXPECT_EQ(read_file(foreign / "config"), "keep me\n");
}

TEST(BundleOfExecutable, OnlyTheBundleLayout) {
  struct Case {
    const char* exe;
    const char* bundle;  // null: none
  };
  // The check works on the text of the path, so none of these need exist.
  // "/Contents/MacOS/nilo-ai" would make "/" the bundle, which has no name and is refused. The
  // path with ".." is refused rather than normalized, because it differs from its normal form.
  const Case cases[] = {
      {"/opt/Nilo AI.app/Contents/MacOS/nilo-ai", "/opt/Nilo AI.app"},
      {"/Nilo AI.app/Contents/MacOS/nilo-ai", "/Nilo AI.app"},
      {"/usr/bin/nilo-ai", nullptr},
      {"/Contents/MacOS/nilo-ai", nullptr},
      {"/opt/x/Contents/Other/nilo-ai", nullptr},
      {"/opt/x/../y/Contents/MacOS/nilo-ai", nullptr},
      {"opt/x/Contents/MacOS/nilo-ai", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.exe);
    auto b = bundle_of_executable(c.exe);
    if (c.bundle) {
      ASSERT_TRUE(b.has_value());
      EXPECT_EQ(*b, fs::path(c.bundle));
    } else {
      // The message is evaluated only when the expectation fails, that is when `b` holds a value,
      // so an empty optional is not dereferenced.
      EXPECT_FALSE(b.has_value()) << *b;
    }
  }
}

// The helper mode reads the package from its input, up to the cap.
TEST_F(PrivilegedInstallTest, HelperModeReadsThePackageFromItsInput) {
  const Signed s = sign(bundle_entries("0.3.0"), "0.3.0");
  const fs::path input = dir_.path() / "input";
  write_file(input, std::string(s.package.begin(), s.package.end()));
  // Named so that the pointer in argv stays valid through all the calls below.
  const std::string b = bundle_.string();
  const char* argv[] = {"nilo-ai", "--nilo-privileged-install", b.c_str(), "0.3.0", s.signature.c_str()};

  const Result<HelperIdentity> self = self_;

  int fd = open(input.c_str(), O_RDONLY);
  // One byte below the package's size is refused, and the last call, with a cap of exactly that
  // size, succeeds: the limit is inclusive.
  EXPECT_EQ(run_privileged_install(5, argv, fd, self, s.package.size() - 1), 1);  // over the cap
  close(fd);
  EXPECT_EQ(read_file(bundle_ / "Contents/Info.plist"), info_plist("0.2.0"));

  // The argument count is checked before the descriptor is used, so -1 does no harm and the usage
  // status 2 comes back instead of 1.
  EXPECT_EQ(run_privileged_install(4, argv, -1, self, 1 << 20), 2);

  // Outside a bundle the mode says so at once: it reads no package (its input
  // here is no descriptor at all) and names the reason in its one line.
  const Result<HelperIdentity> installed = HelperIdentity{"/usr/bin/nilo-ai", "0.2.0", pubkey()};
  testing::internal::CaptureStderr();
  EXPECT_EQ(run_privileged_install(5, argv, -1, installed, 1 << 20), 1);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "refused: /usr/bin/nilo-ai is not inside an application bundle (<bundle>/Contents/MacOS/<program>); it "
            "installs updates only into the bundle it runs from\n");

  // Opened again so that reading starts at offset 0, whatever the refused call consumed.
  fd = open(input.c_str(), O_RDONLY);
  EXPECT_EQ(run_privileged_install(5, argv, fd, self, s.package.size()), 0);
  close(fd);
  EXPECT_EQ(read_file(bundle_ / "Contents/Info.plist"), info_plist("0.3.0"));
}

// The user's side: how the helper is started, what it is given, and what its
// failures read like.
TEST_F(PrivilegedInstallTest, HelperInstallerPassesThePackageAndReportsFailures) {
  const fs::path bin = dir_.path() / "bin";
  auto script = [&](const std::string& name, const std::string& body) {
    write_file(bin / name, "#!/bin/sh\n" + body);
    fs::permissions(bin / name, fs::perms(0755));
    return bin / name;
  };
  const fs::path record = dir_.path() / "record";
  // A stand-in pkexec that runs the program as it is (the test is its own administrator).
  const fs::path pkexec = script("pkexec", "exec \"$@\"\n");
  // The file name has to be pkexec, since make_helper_installer gives 126 and 127 their special
  // meaning only then. Under another name the error would read "exited with status 126".
  const fs::path refusing = script("refusing/pkexec", "exit \"$NILO_TEST_STATUS\"\n");
  // Leaves its arguments, one per line, in record.args and its standard input in record.in.
  const fs::path recorder =
      script("recorder", "printf '%s\\n' \"$@\" > '" + record.string() + ".args'; cat > '" + record.string() + ".in'\n");
  // Two lines, of which only the last is reported: the trailing newline is stripped and the text
  // after the remaining one is kept.
  const fs::path failing = script("failing", "echo 'first line' >&2; echo 'cannot find /x: gone' >&2; exit 1\n");
  // Silent on standard error, so the message falls back to the exit status. It names the pkexec
  // script, the program that was spawned, which became this one through exec.
  const fs::path deaf = script("deaf", "exit 3\n");

  // At 8 MiB this is far more than a pipe holds by default. The child gets the file itself as
  // standard input, so the caller has nothing to write and cannot block on a helper that does not
  // read.
  std::vector<std::uint8_t> big(8 << 20);
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<std::uint8_t>(i * 7);
  // The request keeps only a reference to this, so it must outlive every call below.
  const auto big_file = package_file(big);
  PrivilegedInstallRequest request{recorder, bundle_, "0.3.0", "c2ln", big_file};

  Status ok = make_helper_installer({pkexec.string()})(request);
  ASSERT_THAT(ok, IsOk());
  EXPECT_EQ(read_file(record.string() + ".args"),
            "--nilo-privileged-install\n" + bundle_.string() + "\n0.3.0\nc2ln\n");
  // Compared inside EXPECT_TRUE so that a mismatch does not print both 8 MiB strings.
  EXPECT_TRUE(read_file(record.string() + ".in") == std::string(big.begin(), big.end()));

  struct Case {
    const char* name;
    fs::path runner;
    fs::path program;
    // Read only by the refusing script; the other runners ignore it.
    const char* status;
    std::string error;
  };
  const Case cases[] = {
      {"authentication cancelled", refusing, recorder, "126",
       "Failed to move the new app into place: the administrator authentication was cancelled or refused"},
      {"not authorized", refusing, recorder, "127",
       "Failed to move the new app into place: the administrator authentication was cancelled or refused"},
      {"helper fails", pkexec, failing, "0", "Failed to move the new app into place: cannot find /x: gone"},
      {"helper ends without reading", pkexec, deaf, "0",
       "Failed to move the new app into place: " + pkexec.string() + " exited with status 3"},
      {"no pkexec", bin / "missing/pkexec", recorder, "0",
       "Failed to move the new app into place: cannot start " + (bin / "missing/pkexec").string() +
           ": No such file or directory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Set before the call because the child receives the environment as it is when spawned.
    setenv("NILO_TEST_STATUS", c.status, 1);
    request.program = c.program;
    Status st = make_helper_installer({c.runner.string()})(request);
    ASSERT_THAT(st, FailsWith(c.error));
  }
  unsetenv("NILO_TEST_STATUS");
}

}  // namespace
}  // namespace nilo::update
