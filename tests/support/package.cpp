/*
 * Builds the archives, bundles and signatures that update tests work with. Archives are assembled
 * in memory by libarchive from a list of entries, so a test can take the list of a normal bundle,
 * alter it and pack the result. One version text runs through the files of a bundle, whether
 * packed or written straight to disk. Keys, signatures and Base64 text come from the minisign and
 * base64 programs, found on PATH; signing needs a key pair made first and a file already on disk.
 */
#include "support/package.h"

#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include "support/process.h"
#include "support/temp_dir.h"

namespace nilo::test {
namespace fs = std::filesystem;

std::vector<std::uint8_t> make_package(const std::vector<TarEntry>& entries, bool gzip) {
  std::vector<std::uint8_t> out;
  archive* a = archive_write_new();
  if (gzip) archive_write_add_filter_gzip(a);
  archive_write_set_format_pax_restricted(a);
  // A value of 1 turns off the padding of the last block, so the bytes end where the stream ends.
  archive_write_set_bytes_in_last_block(a, 1);
  // libarchive hands over each finished block through this callback, up to and including the
  // close, so `out` has to outlive the archive. Returning n reports the whole block as taken.
  archive_write_open2(
      a, &out, nullptr,
      [](archive*, void* user, const void* buf, size_t n) -> la_ssize_t {
        auto* v = static_cast<std::vector<std::uint8_t>*>(user);
        v->insert(v->end(), static_cast<const std::uint8_t*>(buf), static_cast<const std::uint8_t*>(buf) + n);
        return static_cast<la_ssize_t>(n);
      },
      nullptr, nullptr);
  for (const auto& e : entries) {
    archive_entry* entry = archive_entry_new();
    archive_entry_set_pathname(entry, e.path.c_str());
    archive_entry_set_mtime(entry, e.mtime, 0);
    archive_entry_set_perm(entry, e.mode);
    switch (e.kind) {
      case TarEntry::File:
        archive_entry_set_filetype(entry, AE_IFREG);
        // The tar header comes before the content and states its length, so the size must be set
        // before the header is written.
        archive_entry_set_size(entry, static_cast<la_int64_t>(e.data.size()));
        break;
      case TarEntry::Dir: archive_entry_set_filetype(entry, AE_IFDIR); break;
      case TarEntry::Symlink:
        archive_entry_set_filetype(entry, AE_IFLNK);
        archive_entry_set_symlink(entry, e.data.c_str());
        break;
      case TarEntry::Hardlink:
        // A hard link is a regular file entry with a link target and no body. The target is a path
        // within the archive, not one relative to the link.
        archive_entry_set_filetype(entry, AE_IFREG);
        archive_entry_set_hardlink(entry, e.data.c_str());
        break;
      case TarEntry::CharDevice:
        archive_entry_set_filetype(entry, AE_IFCHR);
        archive_entry_set_rdev(entry, makedev(1, 3));
        break;
      case TarEntry::Fifo: archive_entry_set_filetype(entry, AE_IFIFO); break;
    }
    archive_write_header(a, entry);
    // Content follows its own header and exists for regular files only; an empty file is complete
    // with a header of size 0.
    if (e.kind == TarEntry::File && !e.data.empty()) archive_write_data(a, e.data.data(), e.data.size());
    archive_entry_free(entry);
  }
  // Closing pushes the end-of-archive marker and the last compressed bytes into `out`, so it has
  // to come before the return.
  archive_write_close(a);
  archive_write_free(a);
  return out;
}

std::string info_plist(const std::string& version) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
         "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
         "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
         "<plist version=\"1.0\">\n<dict>\n"
         "\t<key>CFBundleIdentifier</key>\n\t<string>vid.uzarov.arodude</string>\n"
         "\t<key>CFBundleShortVersionString</key>\n\t<string>" +
         version + "</string>\n</dict>\n</plist>\n";
}

// Contents/Frameworks and Contents/Resources have no entry of their own and appear only within
// longer paths, so an unpacker must create such parents itself. The hard link comes after the
// Info.plist it names. Web.framework/Web resolves in two steps: through Versions/Current to A,
// then to Versions/A/Web.
std::vector<TarEntry> bundle_entries(const std::string& version, const std::string& top) {
  return {
      {TarEntry::Dir, top, "", 0755},
      {TarEntry::Dir, top + "/Contents", "", 0755},
      {TarEntry::Dir, top + "/Contents/MacOS", "", 0755},
      {TarEntry::File, top + "/Contents/MacOS/Nilo AI", "#!/bin/sh\necho " + version + "\n", 0755},
      {TarEntry::File, top + "/Contents/Info.plist", info_plist(version), 0644},
      {TarEntry::Dir, top + "/Contents/Frameworks/Web.framework/Versions/A", "", 0755},
      {TarEntry::File, top + "/Contents/Frameworks/Web.framework/Versions/A/Web", "lib " + version, 0644},
      {TarEntry::Symlink, top + "/Contents/Frameworks/Web.framework/Versions/Current", "A"},
      {TarEntry::Symlink, top + "/Contents/Frameworks/Web.framework/Web", "Versions/Current/Web"},
      {TarEntry::Hardlink, top + "/Contents/Resources/version.txt", top + "/Contents/Info.plist"},
  };
}

// Only the executable and Info.plist are written, with the same content as in bundle_entries; the
// framework and the links are left out, so the tree is smaller than an unpacked package.
void write_bundle(const fs::path& bundle, const std::string& version) {
  write_file(bundle / "Contents/MacOS/Nilo AI", "#!/bin/sh\necho " + version + "\n");
  // A newly written file has no execute bits, so they are added afterwards.
  fs::permissions(bundle / "Contents/MacOS/Nilo AI", fs::perms(0755));
  write_file(bundle / "Contents/Info.plist", info_plist(version));
}

KeyPair minisign_keypair(const fs::path& dir, const std::string& name) {
  KeyPair k{dir / (name + ".pub"), dir / (name + ".key")};
  // -W leaves out the password, which could not be typed anyway as run gives the child /dev/null
  // for stdin; -f replaces an existing pair of the same name.
  RunResult r = run({"minisign", "-G", "-W", "-f", "-p", k.public_key.string(), "-s", k.secret_key.string()});
  EXPECT_EQ(r.status, 0) << r.output;
  return k;
}

std::string minisign_sign(const KeyPair& key, const fs::path& file, const std::string& trusted_comment, bool legacy) {
  fs::path sig = file.string() + ".minisig";
  std::vector<std::string> args = {"minisign", "-S", "-s", key.secret_key.string(), "-m", file.string(),
                                   "-x", sig.string(), "-t", trusted_comment};
  // Index 2 is just after "-S", so a legacy call begins "minisign -S -l -s".
  if (legacy) args.insert(args.begin() + 2, "-l");
  RunResult r = run(args);
  EXPECT_EQ(r.status, 0) << r.output;
  // -w0 keeps the Base64 on a single line.
  RunResult b = run({"base64", "-w0", sig.string()});
  EXPECT_EQ(b.status, 0) << b.output;
  return b.output;
}

std::string base64_of_file(const fs::path& p) { return run({"base64", "-w0", p.string()}).output; }

}  // namespace nilo::test
