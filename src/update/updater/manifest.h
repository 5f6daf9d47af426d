// The update manifest: reading the JSON document, choosing the platform
// entry, RFC 3339 publication dates and the endpoint placeholders.
//
// Pure functions; safe from any thread.
#pragma once

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "update/updater/updater.h"
#include "util/result.h"
#include "util/semver.h"
#include "util/url.h"

namespace nilo::update {

struct ReleaseEntry {
  util::Url url;
  std::string signature;
};

struct Manifest {
  util::Version version;  // leading "v"s already removed
  std::optional<std::string> notes;
  std::optional<DateTime> pub_date;
  // Present when the document has `platforms`; then the top-level url and
  // signature are not read. Kept in document order.
  std::optional<std::vector<std::pair<std::string, ReleaseEntry>>> platforms;
  std::optional<ReleaseEntry> release;  // the top-level url and signature
};

// The JSON text of a reply body; the error is the JSON reader's own text.
Result<nlohmann::json> parse_json(std::string_view body);

// Reads a parsed manifest document. Errors are reader-style texts ("missing
// field `version`", "invalid type: integer `1`, expected a string", ...), the
// version parser's text, or the updater's texts for url/signature/pub_date.
Result<Manifest> read_manifest(const nlohmann::json& doc);

// "<target>-<arch>-<bundle type>", then "<target>-<arch>".
std::vector<std::string> platform_keys(std::string_view target, std::string_view arch, std::string_view bundle_type);

// The entry for the first key found in `platforms`, or the top-level one when
// the document has no `platforms`.
Result<ReleaseEntry> pick_release(const Manifest& manifest, const std::vector<std::string>& keys);

// RFC 3339 date-time ("2026-01-01T10:00:00Z", "2026-01-01t10:00:00.5+02:00").
Result<DateTime> parse_rfc3339(std::string_view text);

struct PlaceholderValues {
  std::string_view current_version;
  std::string_view target;
  std::string_view arch;
  std::string_view bundle_type;
};
// Replaces "{{current_version}}", "{{target}}", "{{arch}}" and
// "{{bundle_type}}" in `endpoint`, each first in its percent-encoded form and
// then plain. The current version is percent-encoded for control characters,
// DEL, "+" and non-ASCII bytes.
std::string expand_placeholders(std::string_view endpoint, const PlaceholderValues& values);

}  // namespace nilo::update
