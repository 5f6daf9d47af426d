/*
 * Runs the minisign parsers, the package check, the version comparison and the UTF-8 check over
 * tables of inputs with the expected result beside them. Signature cases start from fixture files;
 * broken ones are made by taking a good file apart, changing a line or some bytes, and putting it
 * together again, so that a single check has reason to fail. The package check takes its key and
 * signature as Base64 of whole files, so the helpers wrap the edited text once more before the
 * call. Failing cases name the expected error, which shows which check refused the input.
 */
#include "update/updater/minisign.h"

#include <gtest/gtest.h>
#include <sodium.h>

#include <fstream>
#include <sstream>
#include <vector>

#include "support/result_matchers.h"
#include "util/base64.h"

namespace nilo::update {
namespace {

using test::IsOk;
using test::FailsWith;
using ::testing::Not;

// Fixtures made by tests/data/update/make-fixtures.sh with Debian's minisign.
std::string fixture(const std::string& name) {
  std::ifstream in(std::string(NILO_TESTDATA_DIR) + "/update/" + name, std::ios::binary);
  // A plain function cannot use ASSERT here, because ASSERT returns without a value; a missing
  // fixture is recorded as a failure and the function goes on with empty text.
  EXPECT_TRUE(in.good()) << name;
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

std::vector<std::uint8_t> bytes(const std::string& s) { return {s.begin(), s.end()}; }

std::string b64(std::string_view raw) {
  // The macro's length counts a terminating NUL: three raw bytes need four characters plus the
  // NUL, so the string starts at 5 and is cut to 4 below. Empty input gives 1 and ends as an empty
  // string.
  std::string out(sodium_base64_ENCODED_LEN(raw.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(raw.data()), raw.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.size() - 1);  // the terminating NUL
  return out;
}

// getline drops the "\n" and yields no empty last line after a final newline, so join_lines
// restores a file that ends in a newline byte for byte.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::stringstream ss(text);
  for (std::string line; std::getline(ss, line);) lines.push_back(line);
  return lines;
}
std::string join_lines(const std::vector<std::string>& lines) {
  std::string out;
  for (const auto& l : lines) out += l + "\n";
  return out;
}

// Decodes line `index` of a minisign file, lets `edit` change the bytes and
// encodes it back.
std::string edit_binary_line(const std::string& file, std::size_t index,
                             void (*edit)(std::vector<std::uint8_t>&)) {
  auto lines = lines_of(file);
  // The line itself is Base64 inside the file, a layer below the Base64 that wraps the whole file;
  // at() throws if the file has too few lines.
  auto bin = util::base64_decode(lines.at(index));
  EXPECT_THAT(bin, IsOk());
  edit(*bin);
  lines[index] = b64(std::string(bin->begin(), bin->end()));
  return join_lines(lines);
}

TEST(MinisignVerify, RealSignaturesOfBothAlgorithmsAndTheirFailures) {
  const std::string key = b64(fixture("key-a.pub"));
  const std::string data = fixture("data.bin");
  const std::string prehashed = fixture("data.prehashed.minisig");
  const std::string legacy = fixture("data.legacy.minisig");
  std::string forged_comment = prehashed;
  // Both texts are 13 characters long, so only one digit of the trusted comment changes. The data
  // and its own signature still match, and the case announces 0.3.1 to agree with the edited text,
  // which leaves the global signature as the check that must fail. Were the text not found,
  // replace would throw.
  forged_comment.replace(forged_comment.find("version:0.3.0"), 13, "version:0.3.1");

  struct Case {
    const char* name;
    std::string signature_file;
    std::string data;
    std::string announced;
    std::string error;  // "" = verifies
  };
  // The case without a version field passes even for 9.9.9, since there is nothing to compare. The
  // last case has valid signatures and fails on the version alone, which shows that a genuine
  // package cannot be passed off as another release.
  const Case cases[] = {
      {"prehashed", prehashed, data, "0.3.0", ""},
      {"legacy, signed as v0.3.0", legacy, data, "0.3.0", ""},
      {"no version field", fixture("data.noversion.minisig"), data, "9.9.9", ""},
      {"another key", fixture("data.other-key.minisig"), data, "0.3.0",
       "The signature was created with a different key than the one provided"},
      {"prehashed, tampered data", prehashed, data + "x", "0.3.0", "The signature verification failed"},
      {"legacy, tampered data", legacy, data.substr(1), "0.3.0", "The signature verification failed"},
      {"trusted comment edited", forged_comment, data, "0.3.1", "The signature verification failed"},
      {"signed for another version", prehashed, data, "0.3.1",
       "The update was signed for version 0.3.0 but the update endpoint announced version 0.3.1. The endpoint "
       "response may have been tampered with to force installing a different release."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Status st = verify_package(key, b64(c.signature_file), bytes(c.data), c.announced);
    if (c.error.empty()) {
      EXPECT_THAT(st, IsOk());
    } else {
      ASSERT_THAT(st, FailsWith(c.error));
    }
  }
}

TEST(MinisignVerify, ReadsSignatureFields) {
  auto sig = parse_minisign_signature(fixture("data.legacy.minisig"));
  ASSERT_THAT(sig, IsOk());
  EXPECT_FALSE(sig->prehashed);
  // The comment comes back without its "trusted comment: " prefix but with its tabs, and the "v"
  // of the version is kept; ignoring it is left to the version comparison.
  EXPECT_EQ(sig->trusted_comment, "timestamp:1767225600\tfile:data.bin\tversion:v0.3.0");
  auto pre = parse_minisign_signature(fixture("data.prehashed.minisig"));
  ASSERT_THAT(pre, IsOk());
  EXPECT_TRUE(pre->prehashed);
  auto key = parse_minisign_public_key(fixture("key-a.pub"));
  ASSERT_THAT(key, IsOk());
  EXPECT_EQ(key->key_id, pre->key_id);
  // Windows line ends are read the same.
  std::string crlf;
  // Each "\n" becomes "\r\n". A "\r" left in the trusted comment would change the text that the
  // global signature covers, so the parsed comment must equal the one from the file with plain
  // line ends.
  for (char c : fixture("data.prehashed.minisig")) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
  auto sig_crlf = parse_minisign_signature(crlf);
  ASSERT_THAT(sig_crlf, IsOk());
  EXPECT_EQ(sig_crlf->trusted_comment, pre->trusted_comment);
}

TEST(MinisignVerify, MalformedFilesAreRefused) {
  const std::string key = fixture("key-a.pub");
  const std::string sig = fixture("data.prehashed.minisig");
  auto sig_lines = lines_of(sig);
  auto key_lines = lines_of(key);
  const std::string encoding = "Invalid encoding in minisign data";
  const std::string algorithm = "Unexpected signature algorithm";

  struct Case {
    const char* name;
    std::string key_file;
    std::string sig_file;
    std::string error;
  };
  // In the decoded lines b[1] is the second letter of the algorithm, and the size stays right when
  // it changes, so the error is about the algorithm and not the encoding. A 'D' there makes the
  // key say "ED", which is valid for a prehashed signature but refused for a key. The size cases
  // add or drop one byte at the end of a line.
  const Case cases[] = {
      {"signature: three lines only", key, join_lines({sig_lines[0], sig_lines[1], sig_lines[2]}), encoding},
      {"signature: no untrusted comment prefix", key,
       join_lines({"comment: x", sig_lines[1], sig_lines[2], sig_lines[3]}), encoding},
      {"signature: no trusted comment prefix", key,
       join_lines({sig_lines[0], sig_lines[1], "trusted: x", sig_lines[3]}), encoding},
      {"signature: line is not Base64", key, join_lines({sig_lines[0], "!!!!", sig_lines[2], sig_lines[3]}),
       encoding},
      {"signature: line too short", key,
       edit_binary_line(sig, 1, [](std::vector<std::uint8_t>& b) { b.pop_back(); }), encoding},
      {"signature: global signature too long", key,
       edit_binary_line(sig, 3, [](std::vector<std::uint8_t>& b) { b.push_back(0); }), encoding},
      {"signature: unknown algorithm", key,
       edit_binary_line(sig, 1, [](std::vector<std::uint8_t>& b) { b[1] = 'x'; }), algorithm},
      {"key: one line only", join_lines({key_lines[0]}), sig, encoding},
      {"key: no untrusted comment prefix", join_lines({"minisign public key", key_lines[1]}), sig, encoding},
      {"key: wrong size", edit_binary_line(key, 1, [](std::vector<std::uint8_t>& b) { b.push_back(1); }), sig,
       encoding},
      {"key: unknown algorithm", edit_binary_line(key, 1, [](std::vector<std::uint8_t>& b) { b[1] = 'D'; }), sig,
       algorithm},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The data, the version and the outer Base64 are good in these cases, so an error can only
    // come from the malformed file.
    Status st = verify_package(b64(c.key_file), b64(c.sig_file), bytes(fixture("data.bin")), "0.3.0");
    ASSERT_THAT(st, FailsWith(c.error));
  }
}

TEST(MinisignVerify, OuterTextsMustBeBase64OfUtf8) {
  const std::string key = b64(fixture("key-a.pub"));
  const std::string sig = b64(fixture("data.prehashed.minisig"));
  const auto data = bytes(fixture("data.bin"));
  struct Case {
    std::string key, sig, error;
  };
  // In "not base64" the first bad character is the space, code 32, at offset 3. An appended
  // newline, code 10, sits at the offset equal to the old length. Dropping the last character
  // leaves a length that is no multiple of four. "untrusted comment: " is 19 bytes long, so the
  // bad byte after it has index 19: 0xff can start no sequence, while e2 82 is the start of a
  // three-byte one that the text cuts off.
  const Case cases[] = {
      {"not base64", sig, "Invalid symbol 32, offset 3."},
      {key, sig + "\n", "Invalid symbol 10, offset " + std::to_string(sig.size()) + "."},
      {key, sig.substr(0, sig.size() - 1), "Invalid padding"},
      {b64("untrusted comment: \xff\n"), sig, "invalid utf-8 sequence of 1 bytes from index 19"},
      {key, b64("untrusted comment: \xe2\x82"), "incomplete utf-8 byte sequence from index 19"},
  };
  for (const auto& c : cases) {
    Status st = verify_package(c.key, c.sig, data, "0.3.0");
    ASSERT_THAT(st, FailsWith(c.error)) << c.error;
  }
}

TEST(MinisignSignedVersion, MustMatchTheAnnouncedVersion) {
  struct Case {
    const char* comment;
    const char* announced;
    bool ok;
  };
  // An empty "version:" is still a version field and must match, so it fails, whereas "Version:"
  // in capitals is no such field and the check passes. Build metadata is compared as text: "+01"
  // and "+1" differ.
  const Case cases[] = {
      {"timestamp:1\tversion:0.3.0", "0.3.0", true},
      {"version:v0.3.0", "0.3.0", true},
      {"version:vv0.3.0", "v0.3.0", true},
      {"version:0.3.0", "0.3.1", false},
      {"version:0.3.0-rc.1", "0.3.0", false},
      {"version:0.3.0+build.1", "0.3.0", false},   // build metadata counts
      {"version:0.3.0+01", "0.3.0+1", false},
      {"version:latest", "latest", true},          // neither parses: same text
      {"version:vlatest", "latest", false},        // texts compared before any "v" is stripped
      {"version:latest", "0.3.0", false},
      {"version:", "0.3.0", false},
      {"timestamp:1\tfile:x.tar.gz", "0.3.0", true},  // no version field
      {"file:version:9.9.9\tversion:0.3.0", "0.3.0", true},  // a field must begin with "version:"
      {"version:0.3.0\tversion:9.9.9", "0.3.0", true},       // the first one counts
      {"Version:9.9.9", "0.3.0", true},
  };
  for (const auto& c : cases) {
    Status st = check_signed_version(c.comment, c.announced);
    if (c.ok) {
      EXPECT_THAT(st, IsOk()) << c.comment << " vs " << c.announced;
    } else {
      EXPECT_THAT(st, Not(IsOk())) << c.comment << " vs " << c.announced;
    }
  }
  Status st = check_signed_version("version:0.3.0-beta", "0.3.0");
  ASSERT_THAT(st, FailsWith("The update was signed for version 0.3.0-beta but the update endpoint announced version 0.3.0. The "
                            "endpoint response may have been tampered with to force installing a different release."));
}

TEST(MinisignUtf8, ReportsTheFirstBadSequence) {
  struct Case {
    std::string text;
    std::string error;
  };
  // The length in the message counts the lead byte and the following bytes that could still belong
  // to it. In e2 82 x the first two fit and x does not, giving 2; in f4 90 the second byte would
  // already pass U+10FFFF, giving 1. A sequence that is good so far but meets the end of the text
  // is "incomplete" instead, reported from its lead byte, index 2 in the last case.
  const Case cases[] = {
      {"plain ascii", ""},
      {"\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80", ""},
      {"a\x80", "invalid utf-8 sequence of 1 bytes from index 1"},
      {"\xc0\xaf", "invalid utf-8 sequence of 1 bytes from index 0"},     // overlong lead
      {"\xe0\x80\x80", "invalid utf-8 sequence of 1 bytes from index 0"}, // overlong
      {"\xed\xa0\x80", "invalid utf-8 sequence of 1 bytes from index 0"}, // surrogate
      {"\xe2\x82x", "invalid utf-8 sequence of 2 bytes from index 0"},
      {"\xf0\x9f\x98x", "invalid utf-8 sequence of 3 bytes from index 0"},
      {"\xf4\x90\x80\x80", "invalid utf-8 sequence of 1 bytes from index 0"},
      {"ab\xf0\x9f\x98", "incomplete utf-8 byte sequence from index 2"},
  };
  for (const auto& c : cases) EXPECT_EQ(utf8_error(c.text), c.error) << c.text;
}

}  // namespace
}  // namespace nilo::update
