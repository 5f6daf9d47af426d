/*
 * Builds, writes, finds and removes the file that starts the application at login. login_item_path
 * picks the place, login_item_file adds the text through write_plist or the desktop_* escapers,
 * and the functions at the end apply this to the current name and the earlier ones. No state is
 * kept in memory: the environment is read through `env` and the disk looked at anew. New text is
 * written before an earlier file is removed, so a failed write leaves the earlier item in force.
 */
#include "desktop/login_item.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "shell/atomic_file.h"

namespace nilo::desktop {
namespace {

constexpr std::string_view kNoHome = "the home folder is unknown: HOME is not set to an absolute path";
constexpr std::string_view kNotUtf8 = "text for a login item is not valid UTF-8";
constexpr std::string_view kNotXmlText = "text for a login item holds a control character a property list cannot carry";
constexpr std::string_view kNoun = "login-item";

// Decodes one UTF-8 sequence at `i` (advancing it); nothing when malformed,
// overlong, a surrogate or beyond U+10FFFF.
std::optional<char32_t> next_code_point(std::string_view s, std::size_t& i) {
  // char may be signed; without the cast a byte such as 0xC3 would be negative and the shifts
  // below would not match the lead-byte patterns.
  auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char b0 = byte(i);
  // The high bits of the first byte give the length: 0xxxxxxx is 1, 110xxxxx 2, 1110xxxx 3,
  // 11110xxx 4. A continuation byte, or 0xF8 and above, gives 0 and is refused.
  int len = b0 < 0x80 ? 1 : (b0 >> 5) == 0x6 ? 2 : (b0 >> 4) == 0xE ? 3 : (b0 >> 3) == 0x1E ? 4 : 0;
  if (len == 0 || i + len > s.size()) return std::nullopt;
  char32_t cp = len == 1 ? b0 : len == 2 ? (b0 & 0x1F) : len == 3 ? (b0 & 0x0F) : (b0 & 0x07);
  for (int k = 1; k < len; ++k) {
    unsigned char b = byte(i + k);
    if ((b >> 6) != 0x2) return std::nullopt;
    cp = (cp << 6) | (b & 0x3F);
  }
  // The smallest code point each length may carry, indexed by length. The bytes C0 AF decode to
  // 0x2F with length 2, below 0x80, so they are refused as a longer spelling of "/".
  static constexpr char32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
  if (cp < kMin[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return std::nullopt;
  // On failure `i` stays at the bad sequence; both callers stop there, as going on would loop
  // forever.
  i += len;
  return cp;
}

bool valid_utf8(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    if (!next_code_point(s, i)) return false;
  }
  return true;
}

// XML 1.0's Char production.
bool xml_char(char32_t c) {
  return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) || (c >= 0xE000 && c <= 0xFFFD) ||
         (c >= 0x10000 && c <= 0x10FFFF);
}

// Checks and escapes in one pass over whole code points, for keys and string values alike. Quotes
// pass unchanged, which is enough because the result goes between tags, not into an attribute.
Result<std::string> xml_text(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size();) {
    std::size_t start = i;
    auto cp = next_code_point(s, i);
    if (!cp) return fail(std::string(kNotUtf8));
    if (!xml_char(*cp)) return fail(std::string(kNotXmlText));
    switch (*cp) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      // A literal carriage return would be read back as a line feed.
      case '\r': out += "&#13;"; break;
      default: out.append(s.substr(start, i - start));
    }
  }
  return out;
}

// Appends one value at `depth` tabs, calling itself one level deeper for array items and
// dictionary values. An error leaves `out` half written, so the caller has to discard it, as
// write_plist does.
Status write_value(const PlistValue& v, int depth, std::string& out) {
  const std::string indent(static_cast<std::size_t>(depth), '\t');
  if (auto* text = std::get_if<std::string>(&v.value)) {
    auto escaped = xml_text(*text);
    if (!escaped) return Unexpected{escaped.error()};
    out += indent + "<string>" + *escaped + "</string>\n";
  } else if (auto* flag = std::get_if<bool>(&v.value)) {
    out += indent + (*flag ? "<true/>\n" : "<false/>\n");
  } else if (auto* number = std::get_if<std::int64_t>(&v.value)) {
    out += indent + "<integer>" + std::to_string(*number) + "</integer>\n";
  } else if (auto* array = std::get_if<PlistArray>(&v.value)) {
    out += indent + "<array>\n";
    for (const auto& item : *array) {
      if (auto ok = write_value(item, depth + 1, out); !ok) return ok;
    }
    out += indent + "</array>\n";
  } else if (auto* dict = std::get_if<PlistDict>(&v.value)) {
    out += indent + "<dict>\n";
    for (const auto& [key, item] : *dict) {
      auto escaped = xml_text(key);
      if (!escaped) return Unexpected{escaped.error()};
      out += indent + "\t<key>" + *escaped + "</key>\n";
      if (auto ok = write_value(item, depth + 1, out); !ok) return ok;
    }
    out += indent + "</dict>\n";
  }
  return {};
}

bool absolute(const std::optional<std::string>& v) { return v && !v->empty() && (*v)[0] == '/'; }

}  // namespace

Result<std::string> write_plist(const PlistValue& root) {
  std::string out =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" \"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
      "<plist version=\"1.0\">\n";
  if (auto ok = write_value(root, 0, out); !ok) return Unexpected{ok.error()};
  out += "</plist>\n";
  return out;
}

std::string desktop_string_value(std::string_view text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\t': out += "\\t"; break;
      case '\r': out += "\\r"; break;
      default: out += c;
    }
  }
  return out;
}

// The two layers of escaping add up: a backslash in the path becomes two when quoted and four in
// the file, and a "$" ends up behind two backslashes. A "%" is only doubled.
std::string desktop_exec_argument(std::string_view argument) {
  std::string quoted = "\"";
  for (char c : argument) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
    if (c == '%') quoted += '%';  // a lone '%' would start a field code
    quoted += c;
  }
  quoted += '"';
  // The string-value escaping is undone first by a reader, then the quoting.
  return desktop_string_value(quoted);
}

Result<std::filesystem::path> login_item_path(LoginItemForm form, std::string_view name,
                                              const EnvironmentReader& env) {
  auto home = env("HOME");
  // HOME is required for both forms, even when XDG_CONFIG_HOME alone would settle the autostart
  // folder.
  if (!absolute(home)) return fail(std::string(kNoHome));
  // The extension is appended as text below: a name with dots, such as an application identifier,
  // would lose its last part to replace_extension.
  const std::string file(name);
  if (form == LoginItemForm::LaunchAgent) {
    return std::filesystem::path(*home) / "Library" / "LaunchAgents" / (file + ".plist");
  }
  auto config = env("XDG_CONFIG_HOME");
  std::filesystem::path base = absolute(config) ? std::filesystem::path(*config)
                                                : std::filesystem::path(*home) / ".config";
  return base / "autostart" / (file + ".desktop");
}

LoginItemNames login_item_names(LoginItemForm form, std::string_view product_name, std::string_view app_id) {
  if (form == LoginItemForm::LaunchAgent) return {std::string(product_name), std::string(product_name), {}, {}};
  return {std::string(app_id), std::string(product_name), std::string(app_id), {std::string(product_name)}};
}

Result<LoginItemFile> login_item_file(LoginItemForm form, const LoginItemNames& names,
                                      const std::filesystem::path& executable, const EnvironmentReader& env) {
  const std::string_view name = names.file_name;
  auto path = login_item_path(form, name, env);
  if (!path) return Unexpected{path.error()};
  LoginItemFile file{*path, {}};
  if (form == LoginItemForm::LaunchAgent) {
    PlistValue root{PlistDict{
        {"Label", PlistValue{std::string(name)}},
        {"ProgramArguments", PlistValue{PlistArray{PlistValue{executable.string()}}}},
        {"RunAtLoad", PlistValue{true}},
    }};
    auto text = write_plist(root);
    if (!text) return Unexpected{text.error()};
    file.contents = std::move(*text);
    return file;
  }
  // The desktop escapers copy other bytes as they are and report no errors, so the encoding is
  // checked here first; the launch-agent branch gets its check from write_plist.
  if (!valid_utf8(names.display_name) || !valid_utf8(names.icon) || !valid_utf8(executable.string())) {
    return fail(std::string(kNotUtf8));
  }
  file.contents = "[Desktop Entry]\n"
                  "Type=Application\n"
                  "Name=" + desktop_string_value(names.display_name) + "\n"
                  "Exec=" + desktop_exec_argument(executable.string()) + "\n";
  if (!names.icon.empty()) file.contents += "Icon=" + desktop_string_value(names.icon) + "\n";
  file.contents += "Terminal=false\n";
  return file;
}

Result<bool> login_item_exists(const std::filesystem::path& path) {
  struct stat st {};
  // lstat does not follow links, so a dangling link counts as existing; a folder of that name does
  // not.
  if (::lstat(path.c_str(), &st) == 0) return !S_ISDIR(st.st_mode);
  // ENOTDIR means that a parent is a plain file, so nothing can exist at `path`. Other errors,
  // such as a denied search, leave the answer open and are reported.
  if (errno == ENOENT || errno == ENOTDIR) return false;
  return fail("cannot look at " + path.string() + ": " + std::strerror(errno));
}

Status write_login_item(const LoginItemFile& file) {
  return shell::replace_file_atomically(file.path, file.contents, kNoun);
}

Status remove_login_item(const std::filesystem::path& path) { return shell::remove_file_durably(path, kNoun); }

Result<bool> login_item_registered(LoginItemForm form, const LoginItemNames& names, const EnvironmentReader& env) {
  auto current = login_item_path(form, names.file_name, env);
  if (!current) return Unexpected{current.error()};
  auto found = login_item_exists(*current);
  // An error or a yes ends the search; only a clear no goes on to the earlier names.
  if (!found || *found) return found;
  for (const auto& earlier : names.earlier_file_names) {
    auto path = login_item_path(form, earlier, env);
    if (!path) return Unexpected{path.error()};
    auto exists = login_item_exists(*path);
    if (!exists || *exists) return exists;
  }
  return false;
}

// Can be repeated after a failure: the write replaces what is there, and an earlier file already
// gone is no error. Earlier names must differ from file_name, or the loop would delete the file
// just written.
Status register_login_item(LoginItemForm form, const LoginItemNames& names, const std::filesystem::path& executable,
                           const EnvironmentReader& env) {
  auto file = login_item_file(form, names, executable, env);
  if (!file) return Unexpected{file.error()};
  if (auto written = write_login_item(*file); !written) return written;
  for (const auto& earlier : names.earlier_file_names) {
    auto path = login_item_path(form, earlier, env);
    if (!path) return Unexpected{path.error()};
    if (auto removed = remove_login_item(*path); !removed) return removed;
  }
  return {};
}

Status unregister_login_item(LoginItemForm form, const LoginItemNames& names, const EnvironmentReader& env) {
  Status first;
  std::vector<std::string> all{names.file_name};
  all.insert(all.end(), names.earlier_file_names.begin(), names.earlier_file_names.end());
  for (const auto& name : all) {
    auto path = login_item_path(form, name, env);
    Status removed = path ? remove_login_item(*path) : Status(Unexpected{path.error()});
    // A default Status is success, so `first` takes the first failure and later ones leave it
    // alone.
    if (!removed && first) first = std::move(removed);
  }
  return first;
}

Status migrate_login_item(LoginItemForm form, const LoginItemNames& names, const std::filesystem::path& executable,
                          const EnvironmentReader& env) {
  auto current = login_item_path(form, names.file_name, env);
  if (!current) return Unexpected{current.error()};
  auto has_current = login_item_exists(*current);
  if (!has_current) return Unexpected{has_current.error()};
  // A current file is left as it is: no rewrite for another executable, and no removal of earlier
  // files beside it.
  if (*has_current) return {};
  // The current name was just found free, so a yes here comes from an earlier name.
  auto registered = login_item_registered(form, names, env);
  if (!registered) return Unexpected{registered.error()};
  if (!*registered) return {};
  return register_login_item(form, names, executable, env);
}

}  // namespace nilo::desktop
