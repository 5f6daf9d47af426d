// What the web view's context menu offers. The window is one application
// page, not a browser: history and loading controls (Back, Forward, Stop,
// Reload), items that open a new window (links go through the new-window
// policy instead) and the web inspector are taken out; editing, copying,
// spelling suggestions and saving (Download Linked File, Save Image As…)
// stay. Separators left at either end or next to each other go too.
//
// Threads: pure, any thread.
#pragma once

#include <vector>

namespace nilo::desktop {

// A context-menu entry as far as this rule cares.
enum class ContextMenuEntry {
  Other,  // everything kept: copy, paste, spelling, download items, submenus
  Separator,
  History,          // Back, Forward
  Loading,          // Stop, Reload
  OpensNewWindow,   // Open Link / Image / Frame / Video / Audio in New Window
  Inspector,        // Inspect Element
};

// For each entry, in order, whether it stays in the menu.
std::vector<bool> context_menu_kept(const std::vector<ContextMenuEntry>& entries);

}  // namespace nilo::desktop
