/*
 * Runs three tables of literal inputs through sanitize_download_name, numbered_download_name and
 * saves_refused_link and compares each result with the expected one. The rows do not depend on
 * each other, so they can be added or reordered freely. A failing row does not stop its table, and
 * its message carries the input.
 */
#include "desktop/download.h"

#include <gtest/gtest.h>

namespace nilo::desktop {
namespace {

TEST(DownloadNames, SanitizedSuggestion) {
  const std::string long_stem(300, 'a');
  // 195 + 2 + 6 = 203 bytes, over the limit of 200. With ".pdf" kept, 196 bytes are left for the
  // stem; the two-byte character would take bytes 196 and 197, so it goes whole and the result is
  // 199 bytes long.
  const std::string long_accented = std::string(195, 'b') + "\xC3\xA9" + "cc.pdf";  // é across the cut
  struct Case {
    std::string suggested, expected;
  } cases[] = {
      {"report.pdf", "report.pdf"},
      {"Résumé final.docx", "Résumé final.docx"},
      // path components never survive: the name cannot leave the folder
      {"../../escape.txt", "escape.txt"},
      {"/etc/passwd", "passwd"},
      {"..\\..\\win.ini", "win.ini"},
      {"dir/", "download"},
      {"..", "download"},
      {".", "download"},
      {"", "download"},
      {"  ", "download"},
      // no hidden files, no trailing dots or blanks
      {".bashrc", "bashrc"},
      {"...hidden.txt", "hidden.txt"},
      {" name.txt. ", "name.txt"},
      // control characters and invalid UTF-8 become "_"
      {std::string("a\nb\x01.txt"), "a_b_.txt"},
      {std::string("bad\xFF\xFE.txt"), "bad__.txt"},
      {std::string("over\xC0\xAF.txt"), "over__.txt"},  // overlong "/"
      {std::string("nul\0x.txt", 9), "nul_x.txt"},
      // long names keep their extension and whole characters
      {long_stem + ".pdf", std::string(196, 'a') + ".pdf"},
      {long_stem, std::string(200, 'a')},
      {long_accented, std::string(195, 'b') + ".pdf"},
      {"x." + long_stem, "x." + std::string(198, 'a')},
  };
  for (const auto& c : cases) {
    const std::string got = sanitize_download_name(c.suggested);
    EXPECT_EQ(got, c.expected) << "suggested: " << c.suggested;
    // Checked apart from the exact text, so a new row whose expected name is itself too long still
    // fails.
    EXPECT_LE(got.size(), kMaxDownloadNameBytes) << c.suggested;
  }
}

TEST(DownloadNames, NumberedNames) {
  struct Case {
    std::string name;
    unsigned n;
    std::string expected;
  } cases[] = {
      {"report.pdf", 0, "report.pdf"},
      {"report.pdf", 1, "report (1).pdf"},
      {"report.pdf", 12, "report (12).pdf"},
      {"a.txt", 1, "a (1).txt"},
      {"README", 2, "README (2)"},
      {"archive.tar.gz", 1, "archive (1).tar.gz"},
      {"archive.tar", 1, "archive (1).tar"},
      {"my.notes.txt", 1, "my.notes (1).txt"},
      {"trailing.", 1, "trailing. (1)"},
  };
  // A dot at the very end starts no extension, so "trailing." gets its number last, while
  // "archive.tar" has ".tar" as its plain extension.
  for (const auto& c : cases) {
    EXPECT_EQ(numbered_download_name(c.name, c.n), c.expected) << c.name << " #" << c.n;
  }
}

TEST(DownloadNames, RefusedLinksSavedAsDownloads) {
  struct Case {
    std::string url;
    bool saved;
  } cases[] = {
      {"blob:https://vozoza.com/6f1c0d4e-6a3b-4a57-9c3e-1f2a3b4c5d6e", true},
      {"BLOB:https://vozoza.com/x", true},
      {"data:text/csv,a,b", true},
      {"Data:application/octet-stream;base64,AAAA", true},
      {"https://example.com/file.pdf", false},
      {"file:///etc/passwd", false},
      {"javascript:alert(1)", false},
      {"vozoza://auth-callback?x", false},
      {"blob", false},
      {"", false},
  };
  // The scheme counts in either letter case but needs its colon: "BLOB:" and "Data:" match, a bare
  // "blob" does not.
  for (const auto& c : cases) EXPECT_EQ(saves_refused_link(c.url), c.saved) << c.url;
}

}  // namespace
}  // namespace nilo::desktop
