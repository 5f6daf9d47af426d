/*
 * Checks a package against a minisign key and signature, then compares the version named in the
 * signed comment with the announced one. verify_package hands either in-memory bytes or a
 * PackageFile to verify_any, which decodes and parses both texts, runs the matching
 * minisign_verify and calls check_signed_version last. That order matters: the comment's text
 * means nothing until the global signature over it has been verified. Both kinds of data end in
 * verify_signed and differ only in how the bytes are obtained. The first failure ends the work and
 * is returned.
 */
#include "update/updater/minisign.h"

#include <sodium.h>

#include <array>
#include <cstring>
#include <mutex>
#include <vector>

#include "update/updater/updater_errors.h"
#include "util/base64.h"
#include "util/semver.h"

namespace nilo::update {
namespace {

constexpr std::string_view kUntrustedPrefix = "untrusted comment: ";
constexpr std::string_view kTrustedPrefix = "trusted comment: ";
constexpr std::string_view kVersionField = "version:";

Unexpected<Error> encoding_error() { return fail(std::string(errors::kMinisignEncoding)); }

bool ensure_sodium() {
  // A function-local static runs the initialisation once, even with several threads. sodium_init
  // returns 1 when the library was already initialised, so only a negative result is a failure.
  static const bool ready = sodium_init() >= 0;
  return ready;
}

// Lines as minisign writes them: "\n"-separated, an optional "\r" before it.
std::vector<std::string_view> split_lines(std::string_view text) {
  // The lines are views into text, which must outlive them. A final newline adds no empty line:
  // "a\r\nb\n" gives "a" and "b".
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    std::size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    // Needed before the step below: npos + 1 wraps to 0, so nothing would be removed and the loop
    // would not end.
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  return lines;
}

std::string_view trim(std::string_view s) {
  constexpr std::string_view blanks = " \t\r\n";
  std::size_t b = s.find_first_not_of(blanks);
  if (b == std::string_view::npos) return {};
  return s.substr(b, s.find_last_not_of(blanks) - b + 1);
}

bool starts_with(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

// Base64 line of a fixed binary size; anything else is an encoding error.
std::optional<std::vector<std::uint8_t>> decode_line(std::string_view line, std::size_t size) {
  auto bytes = util::base64_decode(trim(line));
  // The exact size check is what lets the callers copy from fixed offsets without further bounds
  // checks.
  if (!bytes || bytes->size() != size) return std::nullopt;
  return std::move(*bytes);
}


}  // namespace

Result<MinisignPublicKey> parse_minisign_public_key(std::string_view file) {
  auto lines = split_lines(file);
  // The count is tested first so that lines[0] and lines[1] exist. Lines after the second are
  // ignored.
  if (lines.size() < 2 || !starts_with(lines[0], kUntrustedPrefix)) return encoding_error();
  // Two bytes of algorithm, eight of key id and 32 of Ed25519 key, 42 in all; the key therefore
  // starts at offset 10.
  auto bin = decode_line(lines[1], 2 + 8 + 32);
  if (!bin) return encoding_error();
  if ((*bin)[0] != 'E' || (*bin)[1] != 'd') return fail(std::string(errors::kMinisignAlgorithm));
  MinisignPublicKey key;
  std::memcpy(key.key_id.data(), bin->data() + 2, 8);
  std::memcpy(key.key.data(), bin->data() + 10, 32);
  return key;
}

Result<MinisignSignature> parse_minisign_signature(std::string_view file) {
  auto lines = split_lines(file);
  // The four lines are the untrusted comment, the signature, the trusted comment and the global
  // signature.
  if (lines.size() < 4 || !starts_with(lines[0], kUntrustedPrefix)) return encoding_error();
  auto bin = decode_line(lines[1], 2 + 8 + 64);
  if (!bin) return encoding_error();
  MinisignSignature sig;
  // The case of the second letter tells what was signed: "Ed" the data itself, "ED" its BLAKE2b
  // digest. A key file, in contrast, is accepted only with "Ed".
  if ((*bin)[0] == 'E' && (*bin)[1] == 'd') {
    sig.prehashed = false;
  } else if ((*bin)[0] == 'E' && (*bin)[1] == 'D') {
    sig.prehashed = true;
  } else {
    return fail(std::string(errors::kMinisignAlgorithm));
  }
  std::memcpy(sig.key_id.data(), bin->data() + 2, 8);
  std::memcpy(sig.signature.data(), bin->data() + 10, 64);
  if (!starts_with(lines[2], kTrustedPrefix)) return encoding_error();
  // Stored without its prefix, because the global signature covers just the comment text.
  sig.trusted_comment = std::string(lines[2].substr(kTrustedPrefix.size()));
  auto global = decode_line(lines[3], 64);
  if (!global) return encoding_error();
  std::memcpy(sig.global_signature.data(), global->data(), 64);
  return sig;
}

namespace {

using Digest = std::array<std::uint8_t, crypto_generichash_BYTES_MAX>;

// Ed25519 over `message` (the data, or its digest for a prehashed signature),
// then the global signature, which binds the trusted comment to it.
Status verify_signed(const MinisignPublicKey& key, const MinisignSignature& sig,
                     std::span<const std::uint8_t> message) {
  if (crypto_sign_verify_detached(sig.signature.data(), message.data(), message.size(), key.key.data()) != 0) {
    return fail(std::string(errors::kVerificationFailed));
  }
  // Rebuilds the exact bytes the global signature covers: the 64 signature bytes, then the
  // comment. Changing the comment, or moving it to another signature, makes the check below fail.
  std::vector<std::uint8_t> signed_comment(sig.signature.begin(), sig.signature.end());
  signed_comment.insert(signed_comment.end(), sig.trusted_comment.begin(), sig.trusted_comment.end());
  if (crypto_sign_verify_detached(sig.global_signature.data(), signed_comment.data(), signed_comment.size(),
                                  key.key.data()) != 0) {
    return fail(std::string(errors::kVerificationFailed));
  }
  return {};
}

Status precheck(const MinisignPublicKey& key, const MinisignSignature& sig) {
  // The id only tells which key was used and proves nothing by itself. Comparing it first gives a
  // clear mismatch error in place of a general verification failure.
  if (key.key_id != sig.key_id) return fail(std::string(errors::kKeyMismatch));
  if (!ensure_sodium()) return fail(std::string(errors::kVerificationFailed));
  return {};
}

}  // namespace

Status minisign_verify(const MinisignPublicKey& key, const MinisignSignature& sig,
                       std::span<const std::uint8_t> data) {
  if (auto st = precheck(key, sig); !st) return st;
  if (!sig.prehashed) return verify_signed(key, sig, data);
  Digest digest;
  // An unkeyed hash, hence the null key of length 0, with the full 64-byte output.
  crypto_generichash(digest.data(), digest.size(), data.data(), data.size(), nullptr, 0);
  return verify_signed(key, sig, digest);
}

Status minisign_verify(const MinisignPublicKey& key, const MinisignSignature& sig, const PackageFile& data) {
  if (auto st = precheck(key, sig); !st) return st;
  if (!sig.prehashed) {
    // Without prehashing, the verify call needs the whole message as one contiguous range, so the
    // file is mapped. The mapping must stay alive until verify_signed returns.
    auto mapping = data.map();
    if (!mapping) return Unexpected{mapping.error()};
    return verify_signed(key, sig, mapping->bytes());
  }
  crypto_generichash_state state;
  // The output length is part of the BLAKE2b parameters, so it must equal the size given to the
  // final call. Hashing in chunks then gives the same digest as the one-shot call on the same
  // bytes.
  crypto_generichash_init(&state, nullptr, 0, crypto_generichash_BYTES_MAX);
  Status read = data.read_chunks([&](std::span<const std::uint8_t> chunk) -> Status {
    crypto_generichash_update(&state, chunk.data(), chunk.size());
    return {};
  });
  // Must come before the digest is finished; otherwise a read error would show up as a failed
  // signature over partial data.
  if (!read) return read;
  Digest digest;
  crypto_generichash_final(&state, digest.data(), digest.size());
  return verify_signed(key, sig, digest);
}

// Fields are separated by tabs and the first that starts with "version:" wins:
// "timestamp:1\tversion:0.3.0" gives "0.3.0". An empty value is returned as an empty string, not
// as absent.
std::optional<std::string> signed_version(std::string_view trusted_comment) {
  while (true) {
    std::size_t tab = trusted_comment.find('\t');
    std::string_view field = trusted_comment.substr(0, tab);
    if (starts_with(field, kVersionField)) return std::string(field.substr(kVersionField.size()));
    if (tab == std::string_view::npos) return std::nullopt;
    trusted_comment.remove_prefix(tab + 1);
  }
}

bool same_release_version(std::string_view a_text, std::string_view b_text) {
  auto a = util::Version::parse(util::without_v_prefix(a_text));
  auto b = util::Version::parse(util::without_v_prefix(b_text));
  // Parsed versions make "v0.3.0" equal to "0.3.0". If either text does not parse, the raw texts
  // must match exactly, so "v0.3" and "0.3" differ.
  return (a.ok() && b.ok()) ? *a == *b : a_text == b_text;
}

Status check_signed_version(std::string_view trusted_comment, std::string_view announced) {
  auto signed_text = signed_version(trusted_comment);
  // A comment without a version field passes, as there is nothing to compare.
  if (!signed_text) return {};
  if (!same_release_version(*signed_text, announced)) {
    return fail(errors::signed_version_mismatch(*signed_text, announced));
  }
  return {};
}

// Returns an empty string for valid text, otherwise a message with the byte index at which the bad
// sequence starts.
std::string utf8_error(std::string_view s) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const std::size_t n = s.size();
  std::size_t i = 0;
  while (i < n) {
    unsigned char c = p[i];
    if (c < 0x80) {
      ++i;
      continue;
    }
    std::size_t width;
    unsigned char lo = 0x80, hi = 0xbf;  // allowed range of the second byte
    if (c >= 0xc2 && c <= 0xdf) {
      width = 2;
    } else if (c >= 0xe0 && c <= 0xef) {
      width = 3;
      if (c == 0xe0) lo = 0xa0;  // no overlong forms
      if (c == 0xed) hi = 0x9f;  // no surrogates
    } else if (c >= 0xf0 && c <= 0xf4) {
      width = 4;
      if (c == 0xf0) lo = 0x90;
      if (c == 0xf4) hi = 0x8f;  // nothing above U+10FFFF
    } else {
      return "invalid utf-8 sequence of 1 bytes from index " + std::to_string(i);
    }
    for (std::size_t k = 1; k < width; ++k) {
      // Tested before the byte is read, so a sequence cut off by the end of the text counts as
      // incomplete, not invalid: in "a\xe2\x82" it is reported from index 1.
      if (i + k >= n) return "incomplete utf-8 byte sequence from index " + std::to_string(i);
      unsigned char b = p[i + k];
      bool ok = k == 1 ? (b >= lo && b <= hi) : (b >= 0x80 && b <= 0xbf);
      // k is the number of bytes that were still acceptable: for e2 82 41 the third byte fails
      // with k = 2.
      if (!ok) return "invalid utf-8 sequence of " + std::to_string(k) + " bytes from index " + std::to_string(i);
    }
    i += width;
  }
  return {};
}

namespace {

struct KeyAndSignature {
  MinisignPublicKey key;
  MinisignSignature sig;
};

// Both texts are the Base64 of whole minisign files, which must be UTF-8.
Result<KeyAndSignature> read_key_and_signature(std::string_view public_key_b64, std::string_view signature_b64) {
  // Both texts are decoded and checked as UTF-8 before either is parsed, so bad Base64 in the
  // signature is reported ahead of a malformed key file.
  auto key_bytes = util::base64_decode(public_key_b64);
  if (!key_bytes) return Unexpected{key_bytes.error()};
  std::string key_text(key_bytes->begin(), key_bytes->end());
  if (auto why = utf8_error(key_text); !why.empty()) return fail(why);

  auto sig_bytes = util::base64_decode(signature_b64);
  if (!sig_bytes) return Unexpected{sig_bytes.error()};
  std::string sig_text(sig_bytes->begin(), sig_bytes->end());
  if (auto why = utf8_error(sig_text); !why.empty()) return fail(why);

  auto key = parse_minisign_public_key(key_text);
  if (!key) return Unexpected{key.error()};
  auto sig = parse_minisign_signature(sig_text);
  if (!sig) return Unexpected{sig.error()};
  return KeyAndSignature{*key, std::move(*sig)};
}

template <class Data>
Status verify_any(std::string_view public_key_b64, std::string_view signature_b64, const Data& data,
                  std::string_view announced_version) {
  auto read = read_key_and_signature(public_key_b64, signature_b64);
  if (!read) return Unexpected{read.error()};
  // The type of `data` selects the overload: a span is checked in memory, a PackageFile is mapped
  // or read in chunks.
  if (auto st = minisign_verify(read->key, read->sig, data); !st) return st;
  return check_signed_version(read->sig.trusted_comment, announced_version);
}

}  // namespace

Status verify_package(std::string_view public_key_b64, std::string_view signature_b64,
                      std::span<const std::uint8_t> data, std::string_view announced_version) {
  return verify_any(public_key_b64, signature_b64, data, announced_version);
}

Status verify_package(std::string_view public_key_b64, std::string_view signature_b64, const PackageFile& data,
                      std::string_view announced_version) {
  return verify_any(public_key_b64, signature_b64, data, announced_version);
}

}  // namespace nilo::update
