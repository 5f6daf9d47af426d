// URL patterns after the WHATWG URL Pattern Standard.
//
// A pattern is built from a constructor string ("https://example.com/:id/*"),
// optionally relative to a base URL, or from a UrlPatternInit of per-component
// pattern strings, and matches URLs component by component. Components are
// canonicalized with the URL parser of url.h; each compiles to an ECMAScript
// regular expression with the "v" flag ("vi" with ignore_case), run by the
// engine of util/regex/regex.h, so results (including the groups) are those the
// standard defines.
//
// Matching has a work budget (see util/regex/regex.h): an input that would
// make a pattern backtrack without end, or nest too deep, makes exec() and
// test() fail with an error saying so; that is neither a match nor a proof of
// no match, and the caller decides what it means. A component that does not
// match settles the answer as no match even when another ran out of budget.
//
// A UrlPattern is an immutable value, cheap to copy; it may be used from any
// number of threads at once.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "util/result.h"

namespace nilo::util {

class Url;

// Per-component pattern strings (or, as a match input, component values). A
// component that is not set is absent, which differs from an empty string.
struct UrlPatternInit {
  std::optional<std::string> protocol;
  std::optional<std::string> username;
  std::optional<std::string> password;
  std::optional<std::string> hostname;
  std::optional<std::string> port;
  std::optional<std::string> pathname;
  std::optional<std::string> search;
  std::optional<std::string> hash;
  std::optional<std::string> base_url;

  friend bool operator==(const UrlPatternInit&, const UrlPatternInit&) = default;
};

struct UrlPatternOptions {
  bool ignore_case = false;
};

struct UrlPatternComponentResult {
  std::string input;
  // Group name and value, in the order the groups appear; nullopt for an
  // optional group that matched nothing.
  std::vector<std::pair<std::string, std::optional<std::string>>> groups;
};

using UrlPatternInput = std::variant<std::string, UrlPatternInit>;

struct UrlPatternResult {
  std::vector<UrlPatternInput> inputs;
  UrlPatternComponentResult protocol;
  UrlPatternComponentResult username;
  UrlPatternComponentResult password;
  UrlPatternComponentResult hostname;
  UrlPatternComponentResult port;
  UrlPatternComponentResult pathname;
  UrlPatternComponentResult search;
  UrlPatternComponentResult hash;
};

// The answer of test(). Not a bool, so that "could not tell" is never read
// as either answer by accident.
enum class UrlPatternMatch { Matched, NoMatch, BudgetExceeded };

class UrlPattern {
 public:
  // new URLPattern(input, baseURL, options). Fails for malformed pattern
  // syntax, a component that does not canonicalize, a bad regular expression,
  // a base URL that does not parse, a relative pattern without a base, or a
  // protocol expression that cannot be tested against the special schemes
  // within the work budget.
  static Result<UrlPattern> parse(std::string_view input, std::optional<std::string_view> base_url = std::nullopt,
                                  UrlPatternOptions options = {});
  // new URLPattern(init, options).
  static Result<UrlPattern> create(const UrlPatternInit& init, UrlPatternOptions options = {});

  // The standard's "parse a constructor string": the components the string
  // names, before defaults and canonicalization. For callers that adjust the
  // components before create().
  static Result<UrlPatternInit> parse_constructor_string(std::string_view input);

  // exec(input, baseURL): nullopt when the input does not match, or does not
  // parse as a URL (relative to base_url when given); an error when the
  // match ran out of its work budget.
  Result<std::optional<UrlPatternResult>> exec(std::string_view input,
                                               std::optional<std::string_view> base_url = std::nullopt) const;
  // exec(init): components are canonicalized as URL components, filled in
  // from init.base_url as the standard says.
  Result<std::optional<UrlPatternResult>> exec(const UrlPatternInit& input) const;
  Result<std::optional<UrlPatternResult>> exec(const Url& url) const;

  // test(): whether exec() finds a match, or that it ran out of its budget.
  UrlPatternMatch test(std::string_view input, std::optional<std::string_view> base_url = std::nullopt) const;
  UrlPatternMatch test(const UrlPatternInit& input) const;
  UrlPatternMatch test(const Url& url) const;

  // The normalized pattern strings.
  const std::string& protocol() const;
  const std::string& username() const;
  const std::string& password() const;
  const std::string& hostname() const;
  const std::string& port() const;
  const std::string& pathname() const;
  const std::string& search() const;
  const std::string& hash() const;

  bool has_regexp_groups() const;

  struct Compiled;  // the compiled components; private to urlpattern.cpp

 private:
  explicit UrlPattern(std::shared_ptr<const Compiled> c) : c_(std::move(c)) {}
  std::shared_ptr<const Compiled> c_;
};

}  // namespace nilo::util
