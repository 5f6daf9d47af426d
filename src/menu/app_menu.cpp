/*
 * Builds the native menu bar by asking the menu service for one entry at a time and nesting the
 * returned ids in submenus. Creation and installation go through a Builder that keeps the first
 * error, so install_app_menu reads as a straight list of steps with one check near the end.
 * Entries are made before the submenu that lists them, and submenus before the bar. Only after a
 * successful install does the check item's id go into application state and the event handler get
 * registered; the handler later uses that id to update the mark.
 */
#include "menu/app_menu.h"

#include <optional>
#include <vector>

#include "menu/menu_events.h"
#include "nilo/build_settings.h"
#include "product/identity.h"
#include "shell/login_items.h"

namespace nilo::menu {
namespace {

using shell::MenuItemId;
using shell::MenuRole;

// Makes entries through the menu service until the first failure; after it
// every further step is skipped, so the service is asked nothing more and the
// first error is the one reported.
class Builder {
 public:
  explicit Builder(shell::MenuService& menus) : menus_(menus) {}

  MenuItemId command(std::string_view id, std::string_view title, std::string_view shortcut = {}) {
    return take([&] { return menus_.create_command_item(std::string(id), std::string(title), shortcut); });
  }
  MenuItemId check(std::string_view id, std::string_view title, bool checked) {
    return take([&] { return menus_.create_check_item(std::string(id), std::string(title), checked, {}); });
  }
  MenuItemId standard(MenuRole role) {
    return take([&] { return menus_.create_standard_item(role); });
  }
  // The metadata is moved out inside the lambda, which relies on take calling it at most once.
  MenuItemId about(std::string_view title, shell::AboutMetadata metadata) {
    return take([&] { return menus_.create_standard_item(MenuRole::About, std::string(title), std::move(metadata)); });
  }
  MenuItemId submenu(std::string_view title, const std::vector<MenuItemId>& entries) {
    return take([&] { return menus_.create_submenu(std::string(title), entries); });
  }
  void insert(MenuItemId submenu, std::size_t position, MenuItemId entry) {
    run([&] { return menus_.insert_into(submenu, position, entry); });
  }
  MenuItemId menu_bar(const std::vector<MenuItemId>& submenus) {
    return take([&] { return menus_.create_menu_bar(submenus); });
  }
  void install(MenuItemId bar) {
    run([&] { return menus_.install(bar); });
  }
  const std::optional<Error>& error() const { return error_; }

 private:
  // After an error this returns an empty id without calling make. Such ids may end up in later
  // entry lists, but those calls are skipped too, so they never reach the service. If Undo fails,
  // for example, the Edit submenu is given an empty id and is not requested.
  template <class F>
  MenuItemId take(F make) {
    if (error_) return {};
    auto made = make();
    if (!made) {
      error_ = made.error();
      return {};
    }
    return *made;
  }
  // Counterpart of take for steps that yield no id; only their error is kept.
  template <class F>
  void run(F step) {
    if (error_) return;
    if (auto done = step(); !done) error_ = done.error();
  }

  shell::MenuService& menus_;
  std::optional<Error> error_;
};

// A missing service gives false just as a failed query does, and && keeps the null pointer from
// being used.
bool registered_at_login(shell::App& app) {
  auto* login = app.service<shell::LoginItems>();
  return login && login->is_registered().value_or(false);
}

}  // namespace

// The tagline fills both comments and credits, so changing kTagline changes both fields.
shell::AboutMetadata about_metadata() {
  shell::AboutMetadata about;
  about.name = std::string(product::kProductName);
  about.version = product::version_text();
  about.comments = std::string(kTagline);
  about.copyright = std::string(build::kRightsNotice);
  about.website = std::string(build::kAboutWebsite);
  about.website_label = product::production_host();
  about.credits = std::string(kTagline);
  return about;
}

Status install_app_menu(shell::App& app) {
  shell::MenuService* menus = app.menu();
  // Checked before the Builder binds its reference, so this failure happens before any entry is
  // requested.
  if (!menus) return fail(std::string(kNoMenuService));
  Builder b(*menus);

  // 1.
  const MenuItemId new_chat = b.command(kNewChat, "New Chat", "CmdOrCtrl+Shift+O");
  const MenuItemId search = b.command(kSearch, "Search Chats", "CmdOrCtrl+K");
  const MenuItemId settings = b.command(kSettings, "Settings\u2026", "CmdOrCtrl+,");
  // 2.
  const MenuItemId undo = b.standard(MenuRole::Undo);
  const MenuItemId redo = b.standard(MenuRole::Redo);
  const MenuItemId edit_separator = b.standard(MenuRole::Separator);
  const MenuItemId cut = b.standard(MenuRole::Cut);
  const MenuItemId copy = b.standard(MenuRole::Copy);
  const MenuItemId paste = b.standard(MenuRole::Paste);
  const MenuItemId select_all = b.standard(MenuRole::SelectAll);
  const MenuItemId edit = b.submenu("Edit", {undo, redo, edit_separator, cut, copy, paste, select_all});
  // 3.
  const MenuItemId reload = b.command(kReload, "Reload", "CmdOrCtrl+R");
  const MenuItemId view_separator = b.standard(MenuRole::Separator);
  const MenuItemId full_screen = b.standard(MenuRole::FullScreen);
  const MenuItemId view = b.submenu("View", {reload, view_separator, full_screen});
  // 4.
  const MenuItemId support = b.command(kSupport, "Nilo AI Support");
  const MenuItemId privacy = b.command(kPrivacy, "Privacy Policy");
  // 5. and 6. A failed query counts as not registered.
  const bool at_login = !b.error() && registered_at_login(app);
  // After an earlier failure the condition above also skips the login-item query, not just the
  // menu requests.
  const MenuItemId open_at_login = b.check(kOpenAtLogin, "Open at Login", at_login);
  // 7.
  const MenuItemId about = b.about("About Nilo AI", about_metadata());
  // 8.
  const MenuItemId after_about = b.standard(MenuRole::Separator);
  const MenuItemId after_login = b.standard(MenuRole::Separator);
  const MenuItemId services = b.standard(MenuRole::Services);
  const MenuItemId after_services = b.standard(MenuRole::Separator);
  const MenuItemId hide = b.standard(MenuRole::Hide);
  const MenuItemId hide_others = b.standard(MenuRole::HideOthers);
  const MenuItemId show_all = b.standard(MenuRole::ShowAll);
  const MenuItemId before_quit = b.standard(MenuRole::Separator);
  const MenuItemId quit = b.standard(MenuRole::Quit);
  const MenuItemId app_menu =
      b.submenu(product::kProductName, {about, after_about, settings, open_at_login, after_login, services,
                                    after_services, hide, hide_others, show_all, before_quit, quit});
  // 9. Below the about item, although made after the submenu.
  const MenuItemId check_updates = b.command(kCheckUpdates, "Check for Updates\u2026");
  // Positions count from 0: about is at 0 and after_about at 1, so inserting at 1 gives about,
  // check_updates, after_about.
  b.insert(app_menu, 1, check_updates);
  // 10.
  const MenuItemId file_separator = b.standard(MenuRole::Separator);
  const MenuItemId close_window = b.standard(MenuRole::CloseWindow);
  const MenuItemId file = b.submenu("File", {new_chat, search, file_separator, close_window});
  // 11.
  const MenuItemId minimize = b.standard(MenuRole::Minimize);
  const MenuItemId zoom = b.standard(MenuRole::Maximize);
  const MenuItemId window = b.submenu("Window", {minimize, zoom});
  // 12.
  const MenuItemId help = b.submenu("Help", {support, privacy});
  // 13.
  const MenuItemId bar = b.menu_bar({app_menu, file, edit, view, window, help});
  b.install(bar);
  // The one check for all Builder steps. Past it the bar is installed and open_at_login is a real
  // id, which the state registration below depends on.
  if (b.error()) return Unexpected{*b.error()};
  // 14. and 15.
  app.state().manage(std::make_shared<OpenAtLoginItem>(OpenAtLoginItem{open_at_login}));
  // Registered after the state, so the handler can already find OpenAtLoginItem when the first
  // event arrives.
  menus->on_menu_event(handle_menu_event);
  return {};
}

}  // namespace nilo::menu
