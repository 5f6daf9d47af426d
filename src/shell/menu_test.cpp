/*
 * Exercises menu shortcut parsing, standard titles, the menu model and the menu service, with
 * fakes in place of a real desktop. The model tests build one menu step by step, from loose
 * entries to a submenu to a menu bar, and each step relies on what earlier calls placed or
 * refused. The service tests inject failures by operation name and then compare the model with
 * what the fake recorded as shown.
 */
#include "shell/menu.h"

#include <gtest/gtest.h>

#include "support/fake_shell.h"
#include "support/result_matchers.h"

namespace nilo::shell {
namespace {

using test::IsOk;

using testing::FakeApp;
using testing::FakeMenuService;

// Parts are split at "+", so the plus key has to be spelled Plus. Modifiers and named keys match
// in any case, letters come out lower-cased, and Return becomes Enter. Spaces around a part are
// dropped: "Ctrl + K" gives ctrl and "k", while "Ctrl+ " is left with no key and yields nothing.
// The key comes last, a repeated modifier is refused, and F24 parses where F0 and F25 do not.
TEST(Accelerator, Grammar) {
  struct Case {
    std::string text;
    std::optional<Accelerator> expected;
  } cases[] = {
      {"CmdOrCtrl+Shift+O", Accelerator{.cmd_or_ctrl = true, .shift = true, .key = "o"}},
      {"CmdOrCtrl+K", Accelerator{.cmd_or_ctrl = true, .key = "k"}},
      {"CmdOrCtrl+,", Accelerator{.cmd_or_ctrl = true, .key = ","}},
      {"CmdOrCtrl+R", Accelerator{.cmd_or_ctrl = true, .key = "r"}},
      {"commandorcontrol+alt+F11", Accelerator{.cmd_or_ctrl = true, .alt = true, .key = "F11"}},
      {"Ctrl+Option+Super+Delete", Accelerator{.cmd = true, .ctrl = true, .alt = true, .key = "Delete"}},
      {"Shift+pageup", Accelerator{.shift = true, .key = "PageUp"}},
      {"Control+Return", Accelerator{.ctrl = true, .key = "Enter"}},
      {"Ctrl+Plus", Accelerator{.ctrl = true, .key = "Plus"}},
      {"F24", Accelerator{.key = "F24"}},
      {"Ctrl + K", Accelerator{.ctrl = true, .key = "k"}},
      // unparseable: the item simply has no shortcut
      {"", std::nullopt},
      {"CmdOrCtrl+", std::nullopt},
      {"CmdOrCtrl++", std::nullopt},
      {"Shift+Shift+A", std::nullopt},
      {"Hyper+A", std::nullopt},
      {"CmdOrCtrl+KK", std::nullopt},
      {"CmdOrCtrl+F0", std::nullopt},
      {"CmdOrCtrl+F25", std::nullopt},
      {"K+CmdOrCtrl", std::nullopt},
      {"Ctrl+\xc3\xa9", std::nullopt},
      {"Ctrl+ ", std::nullopt},
  };
  for (const auto& c : cases) {
    // The quotes make the empty text and trailing spaces visible in a failure message.
    EXPECT_EQ(parse_accelerator(c.text), c.expected) << "\"" << c.text << "\"";
  }
}

TEST(StandardTitle, CarriesTheApplicationNameWhereTheRoleDoes) {
  EXPECT_EQ(standard_title(MenuRole::Hide, "Nilo AI"), "Hide Nilo AI");
  EXPECT_EQ(standard_title(MenuRole::Quit, "Nilo AI"), "Quit Nilo AI");
  EXPECT_EQ(standard_title(MenuRole::Maximize, "Nilo AI"), "Zoom");
  EXPECT_EQ(standard_title(MenuRole::FullScreen, "Nilo AI"), "Toggle Full Screen");
  EXPECT_EQ(standard_title(MenuRole::Separator, "Nilo AI"), "");
}

TEST(MenuModel, EntryRules) {
  MenuModel m("Nilo AI");
  auto a = m.add_command("a", "A", "CmdOrCtrl+A");
  // Stops the test on failure, because the next line dereferences the result.
  ASSERT_THAT(a, IsOk());
  EXPECT_EQ(m.find(*a)->accelerator, parse_accelerator("CmdOrCtrl+A"));
  EXPECT_EQ(m.add_command("a", "again", "").error().message, "the menu identifier \"a\" is already in use");
  EXPECT_EQ(m.add_check("a", "again", true, "").error().message, "the menu identifier \"a\" is already in use");
  EXPECT_EQ(m.add_command("", "no id", "").error().message, "a menu item needs an identifier");
  auto bad_shortcut = m.add_command("b", "B", "Nonsense+B");
  ASSERT_THAT(bad_shortcut, IsOk()) << "an unparseable shortcut is not an error";
  EXPECT_FALSE(m.find(*bad_shortcut)->accelerator);

  // About keeps the title passed in, whereas Quit discards it and builds its own from the
  // application name.
  auto about = m.add_standard(MenuRole::About, "About Nilo AI", AboutMetadata{.name = "Nilo AI"});
  auto quit = m.add_standard(MenuRole::Quit, "ignored", std::nullopt);
  EXPECT_EQ(m.find(*about)->title, "About Nilo AI");
  EXPECT_EQ(m.find(*quit)->title, "Quit Nilo AI");

  auto sub = m.add_submenu("File", {*a, *quit});
  ASSERT_THAT(sub, IsOk());
  EXPECT_EQ(m.add_submenu("Again", {*a}).error().message, "a menu entry can sit in one menu only");
  // The about entry is still free here; the clash is within the list itself, which names it twice.
  EXPECT_EQ(m.add_submenu("Twice", {*about, *about}).error().message, "a menu entry can sit in one menu only");
  EXPECT_FALSE(m.find(*about)->placed) << "a failed submenu adopts nothing";
  EXPECT_EQ(m.add_submenu("Ghost", {MenuItemId{999}}).error().message, "no such menu entry");
  EXPECT_EQ(m.add_menu_bar({*about}).error().message, "a menu bar holds submenus only");

  // The submenu holds two entries, so position 3 lies beyond its end.
  EXPECT_EQ(m.insert(*sub, 3, *about).error().message, "position 3 is past the end of the submenu");
  EXPECT_EQ(m.insert(*a, 0, *about).error().message, "entries can be inserted into submenus only");
  // This works only because the refused calls above left the about entry unplaced. Inserting at 1
  // shifts quit from index 1 to 2.
  ASSERT_THAT(m.insert(*sub, 1, *about), IsOk());
  EXPECT_EQ(m.find(*sub)->children, (std::vector<MenuItemId>{*a, *about, *quit}));

  auto bar = m.add_menu_bar({*sub});
  ASSERT_THAT(bar, IsOk());
  EXPECT_EQ(m.add_submenu("Holds a bar", {*bar}).error().message, "a menu bar cannot sit in a menu");
  EXPECT_EQ(m.set_checked(*a, true).error().message, "only a check item has a check mark");
  // Entry b was never put in a menu, so lookup by identifier also covers unplaced entries.
  EXPECT_EQ(m.find_by_identifier("b")->title, "B");
  EXPECT_EQ(m.find_by_identifier("nothing"), nullptr);
}

TEST(MenuService, AFailedOperationMakesNothingAndInstallsNothing) {
  FakeMenuService s;
  // Each string names an operation to fail, and the resulting error is that string followed by
  // "failed".
  s.fail_on = {"command New Chat", "install"};
  EXPECT_EQ(s.create_command_item("new-chat", "New Chat", "").error().message, "command New Chat failed");
  EXPECT_FALSE(s.model().find_by_identifier("new-chat"));
  auto item = s.create_check_item("x", "X", false, "");
  auto sub = s.create_submenu("Menu", {*item});
  auto bar = s.create_menu_bar({*sub});
  ASSERT_THAT(bar, IsOk());
  EXPECT_EQ(s.install(*bar).error().message, "install failed");
  EXPECT_EQ(s.presented, 0);
  EXPECT_FALSE(s.installed());
  // With the injected failures gone, the service's own check refuses the submenu, and the bar that
  // failed before installs without being rebuilt.
  s.fail_on.clear();
  EXPECT_EQ(s.install(*sub).error().message, MenuService::kNotAMenuBar);
  ASSERT_THAT(s.install(*bar), IsOk());
  EXPECT_EQ(s.installed(), *bar);
}

TEST(MenuService, ChosenItemsReachTheHandlerAndMarksAreShown) {
  FakeApp app;
  auto& s = app.menu_service;
  auto item = s.create_check_item("open-at-login", "Open at Login", false, "");
  std::vector<std::string> chosen;
  // A choice made with no handler set is dropped, not queued: the list checked below holds only
  // the later one.
  s.choose(app, "before-any-handler");
  s.on_menu_event([&](App&, const std::string& id) { chosen.push_back(id); });
  s.choose(app, "open-at-login");
  EXPECT_EQ(chosen, std::vector<std::string>{"open-at-login"});
  ASSERT_THAT(s.set_checked(*item, true), IsOk());
  EXPECT_TRUE(s.model().find(*item)->checked);
  // Exactly one mark is recorded, so neither creating the item nor choosing it sent one; only
  // set_checked did.
  EXPECT_EQ(s.marks_shown, (std::vector<std::pair<MenuItemId, bool>>{{*item, true}}));
}

}  // namespace
}  // namespace nilo::shell
