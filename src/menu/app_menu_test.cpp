/*
 * Installs the menu into a fake application and examines what the fake menu service recorded: the
 * finished layout, the About data, the order of the requests and the starting check mark. describe
 * and installed_layout turn the entry model into text, so a layout mismatch can be read directly
 * in the test output. The failure cases make named operations fail and check that the earliest one
 * is reported and that nothing is left behind.
 */
#include "menu/app_menu.h"

#include <gtest/gtest.h>

#include "support/fake_shell.h"
#include "support/result_matchers.h"

namespace nilo::menu {
namespace {

using test::IsOk;
using test::FailsWith;

using shell::MenuEntry;
using shell::MenuEntryKind;
using shell::testing::FakeApp;
using shell::testing::FakeLoginItems;

// One line per entry: "<kind> <identifier>|<title>|<shortcut as parsed>".
std::string describe(const shell::MenuModel& m, const MenuEntry& e) {
  // Modifiers are written in a fixed order whatever the order in the source text, and the key as
  // the parsed form holds it. That is why "CmdOrCtrl+Shift+O" in the menu code is expected back as
  // "CmdOrCtrl+Shift+o".
  auto shortcut = [](const std::optional<shell::Accelerator>& a) {
    if (!a) return std::string();
    std::string s = a->cmd_or_ctrl ? "CmdOrCtrl+" : "";
    if (a->shift) s += "Shift+";
    if (a->alt) s += "Alt+";
    if (a->ctrl) s += "Ctrl+";
    return s + a->key;
  };
  switch (e.kind) {
    // The bar before the shortcut is written even when there is none, so a command without a
    // shortcut ends in "|" and the login item reads "||off".
    case MenuEntryKind::Command: return "command " + e.id + "|" + e.title + "|" + shortcut(e.accelerator);
    case MenuEntryKind::Check:
      return "check " + e.id + "|" + e.title + "|" + shortcut(e.accelerator) + (e.checked ? "|on" : "|off");
    case MenuEntryKind::Standard:
      // An empty title is left out together with its bar, which leaves a separator as plain
      // "standard separator".
      return "standard " + std::string(shell::role_name(e.role)) + (e.title.empty() ? "" : "|" + e.title);
    case MenuEntryKind::Submenu: {
      std::string s = "submenu " + e.title + ":";
      // Recurses into the children, one line each. The lookup result is dereferenced unchecked, so
      // every child id must exist in the model. The indent is fixed at two spaces and does not
      // grow with depth.
      for (auto child : e.children) s += "\n  " + describe(m, *m.find(child));
      return s;
    }
    case MenuEntryKind::MenuBar: return "menu bar";
  }
  return "";
}

std::vector<std::string> installed_layout(FakeApp& app) {
  std::vector<std::string> out;
  const auto* bar = app.menu_service.installed_bar();
  // With nothing installed the result is empty, so a comparison fails normally instead of using a
  // null bar.
  if (!bar) return out;
  for (auto sub : bar->children) out.push_back(describe(app.menu_service.model(), *app.menu_service.model().find(sub)));
  return out;
}

TEST(AppMenu, FullLayout) {
  FakeApp app;
  ASSERT_THAT(install_app_menu(app), IsOk());
  EXPECT_EQ(app.menu_service.presented, 1);
  // Adjacent literals join into one string, so each submenu is one element and a comma belongs
  // only after its last line. Titles such as "Hide Nilo AI" are not passed in by install_app_menu;
  // they come from the other side of the service call.
  const std::vector<std::string> expected = {
      "submenu Nilo AI:"
      "\n  standard about|About Nilo AI"
      "\n  command check-updates|Check for Updates\u2026|"
      "\n  standard separator"
      "\n  command settings|Settings\u2026|CmdOrCtrl+,"
      "\n  check open-at-login|Open at Login||off"
      "\n  standard separator"
      "\n  standard services|Services"
      "\n  standard separator"
      "\n  standard hide|Hide Nilo AI"
      "\n  standard hide others|Hide Others"
      "\n  standard show all|Show All"
      "\n  standard separator"
      "\n  standard quit|Quit Nilo AI",
      "submenu File:"
      "\n  command new-chat|New Chat|CmdOrCtrl+Shift+o"
      "\n  command search|Search Chats|CmdOrCtrl+k"
      "\n  standard separator"
      "\n  standard close window|Close Window",
      "submenu Edit:"
      "\n  standard undo|Undo"
      "\n  standard redo|Redo"
      "\n  standard separator"
      "\n  standard cut|Cut"
      "\n  standard copy|Copy"
      "\n  standard paste|Paste"
      "\n  standard select all|Select All",
      "submenu View:"
      "\n  command reload|Reload|CmdOrCtrl+r"
      "\n  standard separator"
      "\n  standard full screen|Toggle Full Screen",
      "submenu Window:"
      "\n  standard minimize|Minimize"
      "\n  standard maximize|Zoom",
      "submenu Help:"
      "\n  command support|Nilo AI Support|"
      "\n  command privacy|Privacy Policy|",
  };
  EXPECT_EQ(installed_layout(app), expected);
  // The ellipsis is one character, not three full stops.
  EXPECT_EQ(app.menu_service.model().find_by_identifier("settings")->title, "Settings\xe2\x80\xa6");
}

TEST(AppMenu, AboutPanelData) {
  FakeApp app;
  ASSERT_THAT(install_app_menu(app), IsOk());
  const auto* bar = app.menu_service.installed_bar();
  // The bar's first submenu is the application's own and its first entry is the about item, so
  // this walk depends on the order that FullLayout checks.
  const auto* app_menu = app.menu_service.model().find(bar->children.front());
  const auto* about = app.menu_service.model().find(app_menu->children.front());
  ASSERT_TRUE(about->about);
  // The expected values are spelt out instead of taken from the product and build constants, so a
  // new version or host has to be entered here as well.
  shell::AboutMetadata expected;
  expected.name = "Nilo AI";
  expected.version = "0.2.0";
  expected.comments = "The only assistant you'll ever need.";
  expected.copyright = "\xc2\xa9 2026 Vozoza";
  expected.website = "https://vozoza.com/about";
  expected.website_label = "vozoza.com";
  expected.credits = "The only assistant you'll ever need.";
  EXPECT_EQ(*about->about, expected);
}

TEST(AppMenu, BuildsInItsFixedOrder) {
  FakeApp app;
  ASSERT_THAT(install_app_menu(app), IsOk());
  // Creation order differs from display order: File is shown second but made after the application
  // submenu. The two separators in a row are after_about and after_login, made together and placed
  // apart. The same operation names select the failing steps in the failure test below.
  const std::vector<std::string> expected = {
      "command New Chat", "command Search Chats", "command Settings\u2026",
      "standard undo", "standard redo", "standard separator", "standard cut", "standard copy", "standard paste",
      "standard select all", "submenu Edit",
      "command Reload", "standard separator", "standard full screen", "submenu View",
      "command Nilo AI Support", "command Privacy Policy",
      "check Open at Login",
      "standard about",
      "standard separator", "standard separator", "standard services", "standard separator", "standard hide",
      "standard hide others", "standard show all", "standard separator", "standard quit", "submenu Nilo AI",
      "command Check for Updates\u2026", "insert Check for Updates\u2026",
      "standard separator", "standard close window", "submenu File",
      "standard minimize", "standard maximize", "submenu Window",
      "submenu Help",
      "menu bar", "install",
  };
  EXPECT_EQ(app.menu_service.operations, expected);
}

TEST(AppMenu, OpenAtLoginMarkStartsFromTheLoginItemService) {
  // In the "query fails" case the fake is registered, so the mark can be off only because of the
  // failed query.
  struct Case {
    const char* name;
    bool has_service, registered, query_fails;
    bool mark;
  } cases[] = {
      {"registered", true, true, false, true},
      {"not registered", true, false, false, false},
      {"query fails", true, true, true, false},
      {"no login-item service", false, false, false, false},
  };
  for (const auto& c : cases) {
    FakeApp app;
    if (c.has_service) {
      auto* login = app.add_service(std::make_unique<FakeLoginItems>());
      login->registered = c.registered;
      login->fail_query = c.query_fails;
    }
    ASSERT_THAT(install_app_menu(app), IsOk()) << c.name;
    auto item = app.state().get<OpenAtLoginItem>();
    ASSERT_TRUE(item) << c.name;
    const auto* entry = app.menu_service.model().find(item->item);
    ASSERT_TRUE(entry) << c.name;
    EXPECT_EQ(entry->id, "open-at-login") << c.name;
    EXPECT_EQ(entry->checked, c.mark) << c.name;
  }
}

TEST(AppMenu, FirstFailingStepIsReportedAndNothingIsInstalledOrRegistered) {
  // Where two operations fail, the second comes later in the building order. Seeing only the first
  // one's error shows that the later step neither ran nor replaced it.
  struct Case {
    std::set<std::string> failing;
    std::string error;
  } cases[] = {
      {{"command New Chat"}, "command New Chat failed"},
      {{"command Settings\u2026", "submenu Edit"}, "command Settings\u2026 failed"},
      {{"standard select all"}, "standard select all failed"},
      {{"submenu View", "command Nilo AI Support"}, "submenu View failed"},
      {{"check Open at Login", "standard about"}, "check Open at Login failed"},
      {{"standard about", "command Check for Updates\u2026"}, "standard about failed"},
      {{"standard services"}, "standard services failed"},
      {{"submenu Nilo AI", "command Check for Updates\u2026"}, "submenu Nilo AI failed"},
      {{"insert Check for Updates\u2026", "submenu File"}, "insert Check for Updates\u2026 failed"},
      {{"standard close window"}, "standard close window failed"},
      {{"submenu Window", "submenu Help"}, "submenu Window failed"},
      {{"menu bar"}, "menu bar failed"},
      {{"install"}, "install failed"},
  };
  for (const auto& c : cases) {
    FakeApp app;
    // The window is needed for the last check of the loop: without it a registered handler would
    // do nothing either, and the test could not tell the difference.
    auto* w = app.create_window({.label = "main"}).value();
    app.menu_service.fail_on = c.failing;
    auto st = install_app_menu(app);
    ASSERT_THAT(st, FailsWith(c.error)) << c.error;
    // Error texts are the operation name plus " failed", which is 7 characters. "menu bar failed"
    // has 15, so the first 8 give "menu bar". The failing operation itself is recorded, hence it
    // is the last one.
    EXPECT_EQ(app.menu_service.operations.back(), c.error.substr(0, c.error.size() - 7))
        << "nothing is asked after the failing step";
    EXPECT_EQ(app.menu_service.presented, 0) << c.error;
    EXPECT_FALSE(app.menu_service.installed()) << c.error;
    EXPECT_FALSE(app.state().get<OpenAtLoginItem>()) << c.error;
    app.menu_service.choose(app, "new-chat");
    EXPECT_TRUE(static_cast<shell::testing::FakeWindow*>(w)->scripts.empty()) << "no handler is registered";
  }
}

TEST(AppMenu, WithoutAMenuServiceTheStartFails) {
  FakeApp app;
  app.has_menu = false;
  // The error is the constant itself, as the null check comes before any request to a service.
  auto st = install_app_menu(app);
  ASSERT_THAT(st, FailsWith(kNoMenuService));
}

}  // namespace
}  // namespace nilo::menu
