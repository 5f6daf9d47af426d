/*
 * Turns the body of an update reply into one release entry, and fills in endpoint templates. The
 * body passes through parse_json to a JSON tree, through read_manifest to a checked Manifest, and
 * through pick_release to a single entry, chosen by the ordered keys that platform_keys builds.
 * Dates go through parse_rfc3339, while expand_placeholders stands apart and works on plain text.
 * Errors are returned as values and passed straight up, so the first fault ends the reading and
 * the order of the checks decides which message a caller sees. No state is kept between calls.
 */
#include "update/updater/manifest.h"

#include <algorithm>
#include <cstdio>

#include "update/updater/updater_errors.h"

namespace nilo::update {
namespace {

using nlohmann::json;

// How a JSON value is named in reader errors: "integer `5`", "string \"x\"".
std::string describe(const json& v) {
  switch (v.type()) {
    case json::value_t::null: return "null";
    case json::value_t::boolean: return std::string("boolean `") + (v.get<bool>() ? "true" : "false") + "`";
    // The parser stores 3 as unsigned and -3 as signed, so both kinds need the same label.
    case json::value_t::number_integer:
    case json::value_t::number_unsigned: return "integer `" + v.dump() + "`";
    case json::value_t::number_float: return "floating point `" + v.dump() + "`";
    case json::value_t::string: return "string " + v.dump();
    case json::value_t::array: return "sequence";
    case json::value_t::object: return "map";
    default: return "value";
  }
}

constexpr std::string_view kExpectString = "a string";

// A member that may be absent or null.
const json* member(const json& obj, const char* name) {
  // Returns a pointer into obj, valid only while obj lives unchanged. Because null counts as
  // absent, `"url": null` is reported as a missing field and not as a wrong type.
  auto it = obj.find(name);
  if (it == obj.end() || it->is_null()) return nullptr;
  return &*it;
}

Result<std::optional<std::string>> optional_string(const json& obj, const char* name) {
  // Absent or null succeeds with an empty optional, while a value of another type is an error. An
  // empty string still counts as present.
  const json* v = member(obj, name);
  if (!v) return std::optional<std::string>{};
  if (!v->is_string()) return fail(errors::invalid_type(describe(*v), kExpectString));
  return std::optional<std::string>{v->get<std::string>()};
}

Result<util::Url> read_url(const json& v) {
  if (!v.is_string()) return fail(errors::invalid_type(describe(v), kExpectString));
  auto url = util::Url::parse(v.get<std::string>());
  if (!url) return fail(errors::invalid_value("url", util::url_error_name(url.error())));
  return std::move(*url);
}

Result<ReleaseEntry> read_platform_entry(const json& v) {
  // The url is fully checked before the signature is looked up, so an entry with both at fault
  // reports the url.
  if (!v.is_object()) return fail(errors::invalid_type(describe(v), "a platform entry with `url` and `signature`"));
  const json* url = member(v, "url");
  if (!url) return fail(errors::missing_field("url"));
  auto parsed = read_url(*url);
  if (!parsed) return Unexpected{parsed.error()};
  const json* sig = member(v, "signature");
  if (!sig) return fail(errors::missing_field("signature"));
  if (!sig->is_string()) return fail(errors::invalid_type(describe(*sig), kExpectString));
  return ReleaseEntry{std::move(*parsed), sig->get<std::string>()};
}


// --- RFC 3339 --------------------------------------------------------------

struct DateCursor {
  std::string_view s;
  // Moves only past text that matched, so after a failed match it still points at the offending
  // character.
  std::size_t i = 0;
};

Unexpected<Error> date_error(std::string what, std::size_t offset) {
  return fail(what + " at offset " + std::to_string(offset));
}

// All or nothing: the cursor moves only once n digits have been read, so a failure leaves it at
// the start of the number. The callers ask for 2 or 4 digits, which cannot overflow an int.
std::optional<int> digits(DateCursor& c, std::size_t n) {
  if (c.i + n > c.s.size()) return std::nullopt;
  int v = 0;
  for (std::size_t k = 0; k < n; ++k) {
    char ch = c.s[c.i + k];
    if (ch < '0' || ch > '9') return std::nullopt;
    v = v * 10 + (ch - '0');
  }
  c.i += n;
  return v;
}

// Consumes one character from the set. A mismatch or the end of the text leaves the cursor alone,
// so the caller can try another alternative at the same place.
bool expect(DateCursor& c, std::string_view any_of) {
  if (c.i < c.s.size() && any_of.find(c.s[c.i]) != std::string_view::npos) {
    ++c.i;
    return true;
  }
  return false;
}

// month must be 1 to 12, since it indexes the table. The century rule makes February 1900 28 days
// long and February 2000 29.
int days_in_month(int year, int month) {
  static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return month == 2 && leap ? 29 : days[month - 1];
}

}  // namespace

Result<DateTime> parse_rfc3339(std::string_view text) {
  DateCursor c{text};
  DateTime d;
  // Reads a fixed-width number within [lo, hi].
  auto field = [&c](int& out, std::size_t width, const char* name, int lo, int hi) -> Status {
    // Saved before digits() moves the cursor, so a range error points at the start of the field:
    // month 13 in "2026-13-01" is reported at offset 5, not 7.
    std::size_t at = c.i;
    auto v = digits(c, width);
    if (!v) return date_error("expected " + std::to_string(width) + " digits for the " + name, at);
    if (*v < lo || *v > hi) return date_error(std::string("the ") + name + " is out of range", at);
    out = *v;
    return {};
  };
  auto sep = [&c](std::string_view any_of, const char* what) -> Status {
    if (!expect(c, any_of)) return date_error(std::string("expected ") + what, c.i);
    return {};
  };

  if (auto st = field(d.year, 4, "year", 0, 9999); !st) return Unexpected{st.error()};
  if (auto st = sep("-", "'-' after the year"); !st) return Unexpected{st.error()};
  if (auto st = field(d.month, 2, "month", 1, 12); !st) return Unexpected{st.error()};
  if (auto st = sep("-", "'-' after the month"); !st) return Unexpected{st.error()};
  // Year and month must already be read and in range here, because they set the upper limit:
  // 2026-02 allows 28 days, 2024-02 allows 29.
  if (auto st = field(d.day, 2, "day", 1, days_in_month(d.year, d.month)); !st) return Unexpected{st.error()};
  // RFC 3339 allows "t", and a space for readability, in place of "T".
  if (auto st = sep("Tt ", "'T' between the date and the time"); !st) return Unexpected{st.error()};
  if (auto st = field(d.hour, 2, "hour", 0, 23); !st) return Unexpected{st.error()};
  if (auto st = sep(":", "':' after the hour"); !st) return Unexpected{st.error()};
  if (auto st = field(d.minute, 2, "minute", 0, 59); !st) return Unexpected{st.error()};
  if (auto st = sep(":", "':' after the minute"); !st) return Unexpected{st.error()};
  if (auto st = field(d.second, 2, "second", 0, 60); !st) return Unexpected{st.error()};  // 60: leap second

  if (expect(c, ".")) {
    std::size_t start = c.i, n = 0;
    std::uint32_t ns = 0;
    while (c.i < text.size() && text[c.i] >= '0' && text[c.i] <= '9') {
      // Digits after the ninth are consumed but dropped, which truncates to nanoseconds and keeps
      // ns at 999999999 or less, within 32 bits.
      if (n < 9) ns = ns * 10 + static_cast<std::uint32_t>(text[c.i] - '0');
      ++n;
      ++c.i;
    }
    if (n == 0) return date_error("expected digits after '.'", start);
    // Scales a short fraction up to nanoseconds: ".25" leaves ns = 25 and n = 2, and seven
    // multiplications give 250000000.
    for (; n < 9; ++n) ns *= 10;
    d.nanosecond = ns;
  }

  std::size_t at = c.i;
  if (expect(c, "Zz")) {
    d.offset_minutes = 0;
  } else if (expect(c, "+-")) {
    // The sign is read back through `at`, since expect() has already stepped over it. It is
    // applied to the whole sum below, so "-05:30" gives -(5 * 60 + 30) = -330.
    int sign = text[at] == '-' ? -1 : 1;
    int oh = 0, om = 0;
    if (auto st = field(oh, 2, "offset hour", 0, 23); !st) return Unexpected{st.error()};
    if (auto st = sep(":", "':' in the offset"); !st) return Unexpected{st.error()};
    if (auto st = field(om, 2, "offset minute", 0, 59); !st) return Unexpected{st.error()};
    d.offset_minutes = sign * (oh * 60 + om);
  } else {
    return date_error("expected a time offset ('Z' or +hh:mm)", at);
  }
  if (c.i != text.size()) return date_error("unexpected trailing characters", c.i);
  return d;
}

Result<json> parse_json(std::string_view body) {
  // The JSON library throws on malformed text; catching here keeps to the error-as-value style of
  // the other functions.
  try {
    return json::parse(body.begin(), body.end());
  } catch (const json::exception& e) {
    return fail(e.what());
  }
}

Result<Manifest> read_manifest(const json& doc) {
  if (!doc.is_object()) return fail(errors::invalid_type(describe(doc), "a release manifest object"));
  Manifest m;

  // `name` is the older spelling of `version`.
  const json* version = member(doc, "version");
  // Also used when `version` is null. A `version` of the wrong type does not fall back to `name`
  // but fails below.
  if (!version) version = member(doc, "name");
  if (!version) return fail(errors::missing_field("version"));
  if (!version->is_string()) return fail(errors::invalid_type(describe(*version), kExpectString));
  auto parsed = util::Version::parse(util::without_v_prefix(version->get_ref<const std::string&>()));
  if (!parsed) return Unexpected{parsed.error()};
  m.version = std::move(*parsed);

  auto notes = optional_string(doc, "notes");
  if (!notes) return Unexpected{notes.error()};
  m.notes = std::move(*notes);

  // The date may be left out, but one that is present and malformed fails the whole manifest.
  if (const json* date = member(doc, "pub_date")) {
    if (!date->is_string()) return fail(errors::invalid_type(describe(*date), kExpectString));
    auto when = parse_rfc3339(date->get_ref<const std::string&>());
    if (!when) return fail(errors::invalid_value("pub_date", when.error().message));
    m.pub_date = *when;
  }

  if (const json* platforms = member(doc, "platforms")) {
    if (!platforms->is_object()) return fail(errors::invalid_type(describe(*platforms), "a map of platforms"));
    // Makes the list present even when the object is empty, so pick_release then reports a missing
    // platform and does not look for a top-level entry.
    m.platforms.emplace();
    for (auto it = platforms->begin(); it != platforms->end(); ++it) {
      // Entries for other platforms are checked too, and a fault in one of them fails the
      // document.
      auto entry = read_platform_entry(it.value());
      if (!entry) return Unexpected{entry.error()};
      m.platforms->emplace_back(it.key(), std::move(*entry));
    }
    return m;
  }

  const json* url = member(doc, "url");
  if (!url) return fail(std::string(errors::kUrlNotSet));
  auto parsed_url = read_url(*url);
  if (!parsed_url) return Unexpected{parsed_url.error()};
  const json* sig = member(doc, "signature");
  if (!sig) return fail(std::string(errors::kSignatureNotSet));
  if (!sig->is_string()) return fail(errors::invalid_type(describe(*sig), kExpectString));
  m.release = ReleaseEntry{std::move(*parsed_url), sig->get<std::string>()};
  return m;
}

std::vector<std::string> platform_keys(std::string_view target, std::string_view arch, std::string_view bundle_type) {
  // The more specific key comes first, as pick_release takes the first match: "darwin-x86_64-app"
  // before "darwin-x86_64".
  std::string base = std::string(target) + "-" + std::string(arch);
  return {base + "-" + std::string(bundle_type), base};
}

Result<ReleaseEntry> pick_release(const Manifest& manifest, const std::vector<std::string>& keys) {
  if (!manifest.platforms) {
    if (manifest.release) return *manifest.release;
    return fail(std::string(errors::kUrlNotSet));
  }
  // The outer loop runs over the keys, so their order decides between several matches, whatever
  // the order of the entries in the manifest.
  for (const auto& key : keys) {
    auto it = std::find_if(manifest.platforms->begin(), manifest.platforms->end(),
                           [&key](const auto& p) { return p.first == key; });
    if (it != manifest.platforms->end()) return it->second;
  }
  return fail(errors::no_platform(keys));
}

std::string expand_placeholders(std::string_view endpoint, const PlaceholderValues& values) {
  std::string out(endpoint);
  auto replace_all = [&out](std::string_view from, std::string_view to) {
    // The search resumes behind the inserted text, so a value that contains the searched text is
    // not expanded again in this pass and the loop ends.
    for (std::size_t at = out.find(from); at != std::string::npos; at = out.find(from, at + to.size())) {
      out.replace(at, from.size(), to);
    }
  };
  std::string version;
  // Unsigned, so that bytes from 0x80 up compare as large values and print as two hex digits.
  for (unsigned char ch : values.current_version) {
    // "+" is encoded because a query string commonly reads it as a space: "1.0.0+build.5" becomes
    // "1.0.0%2Bbuild.5". A space itself passes unchanged.
    if (ch < 0x20 || ch >= 0x7f || ch == '+') {
      // Room for "%", two hex digits and the terminating null.
      char buf[4];
      std::snprintf(buf, sizeof buf, "%%%02X", ch);
      version += buf;
    } else {
      version += static_cast<char>(ch);
    }
  }
  // Holds views, so `version` must be complete before this point and stay unchanged after it. The
  // other three values are inserted without encoding.
  const std::pair<std::string_view, std::string_view> table[] = {
      {"current_version", version},
      {"target", values.target},
      {"arch", values.arch},
      {"bundle_type", values.bundle_type},
  };
  for (const auto& [name, value] : table) {
    replace_all("%7B%7B" + std::string(name) + "%7D%7D", value);
    replace_all("{{" + std::string(name) + "}}", value);
  }
  return out;
}

}  // namespace nilo::update
