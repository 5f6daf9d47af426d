// Spell checking in every web view of a context, in the user's languages
// (see desktop/spelling.h); the web view's context menu then offers
// suggestions for a misspelt word. Main thread.
#pragma once

#include <webkit2/webkit2.h>

namespace nilo::gtk {

void enable_spell_checking(WebKitWebContext* context);

}  // namespace nilo::gtk
