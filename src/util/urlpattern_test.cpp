/*
 * Checks URL patterns against the web-platform-tests data and against hand-written cases for
 * errors, named groups and the matcher's work budget. The conformance test loads the JSON cases,
 * builds a pattern from each as the web constructor would, and compares its components, its match
 * result and its groups with the expected ones. A case reports its differences as text, and empty
 * text means it passed, so one run lists each failing case. Expectations that the data leaves out
 * are derived from the constructor arguments.
 */
#include "util/urlpattern.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <iostream>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "support/result_matchers.h"
#include "util/url.h"

namespace nilo::util {
namespace {

using test::IsOk;
using test::FailsWith;
using ::testing::HasSubstr;

using nlohmann::json;

// The data file escapes some lone UTF-16 surrogates, which JSON readers of
// UTF-8 text refuse. The harness passes them through WebIDL's USVString
// conversion, which turns each into U+FFFD; do the same on the text.
std::string lone_surrogates_to_replacement(const std::string& text) {
  auto hex4 = [&](std::size_t at) -> std::optional<unsigned> {
    if (at + 6 > text.size() || text[at] != '\\' || text[at + 1] != 'u') return std::nullopt;
    unsigned v = 0;
    for (std::size_t k = at + 2; k < at + 6; ++k) {
      char c = text[k];
      v *= 16;
      if (c >= '0' && c <= '9') v += static_cast<unsigned>(c - '0');
      else if (c >= 'a' && c <= 'f') v += static_cast<unsigned>(c - 'a' + 10);
      else if (c >= 'A' && c <= 'F') v += static_cast<unsigned>(c - 'A' + 10);
      else return std::nullopt;
    }
    return v;
  };
  std::string out;
  for (std::size_t i = 0; i < text.size();) {
    if (text[i] != '\\') {
      out += text[i++];
      continue;
    }
    auto v = hex4(i);
    if (!v) {  // some other escape: copy it whole
      out += text.substr(i, 2);
      i += 2;
      continue;
    }
    // A lead followed by a trail is a valid pair, and its twelve characters stay as they are. A
    // lone lead uses up only its own six, so the escape after it is judged separately.
    if (*v >= 0xD800 && *v <= 0xDBFF) {
      auto trail = hex4(i + 6);
      if (trail && *trail >= 0xDC00 && *trail <= 0xDFFF) {
        out += text.substr(i, 12);
        i += 12;
        continue;
      }
      out += "\\uFFFD";
    } else if (*v >= 0xDC00 && *v <= 0xDFFF) {
      out += "\\uFFFD";
    } else {
      out += text.substr(i, 6);
    }
    i += 6;
  }
  return out;
}

// The replacement has to run on the raw text, before the JSON parser sees it. A data file that
// cannot be opened throws, which the conformance test reports as its failure.
json load_cases() {
  const std::string path = std::string(NILO_TESTDATA_DIR) + "/wpt/urlpatterntestdata.json";
  std::ifstream file(path);
  if (!file) throw std::runtime_error("cannot open " + path);
  std::stringstream ss;
  ss << file.rdbuf();
  return json::parse(lone_surrogates_to_replacement(ss.str()));
}

// These names serve both as JSON keys and as arguments to the lookup functions below, so their
// spelling must agree with both.
const char* const kComponents[] = {"protocol", "username", "password", "hostname",
                                   "port",     "pathname", "search",   "hash"};

// A key that is absent leaves the member nullopt, while a key with "" sets it to empty text.
// Pattern construction treats the two differently, so they must not be merged here.
UrlPatternInit init_from_json(const json& j) {
  UrlPatternInit init;
  auto get = [&](const char* key, std::optional<std::string>& out) {
    if (j.contains(key)) out = j.at(key).get<std::string>();
  };
  get("protocol", init.protocol);
  get("username", init.username);
  get("password", init.password);
  get("hostname", init.hostname);
  get("port", init.port);
  get("pathname", init.pathname);
  get("search", init.search);
  get("hash", init.hash);
  get("baseURL", init.base_url);
  return init;
}

// Any name but the first seven falls through to the hash, so a misspelled component is not noticed
// here.
const std::string& pattern_component(const UrlPattern& p, const std::string& name) {
  if (name == "protocol") return p.protocol();
  if (name == "username") return p.username();
  if (name == "password") return p.password();
  if (name == "hostname") return p.hostname();
  if (name == "port") return p.port();
  if (name == "pathname") return p.pathname();
  if (name == "search") return p.search();
  return p.hash();
}

const UrlPatternComponentResult& result_component(const UrlPatternResult& r, const std::string& name) {
  if (name == "protocol") return r.protocol;
  if (name == "username") return r.username;
  if (name == "password") return r.password;
  if (name == "hostname") return r.hostname;
  if (name == "port") return r.port;
  if (name == "pathname") return r.pathname;
  if (name == "search") return r.search;
  return r.hash;
}

// An entry without the list is treated as having an empty one.
bool in_list(const json& entry, const char* list, const std::string& name) {
  if (!entry.contains(list)) return false;
  for (const auto& v : entry.at(list)) {
    if (v == name) return true;
  }
  return false;
}

// The pattern string the harness expects for a component it leaves out of
// expected_obj, derived from the constructor arguments as it does.
std::string derived_expectation(const json& entry, const std::string& component) {
  const json& args = entry.at("pattern");
  std::optional<Url> base;
  // The base comes from the dictionary's non-empty baseURL or from a string as second argument.
  // One that does not parse is ignored, and the components then fall back to "*".
  if (!args.empty() && args[0].is_object() && args[0].contains("baseURL") &&
      !args[0]["baseURL"].get<std::string>().empty()) {
    auto b = Url::parse(args[0]["baseURL"].get<std::string>());
    if (b) base = b.value();
  } else if (args.size() > 1 && args[1].is_string()) {
    auto b = Url::parse(args[1].get<std::string>());
    if (b) base = b.value();
  }
  // For each component, the ones whose presence in the dictionary stops it from inheriting from
  // the base URL. With only a pathname and a baseURL given, the hostname still comes from the
  // base, but the search becomes "*".
  static const std::map<std::string, std::vector<std::string>> kEarlier = {
      {"protocol", {}},
      {"hostname", {"protocol"}},
      {"port", {"protocol", "hostname"}},
      {"username", {}},
      {"password", {}},
      {"pathname", {"protocol", "hostname", "port"}},
      {"search", {"protocol", "hostname", "port", "pathname"}},
      {"hash", {"protocol", "hostname", "port", "pathname", "search"}},
  };
  const bool dict = !args.empty() && args[0].is_object();
  // The order of these checks decides the result: the explicit empty list wins over a written
  // value, that over the inheritance rule, and that over the base URL.
  if (in_list(entry, "exactly_empty_components", component)) return "";
  // A component written as an empty string does not return here and goes on to the rules below.
  if (dict && args[0].contains(component) && !args[0][component].get<std::string>().empty()) {
    return args[0][component].get<std::string>();
  }
  // Presence alone counts here, even with an empty value. The rule applies to dictionaries only;
  // string patterns go straight on to the base URL.
  if (dict) {
    for (const auto& earlier : kEarlier.at(component)) {
      if (args[0].contains(earlier)) return "*";
    }
  }
  if (base && component != "username" && component != "password") {
    if (component == "protocol") return std::string(base->scheme());
    if (component == "hostname") return base->hostname();
    if (component == "port") return base->port();
    if (component == "pathname") return base->pathname();
    // Url keeps the leading "?" and "#" in its search and hash, but pattern components are written
    // without them.
    if (component == "search") return base->search().empty() ? "" : base->search().substr(1);
    return base->hash().empty() ? "" : base->hash().substr(1);
  }
  return "*";
}

// One case, as the web-platform-tests harness runs it; returns what differs.
std::string run_case(const json& entry) {
  const json& args = entry.at("pattern");
  const bool expect_error = entry.contains("expected_obj") && entry["expected_obj"] == "error";

  // The argument list as WebIDL resolves the constructor overloads.
  std::optional<Result<UrlPattern>> built;
  // Marks argument lists that WebIDL refuses before any pattern is built. The C++ calls have no
  // such form, so the refusal is recorded here and built stays empty.
  bool binding_error = false;
  UrlPatternOptions options;
  if (args.empty()) {
    built = UrlPattern::create(UrlPatternInit{}, options);
  } else if (args[0].is_string()) {
    std::optional<std::string> base;
    if (args.size() > 1 && args[1].is_string()) {
      base = args[1].get<std::string>();
      if (args.size() > 2) options.ignore_case = args[2].value("ignoreCase", false);
    } else if (args.size() > 1 && args[1].is_object()) {
      // (input, options); with a third argument the three-argument overload
      // applies and a string is no options dictionary.
      if (args.size() > 2) binding_error = true;
      options.ignore_case = args[1].value("ignoreCase", false);
    }
    if (!binding_error) {
      built = base ? UrlPattern::parse(args[0].get<std::string>(), std::string_view(*base), options)
                   : UrlPattern::parse(args[0].get<std::string>(), std::nullopt, options);
    }
  } else {
    if (args.size() > 1 && args[1].is_string()) {
      binding_error = true;  // a base URL beside a dictionary
    } else {
      if (args.size() > 1) options.ignore_case = args[1].value("ignoreCase", false);
      built = UrlPattern::create(init_from_json(args[0]), options);
    }
  }
  // The binding error must be tested first, because built holds no value in that case and may not
  // be dereferenced.
  const bool failed = binding_error || !built->ok();
  if (expect_error) return failed ? "" : "expected a construction error";
  if (failed) return "unexpected construction error: " + (binding_error ? "binding" : built->error().message);
  const UrlPattern& pattern = built->value();

  // Differences accumulate over all components, so one failing case shows everything that is wrong
  // with it.
  std::string diff;
  for (std::string c : kComponents) {
    std::string want;
    if (entry.contains("expected_obj") && entry["expected_obj"].contains(c)) {
      want = entry["expected_obj"][c].get<std::string>();
    } else {
      want = derived_expectation(entry, c);
    }
    if (pattern_component(pattern, c) != want) {
      diff += " " + c + ": got \"" + pattern_component(pattern, c) + "\" want \"" + want + "\";";
    }
  }
  // A pattern that came out wrong is not matched as well, since its match results would only
  // repeat the same fault.
  if (!diff.empty() || !entry.contains("inputs")) return diff;

  const json& inputs = entry.at("inputs");
  if (entry.contains("expected_match") && entry["expected_match"] == "error") {
    // Only a dictionary with a base URL beside it throws; our API cannot be
    // called that way.
    bool throws = !inputs.empty() && inputs[0].is_object() && inputs.size() > 1;
    return throws ? "" : "expected a match error";
  }
  // Starts as a successful run without a match, only to have a value that each branch below
  // replaces.
  Result<std::optional<UrlPatternResult>> run = std::optional<UrlPatternResult>();
  UrlPatternMatch tested = UrlPatternMatch::NoMatch;
  if (inputs.empty()) {
    run = pattern.exec(UrlPatternInit{});
    tested = pattern.test(UrlPatternInit{});
  } else if (inputs[0].is_string()) {
    std::optional<std::string> base;
    if (inputs.size() > 1) base = inputs[1].get<std::string>();
    // The view points into base, so base has to live until both calls are done.
    auto b = base ? std::optional<std::string_view>(*base) : std::nullopt;
    run = pattern.exec(inputs[0].get<std::string>(), b);
    tested = pattern.test(inputs[0].get<std::string>(), b);
  } else {
    run = pattern.exec(init_from_json(inputs[0]));
    tested = pattern.test(init_from_json(inputs[0]));
  }
  if (!run) return " exec(): " + run.error().message;
  const std::optional<UrlPatternResult>& result = run.value();
  // Both an absent and a null expected_match mean that no match is wanted; only an object
  // describes one.
  const json expected = entry.value("expected_match", json());
  const bool want_match = expected.is_object();
  const auto want_test = want_match ? UrlPatternMatch::Matched : UrlPatternMatch::NoMatch;
  if (tested != want_test) return " test(): got " + std::string(want_match ? "no match" : "a match");
  // exec() and test() are separate calls, so each is held to the same expectation.
  if (result.has_value() != want_match) return " exec(): match differs from test()";
  if (!want_match) return "";

  // Unless the data says otherwise, the result must hand back the inputs it was given.
  const json& want_inputs = expected.contains("inputs") ? expected["inputs"] : inputs;
  if (want_inputs.size() != result->inputs.size()) diff += " inputs: count differs;";
  for (std::size_t i = 0; i < want_inputs.size() && i < result->inputs.size(); ++i) {
    const auto& got = result->inputs[i];
    if (want_inputs[i].is_string()) {
      // The alternative is checked first because std::get throws on the wrong one.
      if (!std::holds_alternative<std::string>(got) || std::get<std::string>(got) != want_inputs[i])
        diff += " inputs[" + std::to_string(i) + "] differs;";
    } else if (!std::holds_alternative<UrlPatternInit>(got) ||
               !(std::get<UrlPatternInit>(got) == init_from_json(want_inputs[i]))) {
      diff += " inputs[" + std::to_string(i) + "] differs;";
    }
  }
  for (std::string c : kComponents) {
    json want;
    if (expected.contains(c)) {
      want = expected[c];
    } else {
      // A component the data leaves out is expected to be a wildcard that matched empty text,
      // which yields the unnamed group "0" with "". A component listed as exactly empty has no
      // group at all.
      want = {{"input", ""}, {"groups", json::object()}};
      if (!in_list(entry, "exactly_empty_components", c)) want["groups"]["0"] = "";
    }
    const auto& got = result_component(*result, c);
    if (got.input != want["input"].get<std::string>()) {
      diff += " " + c + ".input: got \"" + got.input + "\" want " + want["input"].dump() + ";";
    }
    // Rebuilding the groups as a JSON object makes the comparison independent of their order. A
    // group that took no part becomes null, which keeps it apart from one that matched empty text.
    json got_groups = json::object();
    for (const auto& [name, value] : got.groups) got_groups[name] = value ? json(*value) : json();
    if (got_groups != want["groups"]) {
      diff += " " + c + ".groups: got " + got_groups.dump() + " want " + want["groups"].dump() + ";";
    }
  }
  return diff;
}

TEST(UrlPatternConformance, WebPlatformTestData) {
  json cases;
  ASSERT_NO_THROW(cases = load_cases());
  int string_total = 0, string_passed = 0, dict_total = 0, dict_passed = 0;
  std::vector<std::string> failures;
  for (const auto& entry : cases) {
    const json& args = entry.at("pattern");
    // A case without arguments counts as a dictionary, in line with run_case, which builds it from
    // an empty init.
    const bool string_form = !args.empty() && args[0].is_string();
    (string_form ? string_total : dict_total)++;
    std::string diff = run_case(entry);
    if (diff.empty()) {
      (string_form ? string_passed : dict_passed)++;
    } else {
      // The replace handler keeps dump() from throwing on text that is not valid UTF-8.
      failures.push_back(args.dump(-1, ' ', false, json::error_handler_t::replace) + " inputs " +
                         entry.value("inputs", json()).dump(-1, ' ', false, json::error_handler_t::replace) + ":" +
                         diff);
    }
  }
  std::cout << "URLPattern constructor-string conformance: " << string_passed << "/" << string_total << "\n"
            << "URLPattern dictionary conformance: " << dict_passed << "/" << dict_total << "\n";
  // Failures are added one by one after the totals are printed, so a bad case does not stop the
  // others from being reported.
  for (const auto& f : failures) ADD_FAILURE() << f;
  // Only the number of string cases is pinned; it guards against cases vanishing unnoticed when
  // the data is replaced.
  EXPECT_EQ(string_total, 69) << "the data file changed";
}

TEST(UrlPattern, ConstructorStringLeavesUnwrittenComponentsAbsent) {
  // Callers that adjust components before create() rely on telling "not
  // written" from "written empty".
  auto init = UrlPattern::parse_constructor_string("https://example.com");
  ASSERT_THAT(init, IsOk());
  EXPECT_EQ(init->protocol, "https");
  EXPECT_EQ(init->hostname, "example.com");
  EXPECT_EQ(init->port, "");  // a hostname without a port means the default port
  EXPECT_EQ(init->pathname, std::nullopt);
  EXPECT_EQ(init->search, std::nullopt);
  EXPECT_EQ(init->username, std::nullopt);

  // The bare "?" is enough to make the search present but empty, while the hash, with no "#"
  // written, stays absent.
  auto with_empty_query = UrlPattern::parse_constructor_string("https://example.com/?");
  ASSERT_THAT(with_empty_query, IsOk());
  EXPECT_EQ(with_empty_query->pathname, "/");
  EXPECT_EQ(with_empty_query->search, "");
  EXPECT_EQ(with_empty_query->hash, std::nullopt);
}

TEST(UrlPattern, ExecOfAParsedUrlReportsNamedGroups) {
  auto pattern = UrlPattern::parse("https://:sub.example.com/items/:id(\\d+)/*");
  ASSERT_THAT(pattern, IsOk());
  EXPECT_TRUE(pattern->has_regexp_groups());
  auto url = Url::parse("https://shop.example.com/items/42/reviews/latest?x=1");
  ASSERT_THAT(url, IsOk());
  auto run = pattern->exec(url.value());
  ASSERT_THAT(run, IsOk());
  const auto& m = run.value();
  ASSERT_TRUE(m.has_value());
  using Groups = std::vector<std::pair<std::string, std::optional<std::string>>>;
  EXPECT_EQ(m->hostname.groups, (Groups{{"sub", "shop"}}));
  // The wildcard crosses slashes, so "0" takes both remaining segments. The slash before it is the
  // group's prefix and stays out of the capture.
  EXPECT_EQ(m->pathname.groups, (Groups{{"id", "42"}, {"0", "reviews/latest"}}));
  // The pattern writes no search, so any query matches, and the input is reported without its "?".
  EXPECT_EQ(m->search.input, "x=1");
  ASSERT_EQ(m->inputs.size(), 1u);
  EXPECT_EQ(std::get<std::string>(m->inputs[0]), url->href());

  EXPECT_EQ(pattern->test("https://shop.example.com/items/abc/x"), UrlPatternMatch::NoMatch);
  EXPECT_EQ(pattern->test("https://shop.example.com:8443/items/42/x"), UrlPatternMatch::NoMatch);  // default port only
  // Input that does not parse as a URL is an ordinary non-match, not an error.
  EXPECT_EQ(pattern->test("not a url"), UrlPatternMatch::NoMatch);
}

TEST(UrlPattern, ErrorsSayWhatIsWrong) {
  auto relative = UrlPattern::parse("/foo");
  ASSERT_THAT(relative, FailsWith("invalid URL pattern: relative pattern without a base URL"));
  // The parser compares each new group name with those already added, so the second ":id" is the
  // one that fails.
  auto duplicate = UrlPattern::create(UrlPatternInit{.pathname = std::string("/:id/:id")});
  ASSERT_THAT(duplicate, FailsWith("invalid URL pattern: duplicate group name id"));
  auto bad_host = UrlPattern::create(UrlPatternInit{.hostname = std::string("bad host")});
  // Only the stable part of the message is compared, since more detail may stand around it.
  ASSERT_THAT(bad_host, FailsWith(HasSubstr("cannot canonicalize hostname")));
}

TEST(UrlPattern, AMatchThatRunsOutOfBudgetSaysSoInsteadOfNoMatch) {
  // Nested quantifiers over forty "a"s backtrack for hours without a budget.
  const std::string url = "https://example.com/" + std::string(40, 'a');
  // The group can split a run of "a"s in exponentially many ways, and with no "c" at the end the
  // matcher has to try them all before it can say no.
  auto pattern = UrlPattern::parse("https://example.com/:x((?:a+)+)c");
  ASSERT_THAT(pattern, IsOk());
  EXPECT_EQ(pattern->test(url), UrlPatternMatch::BudgetExceeded);
  auto run = pattern->exec(url);
  // exec() has no third outcome as test() does, so it reports the spent budget as an error naming
  // the component.
  ASSERT_THAT(run, FailsWith("URL pattern match gave up in the pathname: regular expression ran out of its work budget"));
  // The same pattern settles short inputs both ways, which shows that the length of the input and
  // not the pattern alone exhausts the budget.
  EXPECT_EQ(pattern->test("https://example.com/aaac"), UrlPatternMatch::Matched);
  EXPECT_EQ(pattern->test("https://example.com/aaab"), UrlPatternMatch::NoMatch);

  // Another component that does not match settles it, whichever comes first.
  auto other_host = UrlPattern::parse("https://other.example/:x((?:a+)+)c");
  ASSERT_THAT(other_host, IsOk());
  EXPECT_EQ(other_host->test(url), UrlPatternMatch::NoMatch);
  auto other_hash = UrlPattern::parse("https://example.com/:x((?:a+)+)c#top");
  ASSERT_THAT(other_hash, IsOk());
  // The hash is compared after the pathname, so giving up there must not end the check early. Only
  // when the other components match, as with "#top", does the result stay undecided.
  EXPECT_EQ(other_hash->test(url + "#bottom"), UrlPatternMatch::NoMatch);
  EXPECT_EQ(other_hash->test(url + "#top"), UrlPatternMatch::BudgetExceeded);
}

// Path and query are both matched by wildcards here, over 2,000,000 and 500,000 characters. This
// passes only if the matcher neither recurses for each character nor holds long inputs to a fixed
// number of steps.
TEST(UrlPattern, VeryLongUrlMatchesAWildcardPath) {
  auto pattern = UrlPattern::parse("https://example.com/*");
  ASSERT_THAT(pattern, IsOk());
  std::string url = "https://example.com/" + std::string(2'000'000, 'p') + "?" + std::string(500'000, 'q');
  EXPECT_EQ(pattern->test(url), UrlPatternMatch::Matched);
}

}  // namespace
}  // namespace nilo::util
