#include "util/urlpattern.h"

#include <array>

#include "util/url.h"
#include "util/urlpattern_component.h"
#include "util/urlpattern_constructor.h"
#include "util/urlpattern_errors.h"

namespace nilo::util {

using namespace urlpattern_detail;

struct UrlPattern::Compiled {
  Component protocol;
  Component username;
  Component password;
  Component hostname;
  Component port;
  Component pathname;
  Component search;
  Component hash;
};

namespace {

enum class InitType { Pattern, Url };

std::string process_base_url_string(std::string_view input, InitType type) {
  if (type != InitType::Pattern) return std::string(input);
  return escape_pattern_string(input);
}

bool is_absolute_pathname(std::string_view input, InitType type) {
  if (input.empty()) return false;
  if (input[0] == '/') return true;
  if (type == InitType::Url) return false;
  if (input.size() < 2) return false;
  if (input[0] == '\\' && input[1] == '/') return true;
  if (input[0] == '{' && input[1] == '/') return true;
  return false;
}

std::string serialize_port(const Url& url) {
  auto p = url.port_number();
  return p ? std::to_string(*p) : std::string();
}

// "process a URLPatternInit". Values given to the function (all null here but
// for matching, where they start as empty strings) seed the result.
Result<UrlPatternInit> process_init(const UrlPatternInit& init, InitType type, bool seed_empty) {
  UrlPatternInit result;
  if (seed_empty) {
    result.protocol = result.username = result.password = result.hostname = "";
    result.port = result.pathname = result.search = result.hash = "";
  }
  std::optional<Url> base_url;
  if (init.base_url) {
    auto parsed = Url::parse(*init.base_url);
    if (!parsed) {
      return fail(std::string(urlpattern_error::kBadBaseUrl) + std::string(url_error_name(parsed.error())));
    }
    base_url = std::move(parsed.value());
    const Url& b = *base_url;
    if (!init.protocol) result.protocol = process_base_url_string(b.scheme(), type);
    if (type != InitType::Pattern && !init.protocol && !init.hostname && !init.port && !init.username) {
      result.username = process_base_url_string(b.username(), type);
    }
    if (type != InitType::Pattern && !init.protocol && !init.hostname && !init.port && !init.username &&
        !init.password) {
      result.password = process_base_url_string(b.password(), type);
    }
    if (!init.protocol && !init.hostname) {
      result.hostname = process_base_url_string(b.has_host() ? b.hostname() : std::string(), type);
    }
    if (!init.protocol && !init.hostname && !init.port) result.port = serialize_port(b);
    if (!init.protocol && !init.hostname && !init.port && !init.pathname) {
      result.pathname = process_base_url_string(b.pathname(), type);
    }
    if (!init.protocol && !init.hostname && !init.port && !init.pathname && !init.search) {
      result.search = process_base_url_string(b.query().value_or(""), type);
    }
    if (!init.protocol && !init.hostname && !init.port && !init.pathname && !init.search && !init.hash) {
      result.hash = process_base_url_string(b.fragment().value_or(""), type);
    }
  }
  const bool url = type == InitType::Url;
  if (init.protocol) {
    std::string stripped = *init.protocol;
    if (!stripped.empty() && stripped.back() == ':') stripped.pop_back();
    if (url) {
      auto r = encode_protocol(stripped);
      if (!r) return Unexpected{r.error()};
      result.protocol = std::move(r.value());
    } else {
      result.protocol = std::move(stripped);
    }
  }
  auto apply = [&](const std::optional<std::string>& in, std::optional<std::string>& out,
                   Result<std::string> (*encode)(std::string_view)) -> Status {
    if (!in) return {};
    if (!url) {
      out = *in;
      return {};
    }
    auto r = encode(*in);
    if (!r) return Unexpected{r.error()};
    out = std::move(r.value());
    return {};
  };
  if (auto s = apply(init.username, result.username, encode_username); !s) return Unexpected{s.error()};
  if (auto s = apply(init.password, result.password, encode_password); !s) return Unexpected{s.error()};
  if (auto s = apply(init.hostname, result.hostname, encode_hostname); !s) return Unexpected{s.error()};
  const std::string result_protocol = result.protocol.value_or("");
  if (init.port) {
    if (url) {
      auto r = encode_port_for(*init.port, result_protocol);
      if (!r) return Unexpected{r.error()};
      result.port = std::move(r.value());
    } else {
      result.port = *init.port;
    }
  }
  if (init.pathname) {
    std::string pathname = *init.pathname;
    if (base_url && !base_url->has_opaque_path() && !is_absolute_pathname(pathname, type)) {
      std::string base_path = process_base_url_string(base_url->pathname(), type);
      auto slash = base_path.rfind('/');
      if (slash != std::string::npos) pathname = base_path.substr(0, slash + 1) + pathname;
    }
    if (url) {
      auto r = (is_special_scheme(result_protocol) || result_protocol.empty()) ? encode_pathname(pathname)
                                                                               : encode_opaque_pathname(pathname);
      if (!r) return Unexpected{r.error()};
      pathname = std::move(r.value());
    }
    result.pathname = std::move(pathname);
  }
  // Search and hash lose their leading "?" / "#" and, for URL inputs, are
  // encoded the same way.
  auto strip_and_encode = [url](const std::string& value, char prefix,
                                Result<std::string> (*encode)(std::string_view)) -> Result<std::string> {
    std::string stripped = value;
    if (!stripped.empty() && stripped.front() == prefix) stripped.erase(0, 1);
    if (!url) return stripped;
    return encode(stripped);
  };
  if (init.search) {
    auto r = strip_and_encode(*init.search, '?', encode_search);
    if (!r) return Unexpected{r.error()};
    result.search = std::move(r.value());
  }
  if (init.hash) {
    auto r = strip_and_encode(*init.hash, '#', encode_hash);
    if (!r) return Unexpected{r.error()};
    result.hash = std::move(r.value());
  }
  return result;
}

bool hostname_pattern_is_ipv6_address(std::string_view input) {
  // Compared as code points; the characters checked are ASCII, so bytes do.
  if (input.size() < 2) return false;
  if (input[0] == '[') return true;
  if (input[0] == '{' && input[1] == '[') return true;
  if (input[0] == '\\' && input[1] == '[') return true;
  return false;
}

UrlPatternComponentResult component_result(const Component& c, std::string input,
                                           std::vector<std::optional<std::string>> values) {
  UrlPatternComponentResult r;
  r.input = std::move(input);
  for (std::size_t i = 0; i < c.names.size(); ++i) r.groups.emplace_back(c.names[i], std::move(values[i]));
  return r;
}

struct Values {
  std::string protocol, username, password, hostname, port, pathname, search, hash;
};

using Match = Result<std::optional<UrlPatternResult>>;

// Components in the standard's order. A component that does not match
// settles the answer as "no match" even when another ran out of its work
// budget; only when none says no does the budget failure stand, because then
// the answer is unknown.
Match match_values(const UrlPattern::Compiled& c, Values v, std::vector<UrlPatternInput> inputs) {
  struct Step {
    const Component& component;
    std::string& value;
    std::string_view name;
  };
  const std::array<Step, 8> steps = {{{c.protocol, v.protocol, "protocol"},
                                      {c.username, v.username, "username"},
                                      {c.password, v.password, "password"},
                                      {c.hostname, v.hostname, "hostname"},
                                      {c.port, v.port, "port"},
                                      {c.pathname, v.pathname, "pathname"},
                                      {c.search, v.search, "search"},
                                      {c.hash, v.hash, "hash"}}};
  std::array<GroupValues, 8> groups;
  std::optional<std::string> gave_up;
  for (std::size_t i = 0; i < steps.size(); ++i) {
    auto m = exec_component(steps[i].component, steps[i].value);
    if (!m) {
      if (!gave_up) {
        gave_up = std::string(urlpattern_error::kMatchGaveUp) + std::string(steps[i].name) + ": " + m.error().message;
      }
      continue;
    }
    if (!m.value()) return std::optional<UrlPatternResult>();
    groups[i] = std::move(*m.value());
  }
  if (gave_up) return fail(std::move(*gave_up));
  UrlPatternResult r;
  r.inputs = std::move(inputs);
  UrlPatternComponentResult* out[] = {&r.protocol, &r.username, &r.password, &r.hostname,
                                      &r.port,     &r.pathname, &r.search,   &r.hash};
  for (std::size_t i = 0; i < steps.size(); ++i) {
    *out[i] = component_result(steps[i].component, std::move(steps[i].value), std::move(groups[i]));
  }
  return std::optional(std::move(r));
}

UrlPatternMatch outcome(const Match& m) {
  if (!m) return UrlPatternMatch::BudgetExceeded;
  return m.value() ? UrlPatternMatch::Matched : UrlPatternMatch::NoMatch;
}

Values url_values(const Url& url) {
  return Values{std::string(url.scheme()),
                url.username(),
                url.password(),
                url.has_host() ? url.hostname() : std::string(),
                serialize_port(url),
                url.pathname(),
                url.query().value_or(""),
                url.fragment().value_or("")};
}

}  // namespace

Result<UrlPatternInit> UrlPattern::parse_constructor_string(std::string_view input) {
  return urlpattern_detail::parse_constructor_string(input);
}

Result<UrlPattern> UrlPattern::parse(std::string_view input, std::optional<std::string_view> base_url,
                                     UrlPatternOptions options) {
  auto init = urlpattern_detail::parse_constructor_string(input);
  if (!init) return Unexpected{init.error()};
  if (!base_url && !init->protocol) return fail(std::string(urlpattern_error::kRelativeWithoutBase));
  if (base_url) init->base_url = std::string(*base_url);
  return create(init.value(), options);
}

Result<UrlPattern> UrlPattern::create(const UrlPatternInit& init, UrlPatternOptions options) {
  auto processed = process_init(init, InitType::Pattern, false);
  if (!processed) return Unexpected{processed.error()};
  UrlPatternInit& p = processed.value();
  for (auto* field : {&p.protocol, &p.username, &p.password, &p.hostname, &p.port, &p.pathname, &p.search, &p.hash}) {
    if (!*field) *field = "*";
  }
  if (is_special_scheme(*p.protocol)) {
    auto port = default_port(*p.protocol);
    if (port && *p.port == std::to_string(*port)) p.port = "";
  }
  auto compiled = std::make_shared<Compiled>();
  auto compile = [](const std::string& input, Result<std::string> (*encode)(std::string_view), const Options& o,
                    Component& out) -> Status {
    auto c = compile_component(input, encode, o);
    if (!c) return Unexpected{c.error()};
    out = std::move(c.value());
    return {};
  };
  if (auto s = compile(*p.protocol, encode_protocol, default_options(), compiled->protocol); !s)
    return Unexpected{s.error()};
  if (auto s = compile(*p.username, encode_username, default_options(), compiled->username); !s)
    return Unexpected{s.error()};
  if (auto s = compile(*p.password, encode_password, default_options(), compiled->password); !s)
    return Unexpected{s.error()};
  auto hostname_encode = hostname_pattern_is_ipv6_address(*p.hostname) ? encode_ipv6_hostname : encode_hostname;
  if (auto s = compile(*p.hostname, hostname_encode, hostname_options(), compiled->hostname); !s)
    return Unexpected{s.error()};
  if (auto s = compile(*p.port, encode_port, default_options(), compiled->port); !s) return Unexpected{s.error()};
  Options compile_options = default_options();
  compile_options.ignore_case = options.ignore_case;
  auto special = protocol_component_matches_special_scheme(compiled->protocol);
  if (!special) return Unexpected{special.error()};
  if (special.value()) {
    Options path_options = pathname_options();
    path_options.ignore_case = options.ignore_case;
    if (auto s = compile(*p.pathname, encode_pathname, path_options, compiled->pathname); !s)
      return Unexpected{s.error()};
  } else {
    if (auto s = compile(*p.pathname, encode_opaque_pathname, compile_options, compiled->pathname); !s)
      return Unexpected{s.error()};
  }
  if (auto s = compile(*p.search, encode_search, compile_options, compiled->search); !s)
    return Unexpected{s.error()};
  if (auto s = compile(*p.hash, encode_hash, compile_options, compiled->hash); !s) return Unexpected{s.error()};
  return UrlPattern(std::move(compiled));
}

Match UrlPattern::exec(std::string_view input, std::optional<std::string_view> base_url) const {
  std::vector<UrlPatternInput> inputs{std::string(input)};
  std::optional<Url> base;
  if (base_url) {
    auto b = Url::parse(*base_url);
    if (!b) return std::optional<UrlPatternResult>();
    base = std::move(b.value());
    inputs.emplace_back(std::string(*base_url));
  }
  auto url = Url::parse(input, base ? &*base : nullptr);
  if (!url) return std::optional<UrlPatternResult>();
  return match_values(*c_, url_values(url.value()), std::move(inputs));
}

Match UrlPattern::exec(const UrlPatternInit& input) const {
  auto applied = process_init(input, InitType::Url, true);
  if (!applied) return std::optional<UrlPatternResult>();
  UrlPatternInit& a = applied.value();
  Values v{*a.protocol, *a.username, *a.password, *a.hostname, *a.port, *a.pathname, *a.search, *a.hash};
  return match_values(*c_, std::move(v), {input});
}

Match UrlPattern::exec(const Url& url) const { return match_values(*c_, url_values(url), {url.href()}); }

UrlPatternMatch UrlPattern::test(std::string_view input, std::optional<std::string_view> base_url) const {
  return outcome(exec(input, base_url));
}
UrlPatternMatch UrlPattern::test(const UrlPatternInit& input) const { return outcome(exec(input)); }
UrlPatternMatch UrlPattern::test(const Url& url) const { return outcome(exec(url)); }

const std::string& UrlPattern::protocol() const { return c_->protocol.pattern; }
const std::string& UrlPattern::username() const { return c_->username.pattern; }
const std::string& UrlPattern::password() const { return c_->password.pattern; }
const std::string& UrlPattern::hostname() const { return c_->hostname.pattern; }
const std::string& UrlPattern::port() const { return c_->port.pattern; }
const std::string& UrlPattern::pathname() const { return c_->pathname.pattern; }
const std::string& UrlPattern::search() const { return c_->search.pattern; }
const std::string& UrlPattern::hash() const { return c_->hash.pattern; }

bool UrlPattern::has_regexp_groups() const {
  for (const Component* c : {&c_->protocol, &c_->username, &c_->password, &c_->hostname, &c_->port, &c_->pathname,
                             &c_->search, &c_->hash}) {
    if (c->has_regexp_groups) return true;
  }
  return false;
}

}  // namespace nilo::util
