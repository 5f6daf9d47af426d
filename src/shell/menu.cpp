/*
 * Builds the application menu as a table of entries addressed by handles, and guards each change
 * to it. A service call first asks admit, then lets the model check and store the change; only
 * install and set_checked go on to present the result. Parents refer to entries that already
 * exist, so a menu is made from the inside out: items, submenus, bar, install. The placed flag
 * ties an entry to one parent, and a separate index maps the identifiers of command and check
 * items to their handles.
 */
#include "shell/menu.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <set>

namespace nilo::shell {
namespace {

constexpr std::string_view kNoIdentifier = "a menu item needs an identifier";
constexpr std::string_view kUnknownEntry = "no such menu entry";
constexpr std::string_view kPlacedTwice = "a menu entry can sit in one menu only";
constexpr std::string_view kBarHoldsSubmenus = "a menu bar holds submenus only";
constexpr std::string_view kBarInMenu = "a menu bar cannot sit in a menu";
constexpr std::string_view kInsertIntoSubmenu = "entries can be inserted into submenus only";
constexpr std::string_view kNotACheckItem = "only a check item has a check mark";

std::string lower(std::string_view s) {
  std::string out(s);
  // The unsigned char parameter matters: tolower is undefined for the negative values a plain char
  // can hold.
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
  return out;
}

// Strips spaces only; a tab or newline stays and makes the token unknown later.
std::string_view trim(std::string_view s) {
  while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
  while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
  return s;
}

constexpr std::array<std::string_view, 16> kNamedKeys = {
    "Enter", "Escape", "Space", "Tab", "Backspace", "Delete", "Insert", "Home",
    "End",   "PageUp", "PageDown", "Up", "Down",    "Left",   "Right",  "Plus",
};

// Returns the one canonical spelling of a key, so that "esc" and "ESCAPE" both give "Escape" and
// accelerators can be compared by value. An empty or unknown token gives nothing.
std::optional<std::string> parse_key(std::string_view token) {
  if (token.size() == 1) {
    unsigned char c = static_cast<unsigned char>(token[0]);
    // The range is printable ASCII without the space, which has to be written "Space". Letters are
    // stored in lower case, so "O" and "o" are the same key and Shift has to be named as a
    // modifier.
    if (c < 0x21 || c > 0x7e) return std::nullopt;
    return std::string(1, static_cast<char>(std::tolower(c)));
  }
  const std::string t = lower(token);
  if (t == "return") return "Enter";
  if (t == "esc") return "Escape";
  for (auto name : kNamedKeys) {
    if (t == lower(name)) return std::string(name);
  }
  // At most two digits and no leading zero, so stoi cannot overflow and "f05" is refused. "F12"
  // passes with n = 12, while "f25" passes here and fails the range check below.
  if (t.size() >= 2 && t.size() <= 3 && t[0] == 'f' &&
      std::all_of(t.begin() + 1, t.end(), [](unsigned char c) { return std::isdigit(c); }) && t[1] != '0') {
    int n = std::stoi(t.substr(1));
    if (n >= 1 && n <= 24) return "F" + std::to_string(n);
  }
  return std::nullopt;
}

}  // namespace

std::string_view role_name(MenuRole role) {
  switch (role) {
    case MenuRole::About: return "about";
    case MenuRole::Services: return "services";
    case MenuRole::Hide: return "hide";
    case MenuRole::HideOthers: return "hide others";
    case MenuRole::ShowAll: return "show all";
    case MenuRole::Quit: return "quit";
    case MenuRole::Undo: return "undo";
    case MenuRole::Redo: return "redo";
    case MenuRole::Cut: return "cut";
    case MenuRole::Copy: return "copy";
    case MenuRole::Paste: return "paste";
    case MenuRole::SelectAll: return "select all";
    case MenuRole::FullScreen: return "full screen";
    case MenuRole::Minimize: return "minimize";
    case MenuRole::Maximize: return "maximize";
    case MenuRole::CloseWindow: return "close window";
    case MenuRole::Separator: return "separator";
  }
  // Reached only for a value outside the enumeration, since each role returns above.
  return "";
}

// For About this is the fallback used when the item is made without a title.
std::string standard_title(MenuRole role, std::string_view app_name) {
  switch (role) {
    case MenuRole::About: return "About " + std::string(app_name);
    case MenuRole::Services: return "Services";
    case MenuRole::Hide: return "Hide " + std::string(app_name);
    case MenuRole::HideOthers: return "Hide Others";
    case MenuRole::ShowAll: return "Show All";
    case MenuRole::Quit: return "Quit " + std::string(app_name);
    case MenuRole::Undo: return "Undo";
    case MenuRole::Redo: return "Redo";
    case MenuRole::Cut: return "Cut";
    case MenuRole::Copy: return "Copy";
    case MenuRole::Paste: return "Paste";
    case MenuRole::SelectAll: return "Select All";
    case MenuRole::FullScreen: return "Toggle Full Screen";
    case MenuRole::Minimize: return "Minimize";
    case MenuRole::Maximize: return "Zoom";
    case MenuRole::CloseWindow: return "Close Window";
    case MenuRole::Separator: return "";
  }
  return "";
}

// Splits at each plus sign, reads all tokens but the last as modifiers and the last as the key.
// "CmdOrCtrl+Shift+O" sets cmd_or_ctrl and shift and gives the key "o".
std::optional<Accelerator> parse_accelerator(std::string_view text) {
  std::vector<std::string_view> tokens;
  for (;;) {
    // Since the plus sign always separates, it cannot be a key itself: "Ctrl++" splits into
    // "Ctrl", "" and "", and the empty modifier is refused. The key is written "Plus".
    auto plus = text.find('+');
    tokens.push_back(trim(text.substr(0, plus)));
    // The last token is pushed before the loop ends, so the list is never empty and back() below
    // is valid, even for empty text.
    if (plus == std::string_view::npos) break;
    text.remove_prefix(plus + 1);
  }
  Accelerator a;
  for (std::size_t i = 0; i + 1 < tokens.size(); ++i) {
    const std::string m = lower(tokens[i]);
    bool* flag = nullptr;
    if (m == "cmdorctrl" || m == "commandorcontrol") {
      flag = &a.cmd_or_ctrl;
    } else if (m == "cmd" || m == "command" || m == "super" || m == "meta") {
      flag = &a.cmd;
    } else if (m == "ctrl" || m == "control") {
      flag = &a.ctrl;
    } else if (m == "alt" || m == "option") {
      flag = &a.alt;
    } else if (m == "shift") {
      flag = &a.shift;
    }
    // A flag already set means a repeated modifier, also under another name: "Cmd+Super+X" fails
    // because both words point to cmd.
    if (!flag || *flag) return std::nullopt;
    *flag = true;
  }
  auto key = parse_key(tokens.back());
  if (!key) return std::nullopt;
  a.key = std::move(*key);
  return a;
}

// --- MenuModel ---------------------------------------------------------------

Result<MenuItemId> MenuModel::add(MenuEntry entry) {
  // Numbering starts at 1, which keeps 0 free as the invalid handle. Entries are never erased, so
  // a handle stays valid for the life of the model and is not reused.
  MenuItemId id{next_++};
  entries_.emplace(id, std::move(entry));
  return id;
}

// Both identifier checks come before anything is stored, so a refused item uses up no handle.
Result<MenuItemId> MenuModel::add_command(std::string id, std::string title, std::string_view accelerator) {
  if (id.empty()) return fail(std::string(kNoIdentifier));
  if (identifiers_.count(id)) return fail("the menu identifier \"" + id + "\" is already in use");
  MenuEntry e;
  e.kind = MenuEntryKind::Command;
  e.id = id;
  e.title = std::move(title);
  // Text that does not parse is no error here: the item is made without a shortcut.
  e.accelerator = parse_accelerator(accelerator);
  auto made = add(std::move(e));
  // The entry took a copy of the identifier above because the original is moved into the index
  // here. The result of add needs no check, as add always succeeds.
  identifiers_.emplace(std::move(id), *made);
  return made;
}

// Makes a command item first and then changes its kind, so check items share the identifier rules
// and the index with commands.
Result<MenuItemId> MenuModel::add_check(std::string id, std::string title, bool checked,
                                        std::string_view accelerator) {
  auto made = add_command(std::move(id), std::move(title), accelerator);
  if (!made) return made;
  auto& e = entries_.at(*made);
  e.kind = MenuEntryKind::Check;
  e.checked = checked;
  return made;
}

// A title or metadata passed for a role other than About is dropped: Quit made with the title
// "Leave" in an application called "Nilo" still reads "Quit Nilo".
Result<MenuItemId> MenuModel::add_standard(MenuRole role, std::string title, std::optional<AboutMetadata> about) {
  MenuEntry e;
  e.kind = MenuEntryKind::Standard;
  e.role = role;
  if (role == MenuRole::About) {
    e.title = title.empty() ? standard_title(role, app_name_) : std::move(title);
    e.about = std::move(about);
  } else {
    e.title = standard_title(role, app_name_);
  }
  return add(std::move(e));
}

// Claims entries for a parent, all or none: the first loop only checks, and the flags are set once
// every entry has passed. A failure therefore leaves each entry free for another attempt. An empty
// list succeeds.
Status MenuModel::adopt(const std::vector<MenuItemId>& entries, bool submenus_only) {
  std::set<MenuItemId> seen;
  for (auto id : entries) {
    auto it = entries_.find(id);
    if (it == entries_.end()) return fail(std::string(kUnknownEntry));
    // The flag catches entries placed earlier, the set catches a handle repeated within this list,
    // whose flag is not set yet.
    if (it->second.placed || !seen.insert(id).second) return fail(std::string(kPlacedTwice));
    // Tested before the submenu rule, so a bar given to another bar is reported as a bar in a
    // menu.
    if (it->second.kind == MenuEntryKind::MenuBar) return fail(std::string(kBarInMenu));
    if (submenus_only && it->second.kind != MenuEntryKind::Submenu) return fail(std::string(kBarHoldsSubmenus));
  }
  for (auto id : entries) entries_.at(id).placed = true;
  return {};
}

// The entries are claimed before the submenu gets its own handle; if that fails, no submenu is
// made.
Result<MenuItemId> MenuModel::add_submenu(std::string title, const std::vector<MenuItemId>& entries) {
  if (auto adopted = adopt(entries, false); !adopted) return Unexpected{adopted.error()};
  MenuEntry e;
  e.kind = MenuEntryKind::Submenu;
  e.title = std::move(title);
  e.children = entries;
  return add(std::move(e));
}

Status MenuModel::insert(MenuItemId submenu, std::size_t position, MenuItemId entry) {
  auto it = entries_.find(submenu);
  if (it == entries_.end()) return fail(std::string(kUnknownEntry));
  if (it->second.kind != MenuEntryKind::Submenu) return fail(std::string(kInsertIntoSubmenu));
  // Without this check a submenu that is not placed yet would pass adopt and become its own child.
  if (entry == submenu) return fail(std::string(kPlacedTwice));
  auto& children = it->second.children;
  // A position equal to the size appends: with three children, 0 to 3 are accepted and 4 is
  // refused. The check precedes adopt, because an entry claimed first would stay marked as placed
  // without having a parent.
  if (position > children.size()) {
    return fail("position " + std::to_string(position) + " is past the end of the submenu");
  }
  if (auto adopted = adopt({entry}, false); !adopted) return adopted;
  children.insert(children.begin() + static_cast<std::ptrdiff_t>(position), entry);
  return {};
}

Result<MenuItemId> MenuModel::add_menu_bar(const std::vector<MenuItemId>& submenus) {
  if (auto adopted = adopt(submenus, true); !adopted) return Unexpected{adopted.error()};
  MenuEntry e;
  e.kind = MenuEntryKind::MenuBar;
  e.children = submenus;
  return add(std::move(e));
}

// Setting the state the item already has succeeds too.
Status MenuModel::set_checked(MenuItemId item, bool checked) {
  auto it = entries_.find(item);
  if (it == entries_.end()) return fail(std::string(kUnknownEntry));
  if (it->second.kind != MenuEntryKind::Check) return fail(std::string(kNotACheckItem));
  it->second.checked = checked;
  return {};
}

// The pointer stays valid when more entries are added, since map nodes do not move.
const MenuEntry* MenuModel::find(MenuItemId id) const {
  auto it = entries_.find(id);
  return it == entries_.end() ? nullptr : &it->second;
}

std::optional<MenuItemId> MenuModel::handle_of(std::string_view id) const {
  auto it = identifiers_.find(id);
  if (it == identifiers_.end()) return std::nullopt;
  return it->second;
}

// Standard items, submenus and bars have no identifier in the index, so they are not found this
// way.
const MenuEntry* MenuModel::find_by_identifier(std::string_view id) const {
  auto handle = handle_of(id);
  return handle ? find(*handle) : nullptr;
}

// --- MenuService -------------------------------------------------------------

Result<MenuItemId> MenuService::create_command_item(std::string id, std::string title,
                                                    std::string_view accelerator) {
  // The title is lent to admit as a view and moved only afterwards. If admit refuses, the model is
  // untouched.
  if (auto ok = admit("command", title); !ok) return Unexpected{ok.error()};
  return model_.add_command(std::move(id), std::move(title), accelerator);
}

Result<MenuItemId> MenuService::create_check_item(std::string id, std::string title, bool checked,
                                                  std::string_view accelerator) {
  if (auto ok = admit("check", title); !ok) return Unexpected{ok.error()};
  return model_.add_check(std::move(id), std::move(title), checked, accelerator);
}

Result<MenuItemId> MenuService::create_standard_item(MenuRole role, std::string title,
                                                     std::optional<AboutMetadata> about) {
  // The subject is the role's name and not the title, which most roles ignore.
  if (auto ok = admit("standard", role_name(role)); !ok) return Unexpected{ok.error()};
  return model_.add_standard(role, std::move(title), std::move(about));
}

Result<MenuItemId> MenuService::create_submenu(std::string title, const std::vector<MenuItemId>& entries) {
  if (auto ok = admit("submenu", title); !ok) return Unexpected{ok.error()};
  return model_.add_submenu(std::move(title), entries);
}

Status MenuService::insert_into(MenuItemId submenu, std::size_t position, MenuItemId entry) {
  // Looked up early only to give admit a title. An unknown handle passes an empty subject here,
  // and the model reports the error below.
  const auto* e = model_.find(entry);
  if (auto ok = admit("insert", e ? e->title : ""); !ok) return ok;
  return model_.insert(submenu, position, entry);
}

Result<MenuItemId> MenuService::create_menu_bar(const std::vector<MenuItemId>& submenus) {
  if (auto ok = admit("menu bar", ""); !ok) return Unexpected{ok.error()};
  return model_.add_menu_bar(submenus);
}

// Presents first and records the bar afterwards, so when present fails, installed() still names
// the previous bar, or none.
Status MenuService::install(MenuItemId menu_bar) {
  if (auto ok = admit("install", ""); !ok) return ok;
  const auto* bar = model_.find(menu_bar);
  if (!bar) return fail(std::string(kUnknownEntry));
  if (bar->kind != MenuEntryKind::MenuBar) return fail(std::string(kNotAMenuBar));
  if (auto shown = present(menu_bar); !shown) return shown;
  installed_ = menu_bar;
  return {};
}

Status MenuService::set_checked(MenuItemId check_item, bool checked) {
  if (auto ok = admit("set checked", ""); !ok) return ok;
  // The model refuses unknown handles and items that are not check items, so present_checked is
  // called only for a real check item, after its stored state has changed.
  if (auto set = model_.set_checked(check_item, checked); !set) return set;
  return present_checked(check_item, checked);
}

// Without a handler the event is dropped.
void MenuService::deliver(App& app, const std::string& id) {
  if (handler_) {
    // Calling the copy keeps the running function alive when it calls on_menu_event, which would
    // otherwise destroy it in the middle of its own call.
    auto handler = handler_;  // the handler may replace itself
    handler(app, id);
  }
}

}  // namespace nilo::shell
