/*
 * Checks the install steps against real folders on disk: finding the bundle, extracting a package,
 * swapping the new bundle in and clearing staging leftovers. Packages are built in memory and
 * handed to extraction as bytes, or to the whole install as a package file; system failures that
 * are hard to provoke go into the swap through replaceable rename and exchange functions.
 * Installed bundles start as version 0.2.0 and packages carry 0.3.0, so reading Info.plist
 * afterwards tells which one is in place. Cases where the user lacks rights depend on who runs the
 * tests: one needs root, its counterpart needs a user other than root.
 */
#include "update/updater/install.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/statvfs.h>

#include <iostream>

#include "support/package.h"
#include "support/package_file.h"
#include "support/process.h"
#include "support/result_matchers.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace nilo::update {
namespace {

using test::IsOk;
using test::FailsWith;
using ::testing::StartsWith;

using namespace nilo::test;
namespace fs = std::filesystem;

// The hostile entry names and the staging folder names below spell this name out again, so a
// change here has to be made there too. Its space puts a path that needs exact handling through
// each install.
constexpr const char* kBundleName = "Nilo AI.app";

// A failed stat also gives false, so a missing path looks like a different filesystem. Call it
// with folders that exist, or an expectation of "different" passes for the wrong reason.
bool same_filesystem(const fs::path& a, const fs::path& b) {
  struct stat sa{}, sb{};
  return stat(a.c_str(), &sa) == 0 && stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev;
}

// ---- where the bundle is ---------------------------------------------------------

TEST(BundleLocation, OnlyAnExecutableInsideContentsMacOSHasABundle) {
  struct Case {
    const char* executable;
    const char* bundle;  // nullptr: not determinable
  };
  // Folder names are compared with their case, so `contents/macos` does not count. The relative
  // pair shows the rule about the parent: cutting three components off
  // `./Nilo.app/Contents/MacOS/nilo` leaves `./Nilo.app`, whose parent is `.`, while without the
  // `./` the parent is empty and the answer is nothing.
  const Case cases[] = {
      {"/Applications/Nilo AI.app/Contents/MacOS/Nilo AI", "/Applications/Nilo AI.app"},
      {"/home/me/Apps/Nilo AI.app/Contents/MacOS/nilo-ai", "/home/me/Apps/Nilo AI.app"},
      {"./Nilo.app/Contents/MacOS/nilo", "./Nilo.app"},
      // not in a bundle: neither the executable's folder nor its third ancestor
      // may be taken for the application
      {"/usr/local/bin/nilo-ai", nullptr},
      {"/usr/bin/nilo-ai", nullptr},
      {"/opt/nilo/MacOS/nilo-ai", nullptr},
      {"/opt/nilo/Contents/nilo-ai", nullptr},
      {"/opt/Nilo.app/contents/macos/nilo-ai", nullptr},
      {"/Contents/MacOS/nilo-ai", nullptr},      // the bundle would be "/"
      {"Nilo.app/Contents/MacOS/nilo", nullptr}, // no folder holds the bundle
      {"/opt/../Contents/MacOS/nilo-ai", nullptr},
      {"/opt/Nilo.app/Contents/MacOS/", nullptr},
      {"nilo-ai", nullptr},
      {"", nullptr},
  };
  for (const auto& c : cases) {
    auto b = bundle_location_for(c.executable);
    if (c.bundle) {
      ASSERT_TRUE(b.has_value()) << c.executable;
      // Compared as text, not as a path to the same place, so a result that dropped the leading
      // `./` would fail.
      EXPECT_EQ(b->string(), c.bundle);
    } else {
      EXPECT_FALSE(b.has_value()) << c.executable << " -> " << b.value_or("").string();
    }
  }
}

// ---- extraction ---------------------------------------------------------------------

TEST(ExtractPackage, DropsTheTopFolderAndKeepsModesTimesAndLinks) {
  TempDir work;
  // The top folder is named unlike the installed bundle to show that the first component is
  // dropped whatever it says.
  auto entries = bundle_entries("0.3.0", "Whatever.app");
  entries[0].mode = 0750;  // the top-level folder's mode goes to the extraction folder
  // The `.` and the doubled slash have to vanish: the file is expected at
  // Contents/Resources/odd/name é.txt. This entry comes without one for the folder `odd`, and the
  // name is not plain ASCII.
  entries.push_back({TarEntry::File, "Whatever.app/Contents/Resources/./odd//name é.txt", "x", 0600});
  const fs::path dest = work.path() / "dest";
  fs::create_directory(dest);
  // Differs from the 0750 of the archive's top folder, so the mode check below can pass only if
  // extraction changed it.
  fs::permissions(dest, fs::perms(0700));

  Status st = extract_package(make_package(entries), dest);
  ASSERT_THAT(st, IsOk());

  EXPECT_EQ(read_file(dest / "Contents/MacOS/Nilo AI"), "#!/bin/sh\necho 0.3.0\n");
  EXPECT_EQ(fs::status(dest / "Contents/MacOS/Nilo AI").permissions() & fs::perms::all, fs::perms(0755));
  EXPECT_EQ(fs::status(dest / "Contents/Info.plist").permissions() & fs::perms::all, fs::perms(0644));
  EXPECT_EQ(fs::status(dest).permissions() & fs::perms::all, fs::perms(0750));
  EXPECT_EQ(read_file(dest / "Contents/Resources/odd/name é.txt"), "x");
  // The link text must arrive as written in the archive, relative and unresolved; an absolute path
  // to the extraction folder would break once the bundle is moved into place.
  EXPECT_EQ(fs::read_symlink(dest / "Contents/Frameworks/Web.framework/Versions/Current"), "A");
  EXPECT_EQ(read_file(dest / "Contents/Frameworks/Web.framework/Web"), "lib 0.3.0");
  // True for two names of one file and false for a copy with equal content, so this shows that the
  // hard link was kept as a link.
  EXPECT_TRUE(fs::equivalent(dest / "Contents/Resources/version.txt", dest / "Contents/Info.plist"));
  struct stat st_file{}, st_dest{};
  stat((dest / "Contents/Info.plist").c_str(), &st_file);
  stat(dest.c_str(), &st_dest);
  EXPECT_EQ(st_file.st_mtime, 1767225600);
  // Creating entries in a folder updates its time, so the archive's time can be found here only if
  // it is set after the folder's contents are written.
  EXPECT_EQ(st_dest.st_mtime, 1767225600);
  EXPECT_FALSE(fs::exists(dest / "Whatever.app"));
}

// Packages that must never reach the disk outside the extraction folder, and
// must leave the installed bundle as it was.
TEST(InstallBundle, HostilePackagesLeaveTheBundleUntouched) {
  TempDir work;
  const fs::path parent = work.path() / "apps";
  const fs::path bundle = parent / kBundleName;
  write_bundle(bundle, "0.2.0");
  const auto before = snapshot(bundle);
  // A temporary folder of its own for the install, so that anything staged there would show up in
  // the listing at the end of each case.
  TempDir tmp;
  ScopedEnv scoped("TMPDIR", tmp.path().c_str());
  const std::string escape = (work.path() / "escaped").string();
  const std::string abs_target = (work.path() / "abs-target").string();

  // The extra entries follow a complete good bundle, so the refusal is due to them alone and comes
  // late in the archive, when a partial tree may already be on disk and has to be removed.
  auto with = [](std::vector<TarEntry> extra) {
    auto e = bundle_entries("0.3.0");
    e.insert(e.end(), extra.begin(), extra.end());
    return make_package(e);
  };
  auto good = make_package(bundle_entries("0.3.0"));
  std::vector<std::uint8_t> truncated(good.begin(), good.begin() + static_cast<long>(good.size() / 2));

  struct Case {
    const char* name;
    std::vector<std::uint8_t> package;
    // Empty where the wording is not pinned down: every text starts with an empty prefix, so those
    // cases rest on the separate check that the message is not empty.
    std::string error;  // prefix of the error text
  };
  // Two cases need links followed, not just path text. `here/..` reads as the extraction folder
  // itself, but `here` points to that folder, so `..` from there is its parent. Likewise `../..`
  // in Contents/MacOS is the extraction folder, still inside, while the same link under a second
  // name at the top climbs two levels above it. These two errors name the entry without its top
  // folder; the other link errors give the name as archived. `README` is refused because nothing
  // is left once its first component is dropped.
  const Case cases[] = {
      {"parent component", with({{TarEntry::File, "Nilo AI.app/../../escaped", "x"}}),
       "update package entry `Nilo AI.app/../../escaped` lies outside the extraction folder"},
      {"parent component in the top folder", with({{TarEntry::File, "../escaped", "x"}}),
       "update package entry `../escaped` lies outside the extraction folder"},
      {"absolute path", with({{TarEntry::File, escape, "x"}}),
       "update package entry `" + escape + "` lies outside the extraction folder"},
      {"symlink to an absolute path", with({{TarEntry::Symlink, "Nilo AI.app/Contents/etc", abs_target}}),
       "update package entry `Nilo AI.app/Contents/etc` links outside the extraction folder"},
      {"symlink climbing out", with({{TarEntry::Symlink, "Nilo AI.app/Contents/up", "../../escaped"}}),
       "update package entry `Nilo AI.app/Contents/up` links outside the extraction folder"},
      {"chain of links climbing out",
       with({{TarEntry::Symlink, "Nilo AI.app/here", "."}, {TarEntry::Symlink, "Nilo AI.app/up", "here/.."}}),
       "update package entry `up` links outside the extraction folder"},
      {"hard link to a link that climbs out from its new place",
       with({{TarEntry::Symlink, "Nilo AI.app/Contents/MacOS/two", "../.."},
             {TarEntry::Hardlink, "Nilo AI.app/two", "Nilo AI.app/Contents/MacOS/two"}}),
       "update package entry `two` links outside the extraction folder"},
      {"hard link out", with({{TarEntry::Hardlink, "Nilo AI.app/passwd", "Nilo AI.app/../../etc/passwd"}}),
       "update package entry `Nilo AI.app/passwd` links outside the extraction folder"},
      {"writing through a link",
       with({{TarEntry::Symlink, "Nilo AI.app/Contents/dir", "MacOS"},
             {TarEntry::File, "Nilo AI.app/Contents/dir/injected", "x"}}),
       "Cannot extract through symlink"},
      {"device node", with({{TarEntry::CharDevice, "Nilo AI.app/Contents/null", ""}}),
       "update package entry `Nilo AI.app/Contents/null` is neither a file, a folder nor a link"},
      {"fifo", with({{TarEntry::Fifo, "Nilo AI.app/Contents/pipe", ""}}),
       "update package entry `Nilo AI.app/Contents/pipe` is neither a file, a folder nor a link"},
      {"file at the top", with({{TarEntry::File, "README", "x"}}),
       "update package entry `README` lies outside the extraction folder"},
      {"truncated gzip", truncated, ""},
      {"plain tar", make_package(bundle_entries("0.3.0"), false), "the update package is not gzip-compressed"},
      {"not an archive", to_bytes("hello, world"), "Unrecognized archive format"},
      {"empty", {}, ""},
  };
  // One bundle serves the whole table, so a case that damaged it would also fail the ones after
  // it.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto st = install_bundle_directly(bundle, package_file(c.package));
    ASSERT_THAT(st, FailsWith(StartsWith(c.error)));
    EXPECT_FALSE(st.error().message.empty());
    EXPECT_EQ(snapshot(bundle), before);
    EXPECT_EQ(list_dir(parent), std::vector<std::string>{kBundleName});  // no staging folder left
    EXPECT_EQ(list_dir(tmp.path()), std::vector<std::string>{});
    EXPECT_EQ(list_dir(work.path()), (std::vector<std::string>{"apps"}));  // nothing escaped
  }
}

// The swap stages next to the bundle, so it works whatever filesystem the
// temporary folder is on (a tmpfs, when the test runs with one).
TEST(InstallBundle, ReplacesAWritableBundleWithoutAdministratorRights) {
  // The empty value means the default temporary folder. A round on a tmpfs is added only where the
  // test environment offers one.
  std::vector<std::optional<fs::path>> tmpdirs = {std::nullopt};
  if (auto tmpfs = test_tmpfs()) tmpdirs.push_back(*tmpfs);
  for (const auto& tmpdir : tmpdirs) {
    // Made before TMPDIR is changed below, so the bundle stays in the default temporary folder
    // even in the tmpfs round.
    TempDir work(fs::temp_directory_path());  // on the disk
    SCOPED_TRACE(tmpdir ? "temporary folder on " + tmpdir->string() : "default temporary folder");
    TempDir tmp(tmpdir.value_or(fs::temp_directory_path()));
    if (tmpdir) {
      // The tmpfs round proves something only if this holds: rename(2) fails with EXDEV between
      // filesystems, so an install that staged in TMPDIR could not move its tree into place.
      EXPECT_FALSE(same_filesystem(work.path(), tmp.path()));
    }
    ScopedEnv scoped("TMPDIR", tmp.path().c_str());
    const fs::path parent = work.path() / "apps";
    const fs::path bundle = parent / kBundleName;
    write_bundle(bundle, "0.2.0");
    // Not part of the package. It would survive if the new files were copied over the old bundle
    // instead of the whole folder being replaced.
    write_file(bundle / "Contents/obsolete", "gone after the update");

    // The package's own folder name must not leak out: the bundle keeps its path, and the listing
    // of the parent below would show a `Renamed.app`.
    auto entries = bundle_entries("0.3.0", "Renamed.app");
    entries[0].mode = 0755;
    auto st = install_bundle_directly(bundle, package_file(make_package(entries)));
    ASSERT_THAT(st, IsOk());
    EXPECT_TRUE(*st);
    EXPECT_EQ(read_file(bundle / "Contents/Info.plist"), info_plist("0.3.0"));
    EXPECT_FALSE(fs::exists(bundle / "Contents/obsolete"));
    EXPECT_EQ(fs::status(bundle).permissions() & fs::perms::all, fs::perms(0755));
    EXPECT_EQ(list_dir(parent), std::vector<std::string>{kBundleName});
    EXPECT_EQ(list_dir(tmp.path()), std::vector<std::string>{});
    // touched: newer than the archive's time
    struct stat sb{};
    stat(bundle.c_str(), &sb);
    // Extraction gives the top folder the archive's time, so a later time means the install
    // touched the bundle afterwards. The extra second keeps a rounded archive time from passing.
    EXPECT_GT(sb.st_mtime, 1767225600 + 1);
  }
}

TEST(SwapBundle, ExchangesInOneStepOrPutsTheOldBundleBackWhenTheNewOneCannotMoveIn) {
  struct Case {
    const char* name;
    int exchange;             // errno of the exchange (0 = do it)
    // Its length matters as much as its values: the number of rename calls made must equal it, so
    // an empty list demands that no rename is tried.
    std::vector<int> errors;  // errno of each rename call in turn (0 = do it)
    bool ok;
    bool swapped;
    std::string error;
    const char* bundle_version;  // what is at the bundle's path afterwards, nullptr: nothing
    const char* extracted_version = nullptr;  // what is left at the extraction folder's path
  };
  // EINVAL and ENOSYS from the exchange lead to the two renames; EACCES and EPERM give a
  // successful false; other errors are failures. With {0, ENOSPC, 0} the bundle goes aside, the
  // new one is refused, and the third call brings the old one back, so 0.2.0 is at its path again.
  // The first case does a real exchange and allows no rename, so it needs a temporary folder whose
  // filesystem supports the exchange.
  const Case cases[] = {
      {"exchange", 0, {}, true, true, "", "0.3.0", "0.2.0"},
      {"may not exchange", EACCES, {}, true, false, "", "0.2.0", "0.3.0"},
      {"exchange fails otherwise", EIO, {}, false, false,
       "could not move the new app into place: Input/output error", "0.2.0", "0.3.0"},
      {"no exchange: two renames", EINVAL, {0, 0}, true, true, "", "0.3.0"},
      {"no exchange call at all", ENOSYS, {0, 0}, true, true, "", "0.3.0"},
      {"may not set aside", EINVAL, {EACCES}, true, false, "", "0.2.0"},
      {"not permitted to set aside", EINVAL, {EPERM}, true, false, "", "0.2.0"},
      {"another failure setting aside", EINVAL, {EXDEV}, false, false, "could not move \"", "0.2.0"},
      {"new one cannot move in", EINVAL, {0, ENOSPC, 0}, false, false,
       "could not move the new app into place: No space left on device", "0.2.0"},
      {"nor can the old one move back", EINVAL, {0, ENOSPC, EIO}, false, false,
       "could not move the new app into place (No space left on device) nor the previous one back; it is at \"",
       nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir work;
    const fs::path bundle = work.path() / kBundleName;
    const fs::path extracted = work.path() / "new";
    const fs::path aside = work.path() / "aside";
    write_bundle(bundle, "0.2.0");
    write_bundle(extracted, "0.3.0");
    std::size_t call = 0;
    // An injected error returns without touching the disk, as a failed rename would; a zero does
    // the real move, so the folders checked afterwards are the true outcome. Calls beyond the list
    // are carried out too, and are then caught by the count.
    auto rename = [&](const fs::path& from, const fs::path& to) -> int {
      int err = call < c.errors.size() ? c.errors[call] : 0;
      ++call;
      return err ? err : system_rename(from, to);
    };
    auto exchange = [&](const fs::path& a, const fs::path& b) -> int {
      return c.exchange ? c.exchange : system_exchange(a, b);
    };
    auto r = swap_bundle(bundle, extracted, aside, rename, exchange);
    if (c.ok) {
      ASSERT_THAT(r, IsOk());
      EXPECT_EQ(*r, c.swapped);
    } else {
      ASSERT_THAT(r, FailsWith(StartsWith(c.error)));
    }
    // Catches both a step left out and one too many, such as a move back after a first rename that
    // failed.
    EXPECT_EQ(call, c.errors.size());
    if (c.bundle_version) {
      EXPECT_EQ(read_file(bundle / "Contents/Info.plist"), info_plist(c.bundle_version));
    } else {
      EXPECT_FALSE(fs::exists(bundle));
      EXPECT_EQ(read_file(aside / "Contents/Info.plist"), info_plist("0.2.0"));  // kept, not lost
      // The user can recover the old app only by knowing where it is, so the message has to
      // contain the full path.
      EXPECT_NE(r.error().message.find(aside.string()), std::string::npos);
    }
    if (c.extracted_version) {
      EXPECT_EQ(read_file(extracted / "Contents/Info.plist"), info_plist(c.extracted_version));
    }
  }
}

TEST(StagingFolders, OnlyTheNamesAnInstallOfThisBundleMakes) {
  const std::string bundle = kBundleName;
  const std::string made = staging_folder_template(bundle);
  EXPECT_EQ(made, ".Nilo AI.app.nilo-new-XXXXXX");
  const struct {
    std::string entry;
    bool staging;
  } cases[] = {
      {".Nilo AI.app.nilo-new-a1B2c3", true},
      {".Nilo AI.app.nilo-old-Zz9yX0", true},  // what earlier versions set the bundle aside in
      {made, true},
      {"Nilo AI.app", false},
      {".Nilo AI.app.nilo-new-a1B2c", false},    // too short
      {".Nilo AI.app.nilo-new-a1B2c3d", false},  // too long
      {".Nilo AI.app.nilo-new-a1B2/3", false},
      {".Nilo AI.app.nilo-tmp-a1B2c3", false},
      {".Other.app.nilo-new-a1B2c3", false},
      {".Nilo AI.app.nilo-new-", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_staging_folder_name(c.entry, bundle), c.staging) << c.entry;
}

// What killed installs left beside the bundle goes with the next install;
// everything else in the folder stays.
TEST(StagingFolders, TheNextInstallRemovesWhatAKilledOneLeft) {
  TempDir work;
  const fs::path parent = work.path() / "apps";
  const fs::path bundle = parent / kBundleName;
  write_bundle(bundle, "0.2.0");
  // `k1lled`, `notdir` and `l1nked` each have six characters, so all four leftovers pass the name
  // check. What separates those removed from those kept is whether the entry is a real folder, not
  // a file or a link.
  const fs::path left_new = parent / ".Nilo AI.app.nilo-new-k1lled";
  const fs::path left_old = parent / ".Nilo AI.app.nilo-old-k1lled";
  write_bundle(left_new / "new", "0.3.0");
  write_bundle(left_old / "current_app", "0.1.0");
  write_file(parent / ".Nilo AI.app.nilo-new-notdir", "a file of that name is not ours");
  write_file(parent / "Other.app/keep", "x");
  // Points at the folder that holds the whole test, the bundle included, so a removal that
  // followed it would destroy everything.
  fs::create_directory_symlink(work.path(), parent / ".Nilo AI.app.nilo-new-l1nked");

  auto st = install_bundle_directly(bundle, package_file(make_package(bundle_entries("0.3.0"))));
  ASSERT_THAT(st, IsOk());
  EXPECT_TRUE(*st);
  EXPECT_EQ(read_file(bundle / "Contents/Info.plist"), info_plist("0.3.0"));
  EXPECT_EQ(list_dir(parent), (std::vector<std::string>{".Nilo AI.app.nilo-new-l1nked", ".Nilo AI.app.nilo-new-notdir",
                                                        "Nilo AI.app", "Other.app"}));
  EXPECT_TRUE(fs::exists(work.path() / "apps"));  // the link to the folder above was not followed
}

TEST(StagingFolders, NothingIsRemovedWhileTheBundleIsMissing) {
  TempDir work;
  const fs::path bundle = work.path() / kBundleName;
  const fs::path left = work.path() / ".Nilo AI.app.nilo-new-k1lled";
  write_bundle(left / "old", "0.2.0");  // maybe the only copy
  // Called directly, since the bundle was never written. The leftover has a matching name and
  // belongs to this user, so the missing bundle is the one thing that keeps it.
  remove_staging_leftovers(bundle);
  EXPECT_EQ(read_file(left / "old/Contents/Info.plist"), info_plist("0.2.0"));
}

// ---- bundles this user may not replace ---------------------------------------------

// A layout for the user nobody, made by root: `parent` and the bundle owned as
// asked, everything above traversable, and a world-writable temporary folder.
struct Layout {
  TempDir work{fs::temp_directory_path()};
  fs::path parent, bundle;
  // Needs root for the changes of owner. Failures are recorded with ADD_FAILURE because the ASSERT
  // macros return from the function, which a constructor does not allow.
  Layout(uid_t parent_owner, uid_t bundle_owner) {
    fs::permissions(work.path(), fs::perms(0755));
    parent = work.path() / "Applications";
    bundle = parent / kBundleName;
    write_bundle(bundle, "0.2.0");
    fs::permissions(parent, fs::perms(0755));
    // The iterator visits what is inside the bundle but not the bundle folder itself, which is why
    // that one gets its owner separately below.
    for (auto it = fs::recursive_directory_iterator(bundle); it != fs::recursive_directory_iterator(); ++it) {
      if (chown(it->path().c_str(), bundle_owner, bundle_owner) != 0) ADD_FAILURE() << "chown";
    }
    if (chown(bundle.c_str(), bundle_owner, bundle_owner) != 0 || chown(parent.c_str(), parent_owner, parent_owner) != 0) {
      ADD_FAILURE() << "chown";
    }
  }
};

// Where the user may not write the bundle's folder or move the bundle, the
// direct install changes nothing and stages nothing anywhere: the privileged
// install starts from the package bytes alone.
TEST(InstallBundle, AFolderTheUserMayNotWriteIsLeftToTheAdministrator) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  // Made here, as root: the child that acts as nobody inherits its descriptor.
  const auto package = package_file(make_package(bundle_entries("0.3.0")));
  struct Case {
    const char* name;
    uid_t parent_owner, bundle_owner;
    bool installed;
  };
  // The first two cases stop at different points. In a root-owned folder nothing can be staged at
  // all; in the user's own folder staging is possible and the swap is what gets refused, so the
  // second case also shows that the staging folder is cleared away.
  const Case cases[] = {
      {"root-owned folder", 0, 0, false},
      {"own folder, root-owned bundle", kNobody, 0, false},  // moving a folder needs write on it
      {"own folder and bundle", kNobody, kNobody, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Layout layout(c.parent_owner, c.bundle_owner);
    const auto before = snapshot(layout.bundle);
    // Placed inside the layout's folder, which is open to other users, so that nobody can reach
    // it.
    TempDir tmp(layout.work.path());
    fs::permissions(tmp.path(), fs::perms(01777));
    const std::string tmpdir = "TMPDIR=" + tmp.path().string();
    bool installed = false;
    // The child hands back a Status, which has no room for the true or false of the install. A
    // false is therefore turned into a failure with a fixed text, while real errors keep their own
    // message.
    auto outcome = run_as_nobody(
        [&](const std::function<Status(const std::string&)>&) -> Status {
          auto r = install_bundle_directly(layout.bundle, package);
          if (!r) return Unexpected{r.error()};
          return *r ? Status{} : Status{fail("needs an administrator")};
        },
        false, {tmpdir});
    ASSERT_TRUE(outcome.has_value());
    installed = outcome->result.ok();
    EXPECT_EQ(installed, c.installed) << (installed ? "" : outcome->result.error().message);
    if (!c.installed) {
      // Tells a lack of rights from an install that went wrong: both arrive as failures, and only
      // the text differs.
      EXPECT_EQ(outcome->result.error().message, "needs an administrator");
      EXPECT_EQ(snapshot(layout.bundle), before);
    }
    EXPECT_EQ(list_dir(layout.parent), std::vector<std::string>{kBundleName});
    EXPECT_EQ(list_dir(tmp.path()), std::vector<std::string>{});
  }
}

// Without root, a folder of one's own without write permission stands for one
// the user may not write.
TEST(InstallBundle, AReadOnlyFolderIsLeftToTheAdministrator) {
  if (geteuid() == 0) GTEST_SKIP() << "root may write any folder; the table above runs this case as nobody";
  TempDir work;
  const fs::path parent = work.path() / "Applications";
  const fs::path bundle = parent / kBundleName;
  write_bundle(bundle, "0.2.0");
  const auto before = snapshot(bundle);
  TempDir tmp;
  ScopedEnv scoped("TMPDIR", tmp.path().c_str());
  // Listing and entering stay allowed, but no entry can be created or renamed, so the staging
  // folder cannot be made.
  fs::permissions(parent, fs::perms(0555));
  auto r = install_bundle_directly(bundle, package_file(make_package(bundle_entries("0.3.0"))));
  // Restored before the checks, because a failed ASSERT leaves the test at once and the temporary
  // folder could then not be emptied. The snapshot covers the bundle alone, so this change does
  // not affect the comparison.
  fs::permissions(parent, fs::perms(0755));
  ASSERT_THAT(r, IsOk());
  EXPECT_FALSE(*r);
  EXPECT_EQ(snapshot(bundle), before);
  EXPECT_EQ(list_dir(parent), std::vector<std::string>{kBundleName});
  EXPECT_EQ(list_dir(tmp.path()), std::vector<std::string>{});
}

}  // namespace
}  // namespace nilo::update
