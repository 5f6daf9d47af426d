// Semantic versions after Semantic Versioning 2.0.0.
//
// parse() is strict: three numeric parts without leading zeros, pre-release
// identifiers of [0-9A-Za-z-] (numeric ones without leading zeros), build
// metadata of the same characters (leading zeros allowed), no empty identifier,
// no surrounding blanks and no leading "v" (callers strip what their format
// allows). A Version is a plain value, safe to copy and share between threads.
#pragma once

#include <compare>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "util/result.h"

namespace nilo::util {

struct Version {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::vector<std::string> pre;    // pre-release identifiers, in order
  std::vector<std::string> build;  // build-metadata identifiers, in order

  // Parses `text`; the error's message says what is wrong and where.
  static Result<Version> parse(std::string_view text);

  // Canonical text: major.minor.patch[-pre][+build].
  std::string to_string() const;

  // Exact equality of every part, build metadata included ("1" != "01").
  friend bool operator==(const Version&, const Version&) = default;
};

// Total order used for updates:
//  1. major, minor, patch numerically;
//  2. a version without pre-release is greater than one with;
//  3. pre-release identifiers one by one: numeric ones by value, others as
//     ASCII text, numeric before text; with all shared ones equal, more
//     identifiers is greater;
//  4. last tie-break, build metadata one by one: numeric ones by value ignoring
//     leading zeros, then by length (shorter first); others as ASCII text;
//     numeric before text; more identifiers is greater.
// Numbers in identifiers compare by digits, so any size works.
std::strong_ordering compare(const Version& a, const Version& b);

// Order of two decimal digit strings by value (leading zeros ignored), of any length.
std::strong_ordering compare_decimal(std::string_view a, std::string_view b);

// `text` without its leading "v"s ("v1.2.3" and "vv1.2.3" give "1.2.3"), as the
// update manifest and the signatures' trusted comments write versions.
std::string_view without_v_prefix(std::string_view text);

}  // namespace nilo::util
