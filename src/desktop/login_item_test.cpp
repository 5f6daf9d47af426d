/*
 * Checks the login item from its text up to its handling on disk. The first tests compare paths,
 * names and contents with literal expectations, using env_of in place of the real environment; the
 * LoginItemFiles tests work in a fresh TempDir, so the user's own login items stay untouched. Exec
 * values for awkward paths are decoded again by read_exec_argument, which shares no code with the
 * escapers. Both forms are tested on whatever platform runs this, since the form is passed in and
 * kPlatformLoginItemForm is not used.
 */
#include "desktop/login_item.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <map>

#include "support/result_matchers.h"
#include "support/temp_dir.h"

namespace nilo::desktop {
namespace {

using test::IsOk;
using test::FailsWith;
using ::testing::HasSubstr;
using ::testing::Not;

namespace fs = std::filesystem;

using test::TempDir;

// The returned reader owns a copy of `vars`, so it outlives the map passed in. A name not in the
// map reads as unset, which is not the same as one set to an empty string.
EnvironmentReader env_of(std::map<std::string, std::string> vars) {
  return [vars](const char* name) -> std::optional<std::string> {
    auto it = vars.find(name);
    if (it == vars.end()) return std::nullopt;
    return it->second;
  };
}

// Undoes a desktop entry's string escaping, then its Exec quoting, as a
// reader following the Desktop Entry rules does; nothing when the value is
// not one argument in double quotes.
std::optional<std::string> read_exec_argument(std::string_view value) {
  std::string unescaped;
  for (std::size_t i = 0; i < value.size(); ++i) {
    // A last backslash has no partner and is kept as a plain character, which also keeps the ++i
    // below in range.
    if (value[i] != '\\' || i + 1 == value.size()) {
      unescaped += value[i];
      continue;
    }
    char n = value[++i];
    // An escape outside the five known ones becomes '?', so a wrong escape changes the text
    // instead of passing unnoticed.
    unescaped += n == 'n' ? '\n' : n == 't' ? '\t' : n == 'r' ? '\r' : n == 's' ? ' ' : n == '\\' ? '\\' : '?';
  }
  // The size is tested because a lone '"' is both front and back, yet not a quoted argument.
  if (unescaped.size() < 2 || unescaped.front() != '"' || unescaped.back() != '"') return std::nullopt;
  std::string arg;
  // Runs between the outer quotes. The loop ends before the closing one, so the ++i in the
  // branches reads at most that quote and stays within the string.
  for (std::size_t i = 1; i + 1 < unescaped.size(); ++i) {
    char c = unescaped[i];
    if (c == '\\') {
      char n = unescaped[++i];
      // A backslash before some other character means that the quoting went wrong, so the value is
      // refused rather than guessed at.
      if (n != '"' && n != '`' && n != '$' && n != '\\') return std::nullopt;
      arg += n;
    } else if (c == '%') {
      // "%%" gives "%"; "%f", or a "%" right before the closing quote, is refused.
      if (unescaped[++i] != '%') return std::nullopt;  // a field code
      arg += '%';
    } else if (c == '"' || c == '`' || c == '$') {
      return std::nullopt;  // must have been escaped
    } else {
      arg += c;
    }
  }
  return arg;
}

TEST(LoginItemPath, EachFormFromTheEnvironment) {
  struct Case {
    const char* name;
    LoginItemForm form;
    std::map<std::string, std::string> env;
    std::optional<std::string> expected;  // nothing: an error
  } cases[] = {
      {"agent", LoginItemForm::LaunchAgent, {{"HOME", "/home/u"}}, "/home/u/Library/LaunchAgents/Nilo AI.plist"},
      {"agent ignores XDG", LoginItemForm::LaunchAgent, {{"HOME", "/home/u"}, {"XDG_CONFIG_HOME", "/c"}},
       "/home/u/Library/LaunchAgents/Nilo AI.plist"},
      {"autostart default", LoginItemForm::XdgAutostart, {{"HOME", "/home/u"}},
       "/home/u/.config/autostart/Nilo AI.desktop"},
      {"autostart XDG", LoginItemForm::XdgAutostart, {{"HOME", "/home/u"}, {"XDG_CONFIG_HOME", "/cfg"}},
       "/cfg/autostart/Nilo AI.desktop"},
      {"relative XDG ignored", LoginItemForm::XdgAutostart, {{"HOME", "/home/u"}, {"XDG_CONFIG_HOME", "cfg"}},
       "/home/u/.config/autostart/Nilo AI.desktop"},
      {"empty XDG ignored", LoginItemForm::XdgAutostart, {{"HOME", "/home/u"}, {"XDG_CONFIG_HOME", ""}},
       "/home/u/.config/autostart/Nilo AI.desktop"},
      {"no HOME", LoginItemForm::LaunchAgent, {}, std::nullopt},
      {"relative HOME", LoginItemForm::XdgAutostart, {{"HOME", "home"}, {"XDG_CONFIG_HOME", "/cfg"}}, std::nullopt},
  };
  for (const auto& c : cases) {
    auto got = login_item_path(c.form, "Nilo AI", env_of(c.env));
    if (c.expected) {
      ASSERT_THAT(got, IsOk()) << c.name;
      EXPECT_EQ(got->string(), *c.expected) << c.name;
    } else {
      EXPECT_THAT(got, Not(IsOk())) << c.name;
    }
  }
}

LoginItemNames names_of(LoginItemForm form) { return login_item_names(form, "Nilo AI", "vid.uzarov.arodude"); }

TEST(LoginItemNames, AgentAfterTheProductAutostartAfterTheIdentifier) {
  const LoginItemNames agent = names_of(LoginItemForm::LaunchAgent);
  EXPECT_EQ(agent.file_name, "Nilo AI");
  EXPECT_EQ(agent.display_name, "Nilo AI");
  EXPECT_TRUE(agent.earlier_file_names.empty());

  const LoginItemNames autostart = names_of(LoginItemForm::XdgAutostart);
  EXPECT_EQ(autostart.file_name, "vid.uzarov.arodude");
  EXPECT_EQ(autostart.display_name, "Nilo AI") << "the session shows the product's name";
  EXPECT_EQ(autostart.icon, "vid.uzarov.arodude") << "the installed icon";
  EXPECT_EQ(autostart.earlier_file_names, std::vector<std::string>{"Nilo AI"}) << "what earlier builds wrote";
}

TEST(LoginItemFile, LaunchAgentPropertyList) {
  auto file = login_item_file(LoginItemForm::LaunchAgent, names_of(LoginItemForm::LaunchAgent), "/Applications/Nilo AI.app/Contents/MacOS/Nilo AI",
                              env_of({{"HOME", "/Users/u"}}));
  ASSERT_THAT(file, IsOk());
  EXPECT_EQ(file->contents,
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
            "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
            "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
            "<plist version=\"1.0\">\n"
            "<dict>\n"
            "\t<key>Label</key>\n"
            "\t<string>Nilo AI</string>\n"
            "\t<key>ProgramArguments</key>\n"
            "\t<array>\n"
            "\t\t<string>/Applications/Nilo AI.app/Contents/MacOS/Nilo AI</string>\n"
            "\t</array>\n"
            "\t<key>RunAtLoad</key>\n"
            "\t<true/>\n"
            "</dict>\n"
            "</plist>\n");
}

// The refusals come from two places. ED A0 80 decodes to 0xD800 and is stopped by the UTF-8
// decoder as a surrogate; EF BF BE decodes to 0xFFFE, which is valid UTF-8 but lies above the
// 0xFFFD limit in xml_char. The NUL row passes its length, 5, since a plain literal would end at
// the NUL.
TEST(LoginItemFile, PropertyListTextIsEscapedOrRefused) {
  struct Case {
    std::string path;
    std::optional<std::string> written;  // the <string> content; nothing: refused
  } cases[] = {
      {"/a/<b>&c\"d'e", "/a/&lt;b&gt;&amp;c\"d'e"},
      {"/a/]]>x", "/a/]]&gt;x"},
      {"/a/\xc3\xa9t\xc3\xa9", "/a/\xc3\xa9t\xc3\xa9"},
      {"/a/\rb", "/a/&#13;b"},
      {"/a/\tb\nc", "/a/\tb\nc"},
      {"/a/\x01", std::nullopt},
      {std::string("/a/\0b", 5), std::nullopt},
      {"/a/\xff", std::nullopt},
      {"/a/\xc0\xaf", std::nullopt},       // overlong "/"
      {"/a/\xed\xa0\x80", std::nullopt},   // a surrogate
      {"/a/\xef\xbf\xbe", std::nullopt},   // U+FFFE is no XML character
  };
  for (const auto& c : cases) {
    auto file = login_item_file(LoginItemForm::LaunchAgent, names_of(LoginItemForm::LaunchAgent), c.path, env_of({{"HOME", "/h"}}));
    if (!c.written) {
      EXPECT_THAT(file, Not(IsOk())) << testing::PrintToString(c.path);
      continue;
    }
    ASSERT_THAT(file, IsOk()) << testing::PrintToString(c.path);
    // The path is an array item inside the dictionary, hence two tabs. With both tags in the
    // search text, the whole value has to match and not just a part of it.
    EXPECT_NE(file->contents.find("\t\t<string>" + *c.written + "</string>\n"), std::string::npos)
        << testing::PrintToString(c.path) << "\n" << file->contents;
  }
}

TEST(LoginItemFile, AutostartDesktopEntry) {
  auto file = login_item_file(LoginItemForm::XdgAutostart, names_of(LoginItemForm::XdgAutostart), "/opt/nilo/nilo-ai",
                              env_of({{"HOME", "/home/u"}}));
  ASSERT_THAT(file, IsOk());
  EXPECT_EQ(file->path, "/home/u/.config/autostart/vid.uzarov.arodude.desktop");
  EXPECT_EQ(file->contents,
            "[Desktop Entry]\n"
            "Type=Application\n"
            "Name=Nilo AI\n"
            "Exec=\"/opt/nilo/nilo-ai\"\n"
            "Icon=vid.uzarov.arodude\n"
            "Terminal=false\n");
}

// Each path has to survive writing and reading back. For the one with a backslash, quoting gives
// two and the string value four; the reader goes from four to two to one. In the percent path each
// sign is written doubled, so "%f" is not taken for a field code.
TEST(LoginItemFile, ExecRunsExactlyTheExecutableWhateverItsPath) {
  const std::string paths[] = {
      "/opt/Nilo AI/nilo-ai",
      "/opt/a\"b/`c`/$HOME/nilo",
      "/opt/back\\slash/x",
      "/opt/100%/%f %u",
      "/opt/semi;colon|pipe&amp<>'q'~#*?()",
      "/opt/new\nline\ttab\rcr",
      "/opt/\xc3\xa9l\xc3\xa8ve",
  };
  for (const auto& path : paths) {
    auto file = login_item_file(LoginItemForm::XdgAutostart, names_of(LoginItemForm::XdgAutostart), path, env_of({{"HOME", "/home/u"}}));
    ASSERT_THAT(file, IsOk()) << testing::PrintToString(path);
    auto start = file->contents.find("\nExec=");
    ASSERT_NE(start, std::string::npos);
    // Six characters: the line feed and "Exec=". The value then runs to the next line feed, so an
    // unescaped one in a path would cut it short and make the comparison fail.
    start += 6;
    auto line = file->contents.substr(start, file->contents.find('\n', start) - start);
    EXPECT_EQ(read_exec_argument(line), path) << testing::PrintToString(path) << " written as " << line;
  }
  EXPECT_THAT(login_item_file(LoginItemForm::XdgAutostart, names_of(LoginItemForm::XdgAutostart), "/opt/\xff", env_of({{"HOME", "/h"}})), Not(IsOk()));
}

TEST(LoginItemFiles, RegisteredExactlyWhileTheFileExists) {
  TempDir dir;
  auto env = env_of({{"HOME", dir.path().string()}, {"XDG_CONFIG_HOME", (dir.path() / "config").string()}});
  for (auto form : {LoginItemForm::LaunchAgent, LoginItemForm::XdgAutostart}) {
    auto file = login_item_file(form, names_of(form), "/opt/nilo-ai", env);
    ASSERT_THAT(file, IsOk());
    // The value_or default is the opposite of the expected answer, so an error fails the check too
    // instead of passing as a no.
    EXPECT_EQ(login_item_exists(file->path).value_or(true), false);
    ASSERT_THAT(write_login_item(*file), IsOk()) << "creates the missing folders";
    EXPECT_EQ(test::read_file(file->path), file->contents);
    EXPECT_EQ(login_item_exists(file->path).value_or(false), true);
    ASSERT_THAT(write_login_item(*file), IsOk()) << "writing again replaces the file";
    std::size_t entries = 0;
    // Each form has a folder of its own, made by the write above, so the item itself should be its
    // one entry.
    for ([[maybe_unused]] auto& e : fs::directory_iterator(file->path.parent_path())) ++entries;
    EXPECT_EQ(entries, 1u) << "no temporary file remains";
    ASSERT_THAT(remove_login_item(file->path), IsOk());
    EXPECT_EQ(login_item_exists(file->path).value_or(true), false);
    EXPECT_THAT(remove_login_item(file->path), IsOk()) << "removing a file already gone is no error";
  }
}

TEST(LoginItemFiles, AFolderThatCannotBeWrittenIsAnError) {
  if (::geteuid() == 0) GTEST_SKIP() << "root writes into read-only folders; the e2e test covers it with a file";
  TempDir dir;
  fs::create_directories(dir.path() / "autostart");
  // Read and search permission without write: lstat can still look inside and report the file as
  // absent, while no temporary file can be created. Without owner_exec the last check would get an
  // error instead of false.
  fs::permissions(dir.path() / "autostart", fs::perms::owner_read | fs::perms::owner_exec);
  LoginItemFile file{dir.path() / "autostart" / "Nilo AI.desktop", "x"};
  auto written = write_login_item(file);
  ASSERT_THAT(written, FailsWith(HasSubstr("cannot create a temporary login-item file")));
  EXPECT_FALSE(login_item_exists(file.path).value_or(true));
}

TEST(LoginItemFiles, APlainFileInPlaceOfTheFolderIsAnError) {
  TempDir dir;
  // The temporary stream is closed at the end of this statement, so the file is in place before
  // the write below.
  std::ofstream(dir.path() / "autostart") << "not a folder";
  LoginItemFile file{dir.path() / "autostart" / "Nilo AI.desktop", "x"};
  auto written = write_login_item(file);
  ASSERT_THAT(written, FailsWith(HasSubstr("cannot create the login-item folder")));
  // The lookup gets ENOTDIR here, which counts as not there and not as an error.
  EXPECT_EQ(login_item_exists(file.path).value_or(true), false);
}

// An entry an earlier build wrote ("Nilo AI.desktop") and the current one
// ("vid.uzarov.arodude.desktop"): the user never ends up with two entries, or
// with none after switching on.
TEST(LoginItemFiles, EarlierNameCountsMovesAndGoesWithTheCurrentOne) {
  TempDir dir;
  auto env = env_of({{"HOME", dir.path().string()}});
  const auto form = LoginItemForm::XdgAutostart;
  const LoginItemNames names = names_of(form);
  const fs::path autostart = dir.path() / ".config" / "autostart";
  const fs::path earlier = autostart / "Nilo AI.desktop";
  const fs::path current = autostart / "vid.uzarov.arodude.desktop";
  // Lists the folder sorted, as directory_iterator promises no order; a missing folder counts as
  // empty, where the iterator itself would throw.
  auto files = [&] {
    std::vector<std::string> out;
    if (fs::exists(autostart)) {
      for (auto& e : fs::directory_iterator(autostart)) out.push_back(e.path().filename().string());
    }
    std::sort(out.begin(), out.end());
    return out;
  };

  EXPECT_EQ(login_item_registered(form, names, env).value_or(true), false);
  // With no folder yet, the lookups end in ENOENT and the migration returns before writing.
  ASSERT_THAT(migrate_login_item(form, names, "/opt/nilo-ai", env), IsOk());
  EXPECT_TRUE(files().empty()) << "nothing to move";

  // Switched on by an earlier build: on, and moved under the current name.
  fs::create_directories(autostart);
  std::ofstream(earlier) << "[Desktop Entry]\nType=Application\nName=Nilo AI\nExec=\"/old/nilo-ai\"\n";
  EXPECT_EQ(login_item_registered(form, names, env).value_or(false), true);
  ASSERT_THAT(migrate_login_item(form, names, "/opt/nilo-ai", env), IsOk());
  EXPECT_EQ(files(), std::vector<std::string>{current.filename().string()});
  // The Icon line proves that the entry was written anew and not just renamed: the earlier file
  // had none.
  EXPECT_NE(test::read_file(current).find("\nIcon=vid.uzarov.arodude\n"), std::string::npos);
  EXPECT_EQ(login_item_registered(form, names, env).value_or(false), true);

  // Both present (an earlier build switched on again): switching off removes both.
  std::ofstream(earlier) << "x";
  // The earlier file holds just "x": removal goes by name and does not look at contents.
  ASSERT_THAT(unregister_login_item(form, names, env), IsOk());
  EXPECT_TRUE(files().empty());
  EXPECT_EQ(login_item_registered(form, names, env).value_or(true), false);

  // Switching on with an earlier file present leaves one entry.
  std::ofstream(earlier) << "x";
  // Unlike migrate_login_item, this writes the current file without asking what is there, then
  // removes the earlier one.
  ASSERT_THAT(register_login_item(form, names, "/opt/nilo-ai", env), IsOk());
  EXPECT_EQ(files(), std::vector<std::string>{current.filename().string()});
}

TEST(LoginItemFiles, AnEarlierEntryStaysWhenTheCurrentOneCannotBeWritten) {
  TempDir dir;
  auto env = env_of({{"HOME", dir.path().string()}});
  const auto form = LoginItemForm::XdgAutostart;
  const fs::path autostart = dir.path() / ".config" / "autostart";
  fs::create_directories(autostart);
  std::ofstream(autostart / "Nilo AI.desktop") << "x";
  // A folder where the current file would go: it cannot be replaced by a file.
  fs::create_directories(autostart / "vid.uzarov.arodude.desktop" / "inside");
  // The folder does not count as a registered item, so the migration goes on to the write, which
  // fails before the earlier file is removed.
  EXPECT_THAT(migrate_login_item(form, names_of(form), "/opt/nilo-ai", env), Not(IsOk()));
  EXPECT_TRUE(fs::exists(autostart / "Nilo AI.desktop")) << "the earlier entry is not lost";
  // The lookup passes over the folder under the current name and finds the earlier file.
  EXPECT_EQ(login_item_registered(form, names_of(form), env).value_or(false), true);
}

}  // namespace
}  // namespace nilo::desktop
