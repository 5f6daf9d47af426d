/*
 * Exercises both ends of an install done with administrator rights, with the test process acting
 * as its own administrator. Two key pairs are made once for the suite, and each test starts from a
 * fresh folder holding a 0.2.0 bundle. The tests go from the install itself, through refusals that
 * must leave that folder unchanged and the helper mode that reads its package from a descriptor,
 * to the installer that starts the helper through a runner command. Shell scripts take the place
 * of the runner and the helper in that last part.
 */
#include "update/privileged_install.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "support/https_server.h"
#include "support/package.h"
#include "support/temp_dir.h"

namespace nilo::update {
namespace {

using namespace nilo::test;
namespace fs = std::filesystem;

constexpr const char* kBundleName = "Nilo AI.app";

// Signing happens in the suite's work folder, apart from the per-test folder, so its files never
// show up in the snapshots and listings the tests compare.
class PrivilegedInstallTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The key pairs are generated inside this folder, so it is created first and deleted last.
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
  }

  // The package and the Base64 of its signature by `key`.
  struct Signed {
    std::vector<std::uint8_t> package;
    std::string signature;
  };
  // Uses the release key unless another is given. The text "version:0.3.0" goes in with the
  // signature, and the "another version" case depends on it. Each call overwrites the same package
  // file, so callers rely on the returned bytes alone.
  static Signed sign(std::vector<TarEntry> entries, const std::string& version, const KeyPair* key = nullptr) {
    Signed s{make_package(entries), {}};
    const fs::path file = work_->path() / "package.tar.gz";
    write_file(file, std::string(s.package.begin(), s.package.end()));
    s.signature = minisign_sign(key ? *key : *key_, file, "version:" + version);
    return s;
  }
  static std::string pubkey() { return base64_of_file(key_->public_key); }

  static inline TempDir* work_ = nullptr;
  static inline KeyPair* key_ = nullptr;
  static inline KeyPair* other_key_ = nullptr;
  TempDir dir_;
  fs::path parent_, bundle_;
};

TEST_F(PrivilegedInstallTest, InstallsTheSignedTreeWithNoWriteBitsForOthers) {
  auto entries = bundle_entries("0.3.0");
  // These entries ask for more than the installed tree may have: 0666 and 0777 let group and
  // others write, and 06777 adds the setuid and setgid bits.
  entries.push_back({TarEntry::File, "Nilo AI.app/Contents/Resources/open.txt", "shared", 0666});
  entries.push_back({TarEntry::File, "Nilo AI.app/Contents/MacOS/helper", "#!/bin/sh\n", 06777});
  entries.push_back({TarEntry::Dir, "Nilo AI.app/Contents/Shared", "", 0777});
  entries[0].mode = 0775;
  const Signed s = sign(entries, "0.3.0");

  Status st = install_as_administrator(bundle_, "0.3.0", s.signature, s.package, pubkey());
  ASSERT_TRUE(st.ok()) << st.error().message;
  EXPECT_EQ(read_file(bundle_ / "Contents/Info.plist"), "<plist>0.3.0</plist>\n");
  EXPECT_EQ(list_dir(parent_), std::vector<std::string>{kBundleName});  // nothing staged is left

  // The iterator yields only what lies below the bundle, so the bundle folder itself is added by
  // hand.
  std::vector<fs::path> all = {bundle_};
  for (auto it = fs::recursive_directory_iterator(bundle_); it != fs::recursive_directory_iterator(); ++it) {
    all.push_back(it->path());
  }
  for (const auto& p : all) {
    struct stat st {};
    // lstat examines a link itself instead of its target. Links are then left out of the mode
    // check, because Linux reports 0777 for them whatever was asked.
    ASSERT_EQ(lstat(p.c_str(), &st), 0);
    SCOPED_TRACE(p.string());
    EXPECT_EQ(st.st_uid, geteuid());
    if (S_ISLNK(st.st_mode)) continue;
    EXPECT_EQ(st.st_mode & (S_IWGRP | S_IWOTH | S_ISUID | S_ISGID), 0u);
  }
  struct stat helper {};
  ASSERT_EQ(stat((bundle_ / "Contents/MacOS/helper").c_str(), &helper), 0);
  // From 06777, dropping setuid and setgid (06000) and the write bits of group and others (0022)
  // leaves 0755, so the helper stays executable.
  EXPECT_EQ(helper.st_mode & 07777, 0755u);
}

TEST_F(PrivilegedInstallTest, RefusesWhatTheCompiledInKeyDidNotSignAndLinksOnThePath) {
  const Signed good = sign(bundle_entries("0.3.0"), "0.3.0");
  const Signed by_other = sign(bundle_entries("0.3.0"), "0.3.0", other_key_);
  std::vector<std::uint8_t> altered = good.package;
  // Flips a single bit and keeps the length, so only the content differs from what was signed.
  altered[altered.size() / 2] ^= 0x01;

  fs::create_directories(dir_.path() / "real");
  fs::create_directory_symlink(dir_.path() / "real", dir_.path() / "linked");
  // A real bundle sits behind the linked folder, so that case cannot fail merely because the
  // bundle is missing.
  write_bundle(dir_.path() / "real" / kBundleName, "0.2.0");
  fs::create_directory_symlink(bundle_, parent_ / "Link.app");

  struct Case {
    const char* name;
    fs::path bundle;
    std::string version;
    const Signed* s;
    std::vector<std::uint8_t> package;
    std::string error;
  };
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
      {"relative path", fs::path("Applications") / kBundleName, "0.3.0", &good, good.package,
       "not an absolute, plain path to an application bundle: Applications/Nilo AI.app"},
      {"dot-dot", parent_ / ".." / "Applications" / kBundleName, "0.3.0", &good, good.package,
       "not an absolute, plain path to an application bundle: "},
  };
  // Taken after the links and the second bundle exist, so any later difference comes from an
  // install attempt.
  const auto before = snapshot(dir_.path());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Status st = install_as_administrator(c.bundle, c.version, c.s->signature, c.package, pubkey());
    ASSERT_FALSE(st.ok());
    // Compares only as many characters as the case gives, which lets the dot-dot case leave out
    // the path at the end of its message.
    EXPECT_EQ(st.error().message.substr(0, c.error.size()), c.error);
    EXPECT_EQ(snapshot(dir_.path()), before);
  }
}

// The helper mode reads the package from its input, up to the cap.
TEST_F(PrivilegedInstallTest, HelperModeReadsThePackageFromItsInput) {
  const Signed s = sign(bundle_entries("0.3.0"), "0.3.0");
  const fs::path input = dir_.path() / "input";
  write_file(input, std::string(s.package.begin(), s.package.end()));
  const std::string b = bundle_.string();
  const char* argv[] = {"nilo-ai", "--nilo-privileged-install", b.c_str(), "0.3.0", s.signature.c_str()};

  int fd = open(input.c_str(), O_RDONLY);
  // The cap is one byte below the package size: the run must fail with status 1 and leave version
  // 0.2.0 in place.
  EXPECT_EQ(run_privileged_install(5, argv, fd, pubkey(), s.package.size() - 1), 1);  // over the cap
  close(fd);
  EXPECT_EQ(read_file(bundle_ / "Contents/Info.plist"), "<plist>0.2.0</plist>\n");

  // A count of 4 hides the signature argument. Status 2 sets a wrong command line apart from an
  // install that failed, and no readable descriptor is needed to get there.
  EXPECT_EQ(run_privileged_install(4, argv, -1, pubkey(), 1 << 20), 2);

  // Opened anew because the first run may have moved the read offset. A cap equal to the package
  // size is accepted, so the limit is inclusive.
  fd = open(input.c_str(), O_RDONLY);
  EXPECT_EQ(run_privileged_install(5, argv, fd, pubkey(), s.package.size()), 0);
  close(fd);
  EXPECT_EQ(read_file(bundle_ / "Contents/Info.plist"), "<plist>0.3.0</plist>\n");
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
  const fs::path refusing = script("refusing/pkexec", "exit \"$NILO_TEST_STATUS\"\n");
  // Records the arguments one per line and standard input in a second file, so the two can be
  // checked separately.
  const fs::path recorder =
      script("recorder", "printf '%s\\n' \"$@\" > '" + record.string() + ".args'; cat > '" + record.string() + ".in'\n");
  // Writes two lines to standard error; the expected message below carries only the last one.
  const fs::path failing = script("failing", "echo 'first line' >&2; echo 'cannot find /x: gone' >&2; exit 1\n");
  // Ends without reading its input or printing anything, so the exit status is all there is to
  // report.
  const fs::path deaf = script("deaf", "exit 3\n");

  // 8 MiB is far more than a Linux pipe holds by default (64 KiB), so a pipe could not take the
  // package in one go. Multiplying by 7 modulo 256 runs through every byte value, including zero
  // and line feed, which would expose text handling on the way.
  std::vector<std::uint8_t> big(8 << 20);
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<std::uint8_t>(i * 7);
  // The program here is a script that verifies nothing, so the signature only has to arrive
  // unchanged.
  PrivilegedInstallRequest request{recorder, bundle_, "0.3.0", "c2ln", big};

  Status ok = make_helper_installer({pkexec.string()})(request);
  ASSERT_TRUE(ok.ok()) << ok.error().message;
  EXPECT_EQ(read_file(record.string() + ".args"),
            "--nilo-privileged-install\n" + bundle_.string() + "\n0.3.0\nc2ln\n");
  // A plain comparison, since EXPECT_EQ would print both 8 MiB strings on a mismatch.
  EXPECT_TRUE(read_file(record.string() + ".in") == std::string(big.begin(), big.end()));

  struct Case {
    const char* name;
    fs::path runner;
    fs::path program;
    const char* status;
    std::string error;
  };
  // Statuses 126 and 127 from the runner both read as a refused authentication. Other failures
  // show the helper's last error line or, when it printed none, the runner's path and the exit
  // status.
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
    // Only the refusing script reads this variable, to choose its exit status; the remaining cases
    // pass "0" as filler.
    setenv("NILO_TEST_STATUS", c.status, 1);
    request.program = c.program;
    Status st = make_helper_installer({c.runner.string()})(request);
    ASSERT_FALSE(st.ok());
    EXPECT_EQ(st.error().message, c.error);
  }
  unsetenv("NILO_TEST_STATUS");
}

}  // namespace
}  // namespace nilo::update
