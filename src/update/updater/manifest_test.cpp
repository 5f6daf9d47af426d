/*
 * Checks manifest reading, platform choice, date parsing and placeholder expansion, mostly with
 * tables of inputs and expected results. The manifest tables go through read_and_pick, which
 * chains parse_json, read_manifest and pick_release with the fixed kKeys and flattens the outcome
 * into a Picked. Dates, keys and placeholders are tested by calling their functions directly. The
 * error tables spell out message texts and offsets, so a change of wording or of the order of
 * checks in the reader shows up here.
 */
#include "update/updater/manifest.h"

#include <gtest/gtest.h>

#include "support/result_matchers.h"

namespace nilo::update {
namespace {

using test::IsOk;
using test::FailsWith;

// Most specific key first. The list is both the input of read_and_pick and the expected result in
// the platform_keys test, which ties the manifest cases to keys the program really builds.
const std::vector<std::string> kKeys = {"darwin-x86_64-app", "darwin-x86_64"};

// Holds its own copies, so it stays valid after the document and the Manifest inside read_and_pick
// are gone.
struct Picked {
  std::string version, url, signature;
  std::optional<std::string> notes;
  std::optional<DateTime> pub_date;
};

// Reads and picks like a check of a newer version does; "" error = success.
Result<Picked> read_and_pick(const std::string& text) {
  // Each stage passes its error on unchanged, so the message shows where a case stopped: "<html>"
  // in parse_json, "[1]" in read_manifest, and a document with only a linux entry in pick_release.
  auto doc = parse_json(text);
  if (!doc) return Unexpected{doc.error()};
  auto m = read_manifest(*doc);
  if (!m) return Unexpected{m.error()};
  auto r = pick_release(*m, kKeys);
  if (!r) return Unexpected{r.error()};
  // The version and url are printed back from their parsed forms, so the expected texts are the
  // normalised ones: "vvv1.0.0-rc.1+b.7" comes back as "1.0.0-rc.1+b.7".
  return Picked{m->version.to_string(), r->url.href(), r->signature, m->notes, m->pub_date};
}

TEST(Manifest, ReadsVersionsEntriesAndOptionalFields) {
  struct Case {
    // Shown through SCOPED_TRACE, so a failure names its row.
    const char* name;
    std::string json;
    std::string version, url, signature;
  };
  // Several rows prove a precedence by offering a tempting wrong choice. In "first platform key"
  // the plain entry stands first in the text, yet the "-app" one must win because it comes first
  // in kKeys. "version wins over name" gives a name that is no version at all and would fail if it
  // were parsed. "platforms beat top-level fields" has a complete top-level entry that must stay
  // unused.
  const Case cases[] = {
      {"top-level entry", R"({"version":"0.3.0","url":"https://d.example/a.tar.gz","signature":"c2ln"})", "0.3.0",
       "https://d.example/a.tar.gz", "c2ln"},
      {"leading v", R"({"version":"v0.3.0","url":"https://d.example/a","signature":"s"})", "0.3.0",
       "https://d.example/a", "s"},
      {"several leading v", R"({"version":"vvv1.0.0-rc.1+b.7","url":"https://d.example/a","signature":"s"})",
       "1.0.0-rc.1+b.7", "https://d.example/a", "s"},
      {"name in place of version", R"({"name":"v0.3.0","url":"https://d.example/a","signature":"s"})", "0.3.0",
       "https://d.example/a", "s"},
      {"version wins over name", R"({"name":"Nilo AI 0.3","version":"0.4.0","url":"https://d.example/a","signature":"s"})",
       "0.4.0", "https://d.example/a", "s"},
      {"first platform key",
       R"({"version":"0.3.0","platforms":{"darwin-x86_64":{"url":"https://d.example/plain","signature":"p"},
           "darwin-x86_64-app":{"url":"https://d.example/app","signature":"a"}}})",
       "0.3.0", "https://d.example/app", "a"},
      {"second platform key",
       R"({"version":"0.3.0","platforms":{"darwin-aarch64-app":{"url":"https://d.example/arm","signature":"x"},
           "darwin-x86_64":{"url":"https://d.example/plain","signature":"p"}}})",
       "0.3.0", "https://d.example/plain", "p"},
      {"platforms beat top-level fields",
       R"({"version":"0.3.0","url":"https://d.example/top","signature":"t",
           "platforms":{"darwin-x86_64":{"url":"https://d.example/plain","signature":"p"}}})",
       "0.3.0", "https://d.example/plain", "p"},
      {"platforms without top-level fields need none of them",
       R"({"version":"0.3.0","url":null,"platforms":{"darwin-x86_64-app":{"url":"https://d.example/app","signature":"a"}}})",
       "0.3.0", "https://d.example/app", "a"},
      {"unknown members ignored, null optionals",
       R"({"version":"0.3.0","notes":null,"pub_date":null,"extra":[1,2],"url":"https://d.example/a","signature":"s"})",
       "0.3.0", "https://d.example/a", "s"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = read_and_pick(c.json);
    // Has to be an ASSERT, since the lines below dereference r. It also ends the test at the first
    // row that fails to read.
    ASSERT_THAT(r, IsOk());
    EXPECT_EQ(r->version, c.version);
    EXPECT_EQ(r->url, c.url);
    EXPECT_EQ(r->signature, c.signature);
  }

  // Covers notes and pub_date with real values, which the table has no columns for.
  auto full = read_and_pick(
      R"({"version":"0.3.0","notes":"Faster.","pub_date":"2026-01-02T03:04:05.25+01:30","url":"https://d.example/a","signature":"s"})");
  ASSERT_THAT(full, IsOk());
  EXPECT_EQ(full->notes, "Faster.");
  // ".25" becomes 250000000 nanoseconds and "+01:30" becomes 90 minutes. The hour stays 3 as
  // written: the offset is stored beside the local time and not applied to it.
  EXPECT_EQ(full->pub_date, (DateTime{2026, 1, 2, 3, 4, 5, 250000000, 90}));
}

TEST(Manifest, ReportsWhatIsWrong) {
  struct Case {
    const char* name;
    std::string json;
    std::string error;
  };
  // Some rows also fix the order of the checks: `{"version":3}` and the pub_date rows have no url
  // either, yet the earlier field is the one reported. A missing url has two texts, one for the
  // top level and one for a platform entry. A null platform entry is a type error and is not
  // skipped, and the last row shows that a valid top-level entry does not stand in for a missing
  // platform. The first two texts are the JSON library's own and follow its wording.
  const Case cases[] = {
      {"not JSON", "<html>", "[json.exception.parse_error.101] parse error at line 1, column 1: syntax error while "
                             "parsing value - invalid literal; last read: '<'"},
      {"empty body", "", "[json.exception.parse_error.101] parse error at line 1, column 1: syntax error while parsing "
                         "value - unexpected end of input; expected '[', '{', or a literal"},
      {"not an object", "[1]", "invalid type: sequence, expected a release manifest object"},
      {"no version", R"({"notes":"x","url":"https://d.example/a","signature":"s"})", "missing field `version`"},
      {"null version", R"({"version":null,"url":"https://d.example/a","signature":"s"})", "missing field `version`"},
      {"version not a string", R"({"version":3})", "invalid type: integer `3`, expected a string"},
      {"version not semantic", R"({"version":"0.3","url":"https://d.example/a","signature":"s"})",
       "unexpected end of input while parsing minor version number"},
      {"version with leading zero", R"({"version":"v0.03.0"})", "invalid leading zero in minor version number"},
      {"notes not a string", R"({"version":"0.3.0","notes":true})", "invalid type: boolean `true`, expected a string"},
      {"bad pub_date", R"({"version":"0.3.0","pub_date":"2026-13-01T00:00:00Z"})",
       "invalid value for `pub_date`: the month is out of range at offset 5"},
      {"pub_date not a string", R"({"version":"0.3.0","pub_date":20260101})",
       "invalid type: integer `20260101`, expected a string"},
      {"no url", R"({"version":"0.3.0","signature":"s"})", "the `url` field was not set on the updater response"},
      {"no signature", R"({"version":"0.3.0","url":"https://d.example/a"})",
       "the `signature` field was not set on the updater response"},
      {"url not a URL", R"({"version":"0.3.0","url":"not a url","signature":"s"})",
       "invalid value for `url`: RelativeUrlWithoutBase"},
      {"signature not a string", R"({"version":"0.3.0","url":"https://d.example/a","signature":1.5})",
       "invalid type: floating point `1.5`, expected a string"},
      {"platforms not an object", R"({"version":"0.3.0","platforms":"x"})",
       "invalid type: string \"x\", expected a map of platforms"},
      {"entry without url", R"({"version":"0.3.0","platforms":{"darwin-x86_64":{"signature":"s"}}})",
       "missing field `url`"},
      {"entry without signature", R"({"version":"0.3.0","platforms":{"darwin-x86_64":{"url":"https://d.example/a"}}})",
       "missing field `signature`"},
      {"entry not an object", R"({"version":"0.3.0","platforms":{"darwin-x86_64":null}})",
       "invalid type: null, expected a platform entry with `url` and `signature`"},
      {"no entry for this platform",
       R"({"version":"0.3.0","url":"https://d.example/top","signature":"t",
           "platforms":{"linux-x86_64":{"url":"https://d.example/l","signature":"l"}}})",
       "None of the fallback platforms `[\"darwin-x86_64-app\", \"darwin-x86_64\"]` were found in the response "
       "`platforms` object"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = read_and_pick(c.json);
    // Compares the outcome of the whole chain, so a row passes only if the stages before the
    // expected fault accept the document.
    ASSERT_THAT(r, FailsWith(c.error));
  }
}

TEST(Manifest, PlatformKeysComeFromThePlatformSettings) {
  // If the key format or order changes, this fails together with the manifest cases that rely on
  // kKeys.
  EXPECT_EQ(platform_keys("darwin", "x86_64", "app"), kKeys);
  EXPECT_EQ(platform_keys("darwin", "aarch64", "app"),
            (std::vector<std::string>{"darwin-aarch64-app", "darwin-aarch64"}));
}

TEST(Rfc3339, ParsesDateTimesAndNamesTheFault) {
  struct Case {
    const char* text;
    // Decides which branch a row takes: with a value the parse must succeed, without one `error`
    // must be set.
    std::optional<DateTime> value;
    const char* error;
  };
  // Offsets count from 0, so in a full date the month starts at 5, the day at 8, the hour at 11,
  // the minute at 14, the second at 17 and the time offset at 19. In "+0100" the sign is at 19 and
  // the hour at 20 and 21, so the missing ':' is reported at 22. The February rows cover the
  // leap-year rules: 2024 and 2000 have a 29th, 2026 and 1900 do not. The fraction of twelve
  // digits is cut to nine, not rounded.
  const Case cases[] = {
      {"2026-01-02T03:04:05Z", DateTime{2026, 1, 2, 3, 4, 5, 0, 0}, nullptr},
      {"2026-01-02t03:04:05z", DateTime{2026, 1, 2, 3, 4, 5, 0, 0}, nullptr},
      {"2026-01-02 03:04:05+00:00", DateTime{2026, 1, 2, 3, 4, 5, 0, 0}, nullptr},
      {"2026-01-02T03:04:05.123456789123-05:30", DateTime{2026, 1, 2, 3, 4, 5, 123456789, -330}, nullptr},
      {"2024-02-29T23:59:60Z", DateTime{2024, 2, 29, 23, 59, 60, 0, 0}, nullptr},
      {"2000-02-29T00:00:00Z", DateTime{2000, 2, 29, 0, 0, 0, 0, 0}, nullptr},
      {"2026-02-29T00:00:00Z", std::nullopt, "the day is out of range at offset 8"},
      {"1900-02-29T00:00:00Z", std::nullopt, "the day is out of range at offset 8"},
      {"2026-04-31T00:00:00Z", std::nullopt, "the day is out of range at offset 8"},
      {"2026-00-10T00:00:00Z", std::nullopt, "the month is out of range at offset 5"},
      {"2026-01-02T24:00:00Z", std::nullopt, "the hour is out of range at offset 11"},
      {"2026-01-02T23:60:00Z", std::nullopt, "the minute is out of range at offset 14"},
      {"2026-01-02T23:59:61Z", std::nullopt, "the second is out of range at offset 17"},
      {"2026-01-02", std::nullopt, "expected 'T' between the date and the time at offset 10"},
      {"2026-01-02T03:04:05", std::nullopt, "expected a time offset ('Z' or +hh:mm) at offset 19"},
      {"2026-01-02T03:04:05.Z", std::nullopt, "expected digits after '.' at offset 20"},
      {"2026-01-02T03:04:05+0100", std::nullopt, "expected ':' in the offset at offset 22"},
      {"2026-01-02T03:04:05+24:00", std::nullopt, "the offset hour is out of range at offset 20"},
      {"2026-01-02T03:04:05Z ", std::nullopt, "unexpected trailing characters at offset 20"},
      {"26-01-02T03:04:05Z", std::nullopt, "expected 4 digits for the year at offset 0"},
      {"2026/01/02T03:04:05Z", std::nullopt, "expected '-' after the year at offset 4"},
      {"", std::nullopt, "expected 4 digits for the year at offset 0"},
      {"Thu, 01 Jan 2026 00:00:00 GMT", std::nullopt, "expected 4 digits for the year at offset 0"},
  };
  for (const auto& c : cases) {
    auto r = parse_rfc3339(c.text);
    if (c.value) {
      // The rows have no names, so the input text itself is printed on failure.
      ASSERT_THAT(r, IsOk()) << c.text;
      EXPECT_EQ(*r, *c.value) << c.text;
    } else {
      ASSERT_THAT(r, FailsWith(c.error)) << c.text;
    }
  }
}

TEST(Placeholders, AreReplacedEncodedFirstThenPlain) {
  // Plain values that need no encoding; the rows about encoding bring their own version text.
  const PlaceholderValues values{"0.2.0", "darwin", "x86_64", "app"};
  struct Case {
    std::string endpoint;
    PlaceholderValues values;
    std::string expanded;
  };
  // The literal "a\x01" "b\x7f" "c d" is split because a hex escape takes in as many hex digits as
  // follow, so "\x01b" would be read as one escape. That row also shows that a space stays while
  // control and non-ASCII bytes are encoded. The last row shows that unknown names, and known
  // names with spaces inside the braces, are left as they are.
  const Case cases[] = {
      {"https://h/mac/latest.json", values, "https://h/mac/latest.json"},
      // the URL parser has percent-encoded the braces of the path, not those of the query
      {"https://h/%7B%7Btarget%7D%7D/%7B%7Barch%7D%7D/%7B%7Bcurrent_version%7D%7D?b={{bundle_type}}&t={{target}}",
       values, "https://h/darwin/x86_64/0.2.0?b=app&t=darwin"},
      {"https://h/{{current_version}}/{{current_version}}", values, "https://h/0.2.0/0.2.0"},
      {"https://h/%7B%7Bcurrent_version%7D%7D", {"1.0.0+build.5", "darwin", "x86_64", "app"},
       "https://h/1.0.0%2Bbuild.5"},
      {"https://h/?v={{current_version}}", {"a\x01" "b\x7f" "c d\xc3\xa9", "darwin", "x86_64", "app"},
       "https://h/?v=a%01b%7Fc d%C3%A9"},
      {"https://h/{{unknown}}/{{ target }}", values, "https://h/{{unknown}}/{{ target }}"},
  };
  // EXPECT lets the remaining rows run after a mismatch.
  for (const auto& c : cases) EXPECT_EQ(expand_placeholders(c.endpoint, c.values), c.expanded) << c.endpoint;
}

}  // namespace
}  // namespace nilo::update
