/*
 * Decides in one pass which entries stay, holding back each separator until a kept item follows
 * it.
 */
#include "desktop/context_menu.h"

namespace nilo::desktop {

std::vector<bool> context_menu_kept(const std::vector<ContextMenuEntry>& entries) {
  std::vector<bool> kept(entries.size(), false);
  // Separators are placed only between two kept items.
  std::ptrdiff_t pending_separator = -1;
  bool any_item = false;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    switch (entries[i]) {
      case ContextMenuEntry::History:
      case ContextMenuEntry::Loading:
      case ContextMenuEntry::OpensNewWindow:
      case ContextMenuEntry::Inspector:
        break;
      case ContextMenuEntry::Separator:
        // Only the first separator since the last kept item is remembered: for Other, Separator,
        // Inspector, Separator, Other index 1 is kept and 3 dropped. One still pending at the end
        // stays false.
        if (any_item && pending_separator < 0) pending_separator = static_cast<std::ptrdiff_t>(i);
        break;
      case ContextMenuEntry::Other:
        if (pending_separator >= 0) kept[static_cast<std::size_t>(pending_separator)] = true;
        pending_separator = -1;
        kept[i] = true;
        any_item = true;
        break;
    }
  }
  return kept;
}

}  // namespace nilo::desktop
