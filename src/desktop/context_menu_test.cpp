/*
 * Runs whole menus through context_menu_kept and compares the complete result, so both the removed
 * items and the separators around them are checked.
 */
#include "desktop/context_menu.h"

#include <gtest/gtest.h>

namespace nilo::desktop {
namespace {

using E = ContextMenuEntry;

// The separator rows cover each place where one must go: at the start, at the end, after nothing
// but removed items, and next to another once the item between them is removed.
TEST(ContextMenu, KeepsWhatMakesSenseInTheWindow) {
  struct Case {
    const char* name;
    std::vector<E> entries;
    // One flag per entry, in the same order; a result of another length fails as well.
    std::vector<bool> kept;
  } cases[] = {
      {"page: only history and loading", {E::History, E::History, E::Loading}, {false, false, false}},
      {"page with inspector", {E::History, E::History, E::Loading, E::Separator, E::Inspector},
       {false, false, false, false, false}},
      {"link", {E::Other, E::OpensNewWindow, E::Other, E::Other, E::Separator, E::Inspector},
       {true, false, true, true, false, false}},
      {"editable with spelling",
       {E::Other, E::Other, E::Separator, E::Other, E::Other, E::Other, E::Separator, E::Other},
       {true, true, true, true, true, true, true, true}},
      {"leading separator", {E::Separator, E::Other}, {false, true}},
      {"separator after removed items", {E::History, E::Separator, E::Other}, {false, false, true}},
      {"two separators meet", {E::Other, E::Separator, E::Inspector, E::Separator, E::Other},
       {true, true, false, false, true}},
      {"trailing separator", {E::Other, E::Separator}, {true, false}},
      {"empty", {}, {}},
  };
  for (const auto& c : cases) EXPECT_EQ(context_menu_kept(c.entries), c.kept) << c.name;
}

}  // namespace
}  // namespace nilo::desktop
