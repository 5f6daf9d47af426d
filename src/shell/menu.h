// The application menu as the window shell models it: submenus, command
// items, check items, standard items by role and separators, made one by one
// through the menu service and then installed as the application's one menu
// bar.
//
// Every entry is made by the service and owned by it; callers hold only
// MenuItemId handles. Making an entry can fail (wrong thread, an identifier
// used twice, an entry placed in two menus, ...), so a caller building a menu
// learns which step failed and the service installs nothing it was not asked
// to install: nothing reaches the screen before install().
//
// Threads: main thread only (MenuService::kNotMainThread otherwise). Menu
// events reach the handler on the main thread, one at a time.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/result.h"

namespace nilo::shell {

class App;

// Entries whose title, shortcut and action the menu service supplies.
enum class MenuRole {
  About,
  Services,
  Hide,
  HideOthers,
  ShowAll,
  Quit,
  Undo,
  Redo,
  Cut,
  Copy,
  Paste,
  SelectAll,
  FullScreen,
  Minimize,
  Maximize,  // titled "Zoom"
  CloseWindow,
  Separator,
};

// The role's name in lower case words ("select all", "hide others").
std::string_view role_name(MenuRole role);

// The title a standard item shows: "Hide <app>" and "Quit <app>" carry the
// application's name, About shows the title it was made with, a separator none.
std::string standard_title(MenuRole role, std::string_view app_name);

// What the about item's panel shows; every field is optional.
struct AboutMetadata {
  std::optional<std::string> name;
  std::optional<std::string> version;
  std::optional<std::string> short_version;
  std::optional<std::vector<std::string>> authors;
  std::optional<std::string> comments;
  std::optional<std::string> copyright;  // the rights notice
  std::optional<std::string> license;
  std::optional<std::string> website;
  std::optional<std::string> website_label;
  std::optional<std::string> credits;
  friend bool operator==(const AboutMetadata&, const AboutMetadata&) = default;
};

// A shortcut in the grammar "Modifier+...+Key", e.g. "CmdOrCtrl+Shift+O":
// modifiers CmdOrCtrl (CommandOrControl), Cmd (Command, Super, Meta), Ctrl
// (Control), Alt (Option) and Shift, in any order and case, each at most once;
// then exactly one key: a single printable ASCII character, F1..F24 or one of
// Enter, Escape, Space, Tab, Backspace, Delete, Insert, Home, End, PageUp,
// PageDown, Up, Down, Left, Right, Plus.
struct Accelerator {
  bool cmd_or_ctrl = false;  // the platform's command key: Ctrl here
  bool cmd = false;          // the Command/Super key itself
  bool ctrl = false;
  bool alt = false;
  bool shift = false;
  std::string key;  // a lower-case character, or the key's name as listed above
  friend bool operator==(const Accelerator&, const Accelerator&) = default;
};

// Nothing for an empty or unparseable string (the item then has no shortcut).
std::optional<Accelerator> parse_accelerator(std::string_view text);

// A handle to an entry made by the menu service. 0 is never a valid handle.
struct MenuItemId {
  std::uint64_t value = 0;
  friend auto operator<=>(const MenuItemId&, const MenuItemId&) = default;
};

enum class MenuEntryKind { Command, Check, Standard, Submenu, MenuBar };

struct MenuEntry {
  MenuEntryKind kind = MenuEntryKind::Command;
  std::string id;     // command and check items
  std::string title;  // standard items: the title the service shows
  std::optional<Accelerator> accelerator;
  bool checked = false;
  MenuRole role = MenuRole::Separator;
  std::optional<AboutMetadata> about;
  std::vector<MenuItemId> children;  // submenus and the menu bar, in order
  bool placed = false;               // sits in a submenu or the menu bar
};

// The entries made so far and the rules they follow. Pure; not thread-safe.
class MenuModel {
 public:
  explicit MenuModel(std::string app_name) : app_name_(std::move(app_name)) {}

  Result<MenuItemId> add_command(std::string id, std::string title, std::string_view accelerator);
  Result<MenuItemId> add_check(std::string id, std::string title, bool checked, std::string_view accelerator);
  // `title` is used by the about item only; `about` only by it too.
  Result<MenuItemId> add_standard(MenuRole role, std::string title, std::optional<AboutMetadata> about);
  Result<MenuItemId> add_submenu(std::string title, const std::vector<MenuItemId>& entries);
  // Puts `entry` at `position` (zero-based, at most the current size) of `submenu`.
  Status insert(MenuItemId submenu, std::size_t position, MenuItemId entry);
  Result<MenuItemId> add_menu_bar(const std::vector<MenuItemId>& submenus);
  Status set_checked(MenuItemId item, bool checked);

  // Null for an unknown handle.
  const MenuEntry* find(MenuItemId id) const;
  // The command or check item with this identifier, or null.
  const MenuEntry* find_by_identifier(std::string_view id) const;
  std::optional<MenuItemId> handle_of(std::string_view id) const;

 private:
  Result<MenuItemId> add(MenuEntry entry);
  Status adopt(const std::vector<MenuItemId>& entries, bool submenus_only);

  std::string app_name_;
  std::uint64_t next_ = 1;
  std::map<MenuItemId, MenuEntry> entries_;
  std::map<std::string, MenuItemId, std::less<>> identifiers_;
};

// Called with the identifier of a chosen command or check item.
using MenuEventHandler = std::function<void(App& app, const std::string& id)>;

// The menu service: the application's one menu bar. Implementations provide
// admit() (may an operation run now?), present() (show the installed bar) and
// present_checked() (show a check mark); the rules are MenuModel's.
class MenuService {
 public:
  static constexpr std::string_view kNotMainThread = "menus must be created on the main thread";
  static constexpr std::string_view kNotAMenuBar = "only a menu bar can be installed";

  explicit MenuService(std::string app_name) : model_(std::move(app_name)) {}
  virtual ~MenuService() = default;

  Result<MenuItemId> create_command_item(std::string id, std::string title, std::string_view accelerator);
  Result<MenuItemId> create_check_item(std::string id, std::string title, bool checked,
                                       std::string_view accelerator);
  Result<MenuItemId> create_standard_item(MenuRole role, std::string title = {},
                                          std::optional<AboutMetadata> about = std::nullopt);
  Result<MenuItemId> create_submenu(std::string title, const std::vector<MenuItemId>& entries);
  Status insert_into(MenuItemId submenu, std::size_t position, MenuItemId entry);
  Result<MenuItemId> create_menu_bar(const std::vector<MenuItemId>& submenus);
  // Makes `menu_bar` the application's menu, replacing whatever it had.
  Status install(MenuItemId menu_bar);
  Status set_checked(MenuItemId check_item, bool checked);
  // Replaces the handler that command and check items deliver to.
  void on_menu_event(MenuEventHandler handler) { handler_ = std::move(handler); }

  const MenuModel& model() const { return model_; }
  std::optional<MenuItemId> installed() const { return installed_; }

 protected:
  // Asked before every operation; an error fails it unchanged. `operation`
  // names it ("command", "check", "standard", "submenu", "insert", "menu bar",
  // "install", "set checked"); `subject` is the item's or submenu's title, the
  // role's name for a standard item, or empty.
  virtual Status admit(std::string_view operation, std::string_view subject) = 0;
  virtual Status present(MenuItemId menu_bar) = 0;
  virtual Status present_checked(MenuItemId item, bool checked) = 0;
  // For implementations: hands a chosen item's identifier to the handler.
  void deliver(App& app, const std::string& id);

 private:
  MenuModel model_;
  MenuEventHandler handler_;
  std::optional<MenuItemId> installed_;
};

}  // namespace nilo::shell
