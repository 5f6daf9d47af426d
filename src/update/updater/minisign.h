// minisign public keys and signatures (the published minisign formats), and
// the verification of an update package against them.
//
// Crypto is libsodium's (Ed25519, BLAKE2b-512). Pure functions apart from
// libsodium's one-time initialisation; safe to call from any thread.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "update/updater/package_file.h"
#include "util/result.h"

namespace nilo::update {

struct MinisignPublicKey {
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 32> key{};
};

struct MinisignSignature {
  bool prehashed = false;  // "ED": the signature covers BLAKE2b-512 of the data
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 64> signature{};
  std::string trusted_comment;  // the text after "trusted comment: "
  std::array<std::uint8_t, 64> global_signature{};
};

// Parse the text of a public-key file (untrusted comment line, key line).
Result<MinisignPublicKey> parse_minisign_public_key(std::string_view file);
// Parse the text of a signature file (untrusted comment, signature line,
// trusted comment, global signature line).
Result<MinisignSignature> parse_minisign_signature(std::string_view file);

// Key identifiers must match; then the signature over `data` and the global
// signature over signature || trusted comment must both verify.
Status minisign_verify(const MinisignPublicKey& key, const MinisignSignature& sig, std::span<const std::uint8_t> data);
// The same over a package file: a prehashed signature streams the file through
// BLAKE2b-512; a legacy one needs every byte at once and reads a read-only
// mapping of it.
Status minisign_verify(const MinisignPublicKey& key, const MinisignSignature& sig, const PackageFile& data);

// The value of the first tab-separated field of `trusted_comment` that begins
// with "version:", if any.
std::optional<std::string> signed_version(std::string_view trusted_comment);

// Whether two version texts name the same release: leading "v"s ignored,
// equal as semantic versions in every part; texts that do not both parse
// must be identical.
bool same_release_version(std::string_view a, std::string_view b);

// The signed version, when the trusted comment names one, must be the announced
// version (leading "v"s ignored, compared as semantic versions in every part;
// texts that do not parse must be identical).
Status check_signed_version(std::string_view trusted_comment, std::string_view announced_version);

// The whole check of a downloaded package: both texts are the Base64 of the
// whole minisign files, which must decode to UTF-8.
Status verify_package(std::string_view public_key_b64, std::string_view signature_b64,
                      std::span<const std::uint8_t> data, std::string_view announced_version);
Status verify_package(std::string_view public_key_b64, std::string_view signature_b64, const PackageFile& data,
                      std::string_view announced_version);

// "" when `bytes` is valid UTF-8, else the reason ("invalid utf-8 sequence of 1
// bytes from index 3", "incomplete utf-8 byte sequence from index 7").
std::string utf8_error(std::string_view bytes);

}  // namespace nilo::update
