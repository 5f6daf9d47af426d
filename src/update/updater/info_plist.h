// The version an application bundle carries: CFBundleShortVersionString in
// its Contents/Info.plist, an XML property list (the format of Apple's
// "PropertyList-1.0" DTD).
//
// The reader takes the XML text of one property list and returns the string
// values of its top-level dictionary. It is strict: one <plist> root holding
// one <dict>; known value elements only (dict, array, key, string, integer,
// real, date, data, true, false); nesting at most kMaxPlistDepth deep; the
// five predefined entities and character references, no others (a document
// type with an internal subset is refused, so no entity can be declared); a
// key that appears twice in one dictionary is an error. It reads text that
// arrived in an update package, so any input is safe: errors, never a crash.
//
// Pure; any thread.
#pragma once

#include <cstddef>
#include <map>
#include <string>
#include <string_view>

#include "util/result.h"

namespace nilo::update {

inline constexpr std::string_view kShortVersionKey = "CFBundleShortVersionString";
inline constexpr std::size_t kMaxPlistDepth = 32;
// The largest Info.plist read from a package.
inline constexpr std::size_t kMaxInfoPlistBytes = 1 << 20;

// The top-level dictionary's keys whose values are strings, with those values
// (entities decoded). Values of other kinds are checked and skipped.
Result<std::map<std::string, std::string>> read_plist_strings(std::string_view xml);

// The CFBundleShortVersionString of an Info.plist's text.
Result<std::string> bundle_short_version(std::string_view info_plist_xml);

}  // namespace nilo::update
