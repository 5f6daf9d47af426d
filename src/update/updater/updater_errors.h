// Every error text of the updater, in one place. These texts reach the
// "[updater] error: ..." lines and must stay exactly as written.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace nilo::update::errors {

inline constexpr std::string_view kInsecureEndpoint =
    "The configured updater endpoint must use a secure protocol like `https`.";
inline constexpr std::string_view kNoEndpoints = "Updater does not have any endpoints set.";
inline constexpr std::string_view kNoBundleLocation = "Failed to determine updater package extract path.";
// The fallback text of check, used when no endpoint gave a manifest and none left an error of its
// own, for example when every one replied 404.
inline constexpr std::string_view kNoValidRelease = "Could not fetch a valid release JSON from the remote";
inline constexpr std::string_view kUrlNotSet = "the `url` field was not set on the updater response";
inline constexpr std::string_view kSignatureNotSet = "the `signature` field was not set on the updater response";
// A prefix, hence the trailing space: status_text is appended, giving "Download request failed
// with status: 404 Not Found".
inline constexpr std::string_view kDownloadStatus = "Download request failed with status: ";
inline constexpr std::string_view kMinisignEncoding = "Invalid encoding in minisign data";
inline constexpr std::string_view kMinisignAlgorithm = "Unexpected signature algorithm";
inline constexpr std::string_view kKeyMismatch = "The signature was created with a different key than the one provided";
inline constexpr std::string_view kVerificationFailed = "The signature verification failed";
// Returned by install when the bundle needs the privileged installer but none was configured.
inline constexpr std::string_view kPrivilegedMoveFailed = "Failed to move the new app into place";

// JSON reader texts, in the form the manifest's readers have always used.
inline std::string missing_field(std::string_view name) { return "missing field `" + std::string(name) + "`"; }
// For example, found "null" and expected "a string" give "invalid type: null, expected a string".
inline std::string invalid_type(std::string_view found, std::string_view expected) {
  return "invalid type: " + std::string(found) + ", expected " + std::string(expected);
}
// The field name goes between backticks and the reason is appended unchanged, so why should read
// as the end of a sentence.
inline std::string invalid_value(std::string_view field, std::string_view why) {
  return "invalid value for `" + std::string(field) + "`: " + std::string(why);
}

// None of the fallback platforms `["darwin-x86_64-app", "darwin-x86_64"]` were found in the response `platforms` object
inline std::string no_platform(const std::vector<std::string>& keys) {
  // Builds the list in JSON style. Keys are quoted but not escaped, and no keys at all give "[]".
  std::string list = "[";
  for (std::size_t i = 0; i < keys.size(); ++i) {
    // The separator goes before every key but the first, so none trails at the end.
    if (i) list += ", ";
    list += "\"" + keys[i] + "\"";
  }
  list += "]";
  return "None of the fallback platforms `" + list + "` were found in the response `platforms` object";
}

// Both versions are inserted as given. The order of the arguments matters, as two string views can
// be swapped without a compile error: the signed version comes first, the endpoint's second.
inline std::string signed_version_mismatch(std::string_view signed_version, std::string_view announced) {
  return "The update was signed for version " + std::string(signed_version) +
         " but the update endpoint announced version " + std::string(announced) +
         ". The endpoint response may have been tampered with to force installing a different release.";
}

}  // namespace nilo::update::errors
