// The login-item files, written for an executable path as the system gives
// it (any bytes but NUL). Input: the path [NUL a property-list key]. What a
// file says reads back exactly: the autostart entry's Exec runs that path and
// nothing else, no line of its own added; the launch agent's property list
// reads back with the strict reader, keys and strings as they were given.
// Text a format cannot carry is refused, never written mangled.
#include <string>
#include <vector>

#include "desktop/login_item.h"
#include "fuzz_input.h"
#include "update/updater/info_plist.h"

namespace {

using namespace nilo::desktop;

std::optional<std::string> env(const char* name) {
  if (std::string_view(name) == "HOME") return "/home/u";
  return std::nullopt;
}

bool plain_ascii(std::string_view s) {
  for (unsigned char c : s) {
    if (c < 0x20 || c > 0x7e) return false;
  }
  return true;
}

// A string value with its escapes undone (\s \n \t \r \\); nothing for any
// other escape.
std::optional<std::string> string_value(std::string_view v) {
  std::string out;
  for (std::size_t i = 0; i < v.size(); ++i) {
    if (v[i] != '\\') {
      out += v[i];
      continue;
    }
    if (++i == v.size()) return std::nullopt;
    switch (v[i]) {
      case 's': out += ' '; break;
      case 'n': out += '\n'; break;
      case 't': out += '\t'; break;
      case 'r': out += '\r'; break;
      case '\\': out += '\\'; break;
      default: return std::nullopt;
    }
  }
  return out;
}

// The one argument of an Exec value, as a launcher reads it: string escapes
// first, then the quoting (inside double quotes '"', '`', '$' and '\' come
// escaped, "%%" is a '%', any other '%' a field code); nothing when the value
// is anything but one quoted argument.
std::optional<std::string> exec_argument(std::string_view value) {
  auto text = string_value(value);
  if (!text || text->size() < 2 || text->front() != '"' || text->back() != '"') return std::nullopt;
  std::string arg;
  for (std::size_t i = 1; i + 1 < text->size(); ++i) {
    const char c = (*text)[i];
    if (c == '\\' || c == '%') {
      if (i + 2 == text->size()) return std::nullopt;
      const char n = (*text)[++i];
      if (c == '\\' && n != '"' && n != '`' && n != '$' && n != '\\') return std::nullopt;
      if (c == '%' && n != '%') return std::nullopt;
      arg += n;
    } else if (c == '"' || c == '`' || c == '$') {
      return std::nullopt;
    } else {
      arg += c;
    }
  }
  return arg;
}

std::vector<std::string_view> lines(std::string_view text) {
  std::vector<std::string_view> out;
  while (!text.empty()) {
    const auto end = text.find('\n');
    if (end == std::string_view::npos) nilo::fuzz::broken("the entry's last line has no line feed");
    out.push_back(text.substr(0, end));
    text.remove_prefix(end + 1);
  }
  return out;
}

void check_autostart(const std::string& executable) {
  const auto names = login_item_names(LoginItemForm::XdgAutostart, "Nilo AI", "vid.uzarov.arodude");
  auto file = login_item_file(LoginItemForm::XdgAutostart, names, executable, env);
  if (!file) {
    if (plain_ascii(executable)) nilo::fuzz::broken("an autostart entry for a plain path is refused");
    return;
  }
  const std::vector<std::string_view> expected_keys{"Type=", "Name=", "Exec=", "Icon=", "Terminal="};
  const auto got = lines(file->contents);
  if (got.size() != expected_keys.size() + 1 || got[0] != "[Desktop Entry]") {
    nilo::fuzz::broken("the autostart entry has lines of its own");
  }
  for (std::size_t i = 0; i < expected_keys.size(); ++i) {
    if (got[i + 1].substr(0, expected_keys[i].size()) != expected_keys[i]) {
      nilo::fuzz::broken("the autostart entry's keys are not the ones written");
    }
  }
  if (string_value(got[2].substr(5)) != names.display_name || string_value(got[4].substr(5)) != names.icon) {
    nilo::fuzz::broken("the autostart entry's name or icon does not read back");
  }
  if (exec_argument(got[3].substr(5)) != executable) nilo::fuzz::broken("Exec does not run exactly the executable");
}

void check_launch_agent(const std::string& executable, std::string_view key) {
  const auto names = login_item_names(LoginItemForm::LaunchAgent, "Nilo AI", "vid.uzarov.arodude");
  auto file = login_item_file(LoginItemForm::LaunchAgent, names, executable, env);
  if (!file) {
    if (plain_ascii(executable)) nilo::fuzz::broken("a launch agent for a plain path is refused");
    return;
  }
  auto read = nilo::update::read_plist_strings(file->contents);
  if (!read || *read != std::map<std::string, std::string>{{"Label", "Nilo AI"}}) {
    nilo::fuzz::broken("the launch agent does not read back");
  }
  // The same writer for a string under a key of the input's choosing.
  PlistValue root{PlistDict{{std::string(key), PlistValue{executable}}}};
  auto text = write_plist(root);
  if (!text) {
    if (plain_ascii(executable) && plain_ascii(key)) nilo::fuzz::broken("a plain property list is refused");
    return;
  }
  read = nilo::update::read_plist_strings(*text);
  if (!read || *read != std::map<std::string, std::string>{{std::string(key), executable}}) {
    nilo::fuzz::broken("a property list's key or string does not read back the same");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto parts = nilo::fuzz::parts(nilo::fuzz::text(data, size), 2);
  const std::string executable(parts[0]);
  const std::string_view key = parts.size() > 1 ? parts[1] : std::string_view("Program");
  check_autostart(executable);
  check_launch_agent(executable, key);
  return 0;
}
