/*
 * Turns the menu model's entries into GMenu items backed by actions on the GtkApplication.
 * attach() comes first: it stores the application and registers the command and role actions,
 * while each present() drops the check actions and shortcuts of the previous bar and makes new
 * ones along with the new menu. A chosen item comes back through a static signal handler, which
 * either delivers the entry's identifier to the app or runs the standard role. A table from model
 * handles to check action names lets a mark change without rebuilding the menu.
 */
#include "gtk/gtk_menu.h"

#include <webkit2/webkit2.h>

#include "gtk/app_icon.h"

#include <array>
#include <utility>

namespace nilo::gtk {
namespace {

constexpr int kAboutLogoSize = 128;
constexpr char kCommandAction[] = "menu-command";
constexpr char kCheckActionPrefix[] = "menu-check-";

// One row per standard role. A null action means the role does nothing here: add_actions()
// registers nothing for it and shown() keeps it out of submenus, so build_item() can use the
// action name of a submenu's role without a check.
struct RoleInfo {
  shell::MenuRole role;
  const char* action;
  const char* shown_accel;  // shown beside the title only; the key goes to the page first
  const char* accel;        // an application accelerator
  // When set, run_role() sends the role to the focused text entry or web view instead of treating
  // it as a window operation.
  const char* editing_command;
};

constexpr std::array<RoleInfo, 16> kRoles = {{
    {shell::MenuRole::About, "menu-about", nullptr, nullptr, nullptr},
    {shell::MenuRole::Services, nullptr, nullptr, nullptr, nullptr},
    {shell::MenuRole::Hide, "menu-hide", nullptr, nullptr, nullptr},
    {shell::MenuRole::HideOthers, nullptr, nullptr, nullptr, nullptr},
    {shell::MenuRole::ShowAll, nullptr, nullptr, nullptr, nullptr},
    {shell::MenuRole::Quit, "menu-quit", nullptr, "<Primary>q", nullptr},
    {shell::MenuRole::Undo, "menu-undo", "<Primary>z", nullptr, WEBKIT_EDITING_COMMAND_UNDO},
    {shell::MenuRole::Redo, "menu-redo", "<Primary><Shift>z", nullptr, WEBKIT_EDITING_COMMAND_REDO},
    {shell::MenuRole::Cut, "menu-cut", "<Primary>x", nullptr, WEBKIT_EDITING_COMMAND_CUT},
    {shell::MenuRole::Copy, "menu-copy", "<Primary>c", nullptr, WEBKIT_EDITING_COMMAND_COPY},
    {shell::MenuRole::Paste, "menu-paste", "<Primary>v", nullptr, WEBKIT_EDITING_COMMAND_PASTE},
    {shell::MenuRole::SelectAll, "menu-select-all", "<Primary>a", nullptr, WEBKIT_EDITING_COMMAND_SELECT_ALL},
    {shell::MenuRole::FullScreen, "menu-full-screen", nullptr, "F11", nullptr},
    {shell::MenuRole::Minimize, "menu-minimize", nullptr, nullptr, nullptr},
    {shell::MenuRole::Maximize, "menu-zoom", nullptr, nullptr, nullptr},
    {shell::MenuRole::CloseWindow, "menu-close-window", nullptr, "<Primary>w", nullptr},
}};

const RoleInfo* role_info(shell::MenuRole role) {
  for (const auto& r : kRoles) {
    if (r.role == role) return &r;
  }
  return nullptr;
}

// Roles without meaning on Linux are left out of the shown menu.
bool shown(const shell::MenuEntry& e) {
  // Separators have no row in kRoles, so they must pass before the lookup; build_submenu() needs
  // to see them to end a section.
  if (e.kind != shell::MenuEntryKind::Standard || e.role == shell::MenuRole::Separator) return true;
  const RoleInfo* info = role_info(e.role);
  return info && info->action;
}

// Menu labels read "_" as a mnemonic mark; titles are plain text.
std::string label(std::string_view title) {
  std::string out;
  for (char c : title) {
    // GTK shows a doubled underscore as one: "my_file" becomes "my__file" here, and
    // mnemonic_label() makes it "_my__file", with M as the access key.
    if (c == '_') out += '_';
    out += c;
  }
  return out;
}

// A menu's title with its first letter as the access key (Alt+F opens
// File), the text shown unchanged.
std::string mnemonic_label(std::string_view title) { return title.empty() ? std::string() : "_" + label(title); }

// Builds the name that accelerators are bound to, target included: "menu-command" with the string
// target "open" gives "app.menu-command::open".
std::string detailed(const char* action, GVariant* target) {
  GPtr<gchar> name(g_action_print_detailed_name(action, target));
  return std::string("app.") + name.get();
}

// Depth-first search that stops at the first web view in child order; null when the widget holds
// none.
WebKitWebView* find_web_view(GtkWidget* widget) {
  if (WEBKIT_IS_WEB_VIEW(widget)) return WEBKIT_WEB_VIEW(widget);
  if (!GTK_IS_CONTAINER(widget)) return nullptr;
  WebKitWebView* found = nullptr;
  GPtr<GList> children(gtk_container_get_children(GTK_CONTAINER(widget)));
  for (GList* l = children.get(); l && !found; l = l->next) found = find_web_view(GTK_WIDGET(l->data));
  return found;
}

// A focused text entry takes the command itself. Otherwise it goes to the focused web view, or to
// the first one in the window when the focus is elsewhere or unset.
void run_editing_command(GtkWindow* window, shell::MenuRole role, const char* command) {
  GtkWidget* focus = gtk_window_get_focus(window);
  if (focus && GTK_IS_EDITABLE(focus)) {
    GtkEditable* e = GTK_EDITABLE(focus);
    switch (role) {
      case shell::MenuRole::Cut: gtk_editable_cut_clipboard(e); return;
      case shell::MenuRole::Copy: gtk_editable_copy_clipboard(e); return;
      case shell::MenuRole::Paste: gtk_editable_paste_clipboard(e); return;
      // An end position of -1 selects up to the end of the text.
      case shell::MenuRole::SelectAll: gtk_editable_select_region(e, 0, -1); return;
      default: return;  // a plain text entry keeps no undo history
    }
  }
  WebKitWebView* view = focus && WEBKIT_IS_WEB_VIEW(focus) ? WEBKIT_WEB_VIEW(focus) : find_web_view(GTK_WIDGET(window));
  if (view) webkit_web_view_execute_editing_command(view, command);
}

bool has_state(GtkWindow* window, GdkWindowState state) {
  // A window that is not realized has no GdkWindow yet and counts as not having the state.
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window));
  return gdk && (gdk_window_get_state(gdk) & state) != 0;
}

}  // namespace

// Builds the modifiers, then the key name, and lets GTK's own parser judge the result. For
// example, cmd_or_ctrl with the key "," gives "<Primary>comma".
std::optional<std::string> gtk_accelerator(const shell::Accelerator& a) {
  std::string out;
  if (a.cmd_or_ctrl) out += "<Primary>";
  if (a.ctrl) out += "<Control>";
  if (a.cmd) out += "<Super>";
  if (a.alt) out += "<Alt>";
  if (a.shift) out += "<Shift>";
  static const std::pair<std::string_view, const char*> kNames[] = {
      {"Enter", "Return"}, {"Escape", "Escape"}, {"Space", "space"},       {"Tab", "Tab"},
      {"Backspace", "BackSpace"}, {"Delete", "Delete"}, {"Insert", "Insert"}, {"Home", "Home"},
      {"End", "End"},       {"PageUp", "Page_Up"}, {"PageDown", "Page_Down"}, {"Up", "Up"},
      {"Down", "Down"},     {"Left", "Left"},     {"Right", "Right"},       {"Plus", "plus"},
  };
  const char* key = nullptr;
  if (a.key.size() == 1) {
    // The cast keeps a byte above 127 from turning negative before it is widened to a code point.
    key = gdk_keyval_name(gdk_unicode_to_keyval(static_cast<unsigned char>(a.key[0])));
  } else if (a.key.size() > 1 && a.key[0] == 'F') {
    // Any longer key starting with F is taken as a function key, such as "F5"; the parse below
    // turns down names GTK does not know.
    key = a.key.c_str();
  } else {
    for (const auto& [name, gdk_name] : kNames) {
      if (a.key == name) key = gdk_name;
    }
  }
  if (!key) return std::nullopt;
  out += key;
  guint keyval = 0;
  GdkModifierType mods{};
  gtk_accelerator_parse(out.c_str(), &keyval, &mods);
  // A zero key value is how the parser reports failure. Callers then leave the item without a
  // shortcut but still show it.
  if (keyval == 0) return std::nullopt;
  return out;
}

// The base class is initialised before the members, so it reads app_name before the move empties
// it.
GtkMenuService::GtkMenuService(shell::App& app, std::string app_name)
    : MenuService(app_name), app_(app), app_name_(std::move(app_name)) {}

GtkMenuService::~GtkMenuService() {
  if (!about_dialog_) return;
  GtkWidget* dialog = std::exchange(about_dialog_, nullptr);
  // The weak pointer refers to a member of this object, so it is taken off before that member goes
  // away.
  g_object_remove_weak_pointer(G_OBJECT(dialog), reinterpret_cast<gpointer*>(&about_dialog_));
  gtk_widget_destroy(dialog);
}

void GtkMenuService::attach(GtkApplication* application) {
  application_ = application;
  main_thread_ = std::this_thread::get_id();
  add_actions();
}

Status GtkMenuService::admit(std::string_view, std::string_view) {
  // This test comes first because main_thread_ is set only by attach(); before that, every caller
  // would look like the wrong thread. Passing it also means application_ is set, which the present
  // functions use unchecked.
  if (!application_) return fail(std::string(kMenuNotRunning));
  if (std::this_thread::get_id() != main_thread_) return fail(std::string(kNotMainThread));
  return {};
}

void GtkMenuService::add_actions() {
  GActionMap* map = G_ACTION_MAP(application_);
  GPtr<GSimpleAction> command(g_simple_action_new(kCommandAction, G_VARIANT_TYPE_STRING));
  g_signal_connect(command.get(), "activate", G_CALLBACK(on_command), this);
  g_action_map_add_action(map, G_ACTION(command.get()));
  for (const auto& r : kRoles) {
    if (!r.action) continue;
    // The signal handler gets a raw pointer to this record. Each record is allocated on its own,
    // so its address holds while role_actions_ grows, and the vector keeps it alive as long as the
    // service.
    auto data = std::make_unique<RoleAction>(RoleAction{this, r.role});
    GPtr<GSimpleAction> action(g_simple_action_new(r.action, nullptr));
    g_signal_connect(action.get(), "activate", G_CALLBACK(on_role), data.get());
    g_action_map_add_action(map, G_ACTION(action.get()));
    role_actions_.push_back(std::move(data));
    if (r.accel) {
      const char* accels[] = {r.accel, nullptr};
      gtk_application_set_accels_for_action(application_, (std::string("app.") + r.action).c_str(), accels);
    }
  }
}

// Undoes what build_item() registered for the previous bar. Role actions and their accelerators
// are not recorded in these two containers, so they survive a change of menu.
void GtkMenuService::forget_installed() {
  for (const auto& [item, action] : check_actions_) {
    g_action_map_remove_action(G_ACTION_MAP(application_), action.c_str());
  }
  check_actions_.clear();
  const char* none[] = {nullptr};
  // An empty, null-terminated list clears the action's accelerators; without this a removed item's
  // shortcut would stay bound.
  for (const auto& name : accelerated_) gtk_application_set_accels_for_action(application_, name.c_str(), none);
  accelerated_.clear();
}

GPtr<GMenuItem> GtkMenuService::build_item(const shell::MenuEntry& e) {
  switch (e.kind) {
    case shell::MenuEntryKind::Command: {
      GPtr<GMenuItem> item(g_menu_item_new(label(e.title).c_str(), nullptr));
      GPtr<GVariant> target(g_variant_new_string(e.id.c_str()));
      g_menu_item_set_action_and_target_value(item.get(), (std::string("app.") + kCommandAction).c_str(),
                                              target.get());
      if (e.accelerator) {
        if (auto accel = gtk_accelerator(*e.accelerator)) {
          // All command items share one action, so the shortcut must be bound to the name with its
          // target; the target is what tells the items apart.
          std::string name = detailed(kCommandAction, target.get());
          const char* accels[] = {accel->c_str(), nullptr};
          gtk_application_set_accels_for_action(application_, name.c_str(), accels);
          accelerated_.push_back(std::move(name));
        }
      }
      return item;
    }
    case shell::MenuEntryKind::Check: {
      auto handle = model().handle_of(e.id);
      // The action name comes from the model handle, not the identifier: a handle value of 7 gives
      // "menu-check-7". present_checked() finds it again through check_actions_.
      std::string action = kCheckActionPrefix + std::to_string(handle ? handle->value : 0);
      GPtr<GSimpleAction> check(
          g_simple_action_new_stateful(action.c_str(), nullptr, g_variant_new_boolean(e.checked)));
      // The id is looked up again at activation: the entry may outlive no one.
      g_object_set_data_full(G_OBJECT(check.get()), "nilo-menu-id", g_strdup(e.id.c_str()), g_free);
      // A connected activate handler also replaces GSimpleAction's default of toggling a boolean
      // state, so the mark stays as it is until present_checked() sets it.
      g_signal_connect(check.get(), "activate", G_CALLBACK(on_check), this);
      g_action_map_add_action(G_ACTION_MAP(application_), G_ACTION(check.get()));
      if (handle) check_actions_[*handle] = action;
      std::string full = "app." + action;
      if (e.accelerator) {
        if (auto accel = gtk_accelerator(*e.accelerator)) {
          const char* accels[] = {accel->c_str(), nullptr};
          gtk_application_set_accels_for_action(application_, full.c_str(), accels);
          accelerated_.push_back(full);
        }
      }
      return GPtr<GMenuItem>(g_menu_item_new(label(e.title).c_str(), full.c_str()));
    }
    case shell::MenuEntryKind::Standard: {
      const RoleInfo* info = role_info(e.role);
      GPtr<GMenuItem> item(g_menu_item_new(label(e.title).c_str(), (std::string("app.") + info->action).c_str()));
      if (info->shown_accel) g_menu_item_set_attribute(item.get(), "accel", "s", info->shown_accel);
      return item;
    }
    case shell::MenuEntryKind::Submenu: {
      GPtr<GMenu> sub = build_submenu(e);
      return GPtr<GMenuItem>(g_menu_item_new_submenu(mnemonic_label(e.title).c_str(), G_MENU_MODEL(sub.get())));
    }
    case shell::MenuEntryKind::MenuBar: return {};
  }
  return {};
}

// Separators become section boundaries; a section left empty shows nothing,
// so separators around left-out roles collapse into one.
GPtr<GMenu> GtkMenuService::build_submenu(const shell::MenuEntry& submenu) {
  GPtr<GMenu> menu(g_menu_new());
  GPtr<GMenu> section(g_menu_new());
  auto close_section = [&] {
    // With New, separator, Services, separator, Quit, the left-out Services leaves an empty
    // section at the second separator. It is not appended, so the menu gets two sections with one
    // line between them.
    if (g_menu_model_get_n_items(G_MENU_MODEL(section.get())) > 0) {
      g_menu_append_section(menu.get(), nullptr, G_MENU_MODEL(section.get()));
    }
    section = GPtr<GMenu>(g_menu_new());
  };
  for (auto child : submenu.children) {
    const shell::MenuEntry* e = model().find(child);
    if (!e || !shown(*e)) continue;
    if (e->kind == shell::MenuEntryKind::Standard && e->role == shell::MenuRole::Separator) {
      close_section();
      continue;
    }
    // The About action carries no target, so the entry's details are kept here for run_role() to
    // use when the item is chosen.
    if (e->kind == shell::MenuEntryKind::Standard && e->role == shell::MenuRole::About && e->about) about_ = e->about;
    GPtr<GMenuItem> item = build_item(*e);
    if (item) g_menu_append_item(section.get(), item.get());
  }
  // The last section has no separator after it and would be lost without this call.
  close_section();
  return menu;
}

Status GtkMenuService::present(shell::MenuItemId menu_bar) {
  // Must run before any item is built: build_item() fills the same containers, and clearing them
  // later would remove the new bar's check actions and shortcuts.
  forget_installed();
  const shell::MenuEntry* bar = model().find(menu_bar);
  GPtr<GMenu> menus(g_menu_new());
  for (auto child : bar->children) {
    GPtr<GMenuItem> item = build_item(*model().find(child));
    if (item) g_menu_append_item(menus.get(), item.get());
  }
  gtk_application_set_menubar(application_, G_MENU_MODEL(menus.get()));
  return {};
}

Status GtkMenuService::present_checked(shell::MenuItemId item, bool checked) {
  auto it = check_actions_.find(item);
  if (it == check_actions_.end()) return {};  // not installed: the model keeps the mark
  GAction* action = g_action_map_lookup_action(G_ACTION_MAP(application_), it->second.c_str());
  // Setting the state directly does not activate the action, so changing a mark from code delivers
  // no identifier.
  if (action) g_simple_action_set_state(G_SIMPLE_ACTION(action), g_variant_new_boolean(checked));
  return {};
}

void GtkMenuService::on_command(GSimpleAction*, GVariant* target, gpointer data) {
  auto* self = static_cast<GtkMenuService*>(data);
  if (!target) return;
  // The target is the identifier that build_item() stored in the menu item.
  self->deliver(self->app_, g_variant_get_string(target, nullptr));
}

void GtkMenuService::on_check(GSimpleAction* action, GVariant*, gpointer data) {
  auto* self = static_cast<GtkMenuService*>(data);
  const char* id = static_cast<const char*>(g_object_get_data(G_OBJECT(action), "nilo-menu-id"));
  if (id) self->deliver(self->app_, id);
}

void GtkMenuService::on_role(GSimpleAction*, GVariant*, gpointer data) {
  auto* role = static_cast<RoleAction*>(data);
  role->service->run_role(role->role);
}

// Quit, About and Hide come first because they work without an active window; the remaining roles
// do nothing when there is none.
void GtkMenuService::run_role(shell::MenuRole role) {
  if (role == shell::MenuRole::Quit) {
    app_.exit(0);  // the ordinary end: services still save what they keep
    return;
  }
  if (role == shell::MenuRole::About) {
    show_about(about_.value_or(shell::AboutMetadata{}));
    return;
  }
  if (role == shell::MenuRole::Hide) {
    for (GList* l = gtk_application_get_windows(application_); l; l = l->next) gtk_window_iconify(GTK_WINDOW(l->data));
    return;
  }
  GtkWindow* window = gtk_application_get_active_window(application_);
  if (!window) return;
  const RoleInfo* info = role_info(role);
  if (info && info->editing_command) {
    run_editing_command(window, role, info->editing_command);
    return;
  }
  switch (role) {
    case shell::MenuRole::FullScreen:
      if (has_state(window, GDK_WINDOW_STATE_FULLSCREEN)) {
        gtk_window_unfullscreen(window);
      } else {
        gtk_window_fullscreen(window);
      }
      return;
    case shell::MenuRole::Minimize: gtk_window_iconify(window); return;
    case shell::MenuRole::Maximize:
      if (gtk_window_is_maximized(window)) {
        gtk_window_unmaximize(window);
      } else {
        gtk_window_maximize(window);
      }
      return;
    // Asks for the close as the title bar's button would, so the window's delete-event handlers
    // still get their say.
    case shell::MenuRole::CloseWindow: gtk_window_close(window); return;
    default: return;
  }
}

void GtkMenuService::show_about(const shell::AboutMetadata& about) {
  // One panel at a time: choosing About again raises the open one and leaves its contents
  // unchanged.
  if (about_dialog_) {
    gtk_window_present(GTK_WINDOW(about_dialog_));
    return;
  }
  GtkAboutDialog* d = GTK_ABOUT_DIALOG(gtk_about_dialog_new());
  gtk_about_dialog_set_program_name(d, about.name.value_or(app_name_).c_str());
  // The panel shows the application's icon (no icon of its own is given).
  if (GPtr<GdkPixbuf> logo = app_icon(kAboutLogoSize)) gtk_about_dialog_set_logo(d, logo.get());
  if (about.version) gtk_about_dialog_set_version(d, about.version->c_str());
  if (about.comments) gtk_about_dialog_set_comments(d, about.comments->c_str());
  if (about.copyright) gtk_about_dialog_set_copyright(d, about.copyright->c_str());
  if (about.license) gtk_about_dialog_set_license(d, about.license->c_str());
  if (about.website) gtk_about_dialog_set_website(d, about.website->c_str());
  if (about.website_label) gtk_about_dialog_set_website_label(d, about.website_label->c_str());
  if (about.authors && !about.authors->empty()) {
    std::vector<const char*> authors;
    for (const auto& a : *about.authors) authors.push_back(a.c_str());
    // GTK expects a null-terminated array and copies the strings, so this local vector may end
    // with the block.
    authors.push_back(nullptr);
    gtk_about_dialog_set_authors(d, authors.data());
  }
  if (about.credits) {
    const char* credits[] = {about.credits->c_str(), nullptr};
    gtk_about_dialog_add_credit_section(d, "Credits", credits);
  }
  if (GtkWindow* parent = gtk_application_get_active_window(application_)) {
    gtk_window_set_transient_for(GTK_WINDOW(d), parent);
  }
  about_dialog_ = GTK_WIDGET(d);
  // Resets about_dialog_ to null when the dialog is destroyed, by its response handler or
  // otherwise, so the next About builds a new panel.
  g_object_add_weak_pointer(G_OBJECT(about_dialog_), reinterpret_cast<gpointer*>(&about_dialog_));
  g_signal_connect(d, "response", G_CALLBACK(on_about_response), nullptr);
  gtk_window_present(GTK_WINDOW(d));
}

void GtkMenuService::on_about_response(GtkDialog* dialog, gint, gpointer) {
  gtk_widget_destroy(GTK_WIDGET(dialog));
}

}  // namespace nilo::gtk
