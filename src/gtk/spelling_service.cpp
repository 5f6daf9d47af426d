/*
 * Turns on spell checking for a context with candidates derived from the user's locale names, then
 * reads back what the context kept and sets the fallback language if that is nothing.
 */
#include "gtk/spelling_service.h"

#include <string>
#include <vector>

#include "desktop/spelling.h"

namespace nilo::gtk {
namespace {

void set_languages(WebKitWebContext* context, const std::vector<std::string>& languages) {
  // These pointers borrow from `languages`, which outlives the call; the closing null marks the
  // end of the array.
  std::vector<const char*> list;
  for (const auto& l : languages) list.push_back(l.c_str());
  list.push_back(nullptr);
  webkit_web_context_set_spell_checking_languages(context, list.data());
}

bool any_language(WebKitWebContext* context) {
  const gchar* const* kept = webkit_web_context_get_spell_checking_languages(context);
  // Both a null array and one holding just its terminator mean no language.
  return kept && kept[0];
}

}  // namespace

void enable_spell_checking(WebKitWebContext* context) {
  std::vector<std::string> names;
  for (const gchar* const* n = g_get_language_names(); n && *n; ++n) names.emplace_back(*n);
  webkit_web_context_set_spell_checking_enabled(context, TRUE);
  // The web view keeps only the languages it has a dictionary for.
  set_languages(context, desktop::spelling_language_candidates(names));
  if (!any_language(context)) set_languages(context, {std::string(desktop::kFallbackSpellingLanguage)});
}

}  // namespace nilo::gtk
