// Launch at login: one file that makes the user's session start the
// application at the next login. The application counts as registered exactly
// while that file exists.
//
// Two forms:
//   - launch agent: "$HOME/Library/LaunchAgents/<name>.plist", a property list
//     with Label <name>, ProgramArguments [<executable>] and RunAtLoad true;
//   - XDG autostart: "$XDG_CONFIG_HOME/autostart/<name>.desktop" (default
//     "~/.config/autostart/"), a desktop entry whose Exec runs <executable>.
// A build registers the form of its platform (kPlatformLoginItemForm).
//
// Files are written whole and atomically (atomic_file.h); a folder that cannot
// be created or written is an error. Text that the file format cannot carry
// (a control character in XML, invalid UTF-8) is an error, never written
// mangled.
//
// Threads: pure functions and file-system work, any thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "util/result.h"

namespace nilo::desktop {

enum class LoginItemForm { LaunchAgent, XdgAutostart };

#ifdef __APPLE__
inline constexpr LoginItemForm kPlatformLoginItemForm = LoginItemForm::LaunchAgent;
#else
inline constexpr LoginItemForm kPlatformLoginItemForm = LoginItemForm::XdgAutostart;
#endif

// --- property lists (XML form) ---------------------------------------------

// A dictionary entry is a struct, not a std::pair: a pair may not be
// instantiated with a type still incomplete (clang rejects it).
struct PlistValue;
struct PlistEntry;
using PlistArray = std::vector<PlistValue>;
using PlistDict = std::vector<PlistEntry>;  // keys in writing order
struct PlistValue {
  std::variant<std::string, bool, std::int64_t, PlistArray, PlistDict> value;
};
struct PlistEntry {
  std::string key;
  PlistValue value;
};

// The whole XML property-list document. Fails for text that is not UTF-8 or
// holds a character XML 1.0 cannot carry.
Result<std::string> write_plist(const PlistValue& root);

// --- desktop entries ----------------------------------------------------------

// A value of type string: backslash, newline, tab and carriage return escaped.
std::string desktop_string_value(std::string_view text);
// One Exec argument, quoted per the Desktop Entry rules ('"', '`', '$' and '\'
// escaped inside double quotes; '%' doubled), then escaped as a string value.
std::string desktop_exec_argument(std::string_view argument);

// --- the file ----------------------------------------------------------------

// What a login item is called. `file_name` names the file (without its
// extension) and, for a launch agent, its Label; `display_name` is the
// autostart entry's Name and `icon` its Icon (an icon-theme name; none when
// empty). `earlier_file_names` are names that earlier builds gave the file: a
// file under one of them still counts as registered, and is replaced or
// removed along with the current one.
struct LoginItemNames {
  std::string file_name;
  std::string display_name;
  std::string icon;
  std::vector<std::string> earlier_file_names;
};

// The names of `form`: a launch agent is named after the product; an autostart
// entry after the application identifier, like the installed desktop entry
// whose icon it shows (earlier builds named it after the product).
LoginItemNames login_item_names(LoginItemForm form, std::string_view product_name, std::string_view app_id);

struct LoginItemFile {
  std::filesystem::path path;
  std::string contents;
};

using EnvironmentReader = std::function<std::optional<std::string>(const char* name)>;

// Where the file of `form` lives, from HOME and (for autostart) XDG_CONFIG_HOME,
// which counts only when absolute. Fails when HOME is unset, empty or relative.
Result<std::filesystem::path> login_item_path(LoginItemForm form, std::string_view name,
                                              const EnvironmentReader& env);
// The file that starts `executable` (no arguments) at login, at
// login_item_path(form, names.file_name, env).
Result<LoginItemFile> login_item_file(LoginItemForm form, const LoginItemNames& names,
                                      const std::filesystem::path& executable, const EnvironmentReader& env);

// Registered while something that is not a folder exists at `path`.
Result<bool> login_item_exists(const std::filesystem::path& path);
// Writes the file atomically, creating its folder.
Status write_login_item(const LoginItemFile& file);
// Removes the file; a file already gone is success.
Status remove_login_item(const std::filesystem::path& path);

// --- the item under all its names ----------------------------------------------

// Registered while a file exists under the current name or an earlier one: a
// login item switched on by an earlier build stays on.
Result<bool> login_item_registered(LoginItemForm form, const LoginItemNames& names, const EnvironmentReader& env);
// Writes the file under the current name, then removes those under earlier
// names, so the session starts the application once.
Status register_login_item(LoginItemForm form, const LoginItemNames& names, const std::filesystem::path& executable,
                           const EnvironmentReader& env);
// Removes the files under every name; tries all, reports the first failure.
Status unregister_login_item(LoginItemForm form, const LoginItemNames& names, const EnvironmentReader& env);
// An item registered under an earlier name only is registered again under the
// current one (for `executable`), the earlier file removed. Nothing changes
// when there is none, or when the current file cannot be written (the earlier
// one then still counts).
Status migrate_login_item(LoginItemForm form, const LoginItemNames& names, const std::filesystem::path& executable,
                          const EnvironmentReader& env);

}  // namespace nilo::desktop
