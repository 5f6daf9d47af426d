#include "util/url.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iostream>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "support/result_matchers.h"

namespace nilo::util {

// Failed checks name URL errors rather than print their numbers.
void PrintTo(UrlError e, std::ostream* os) { *os << url_error_name(e); }

namespace {

using test::IsOk;
using ::testing::Not;

std::string json_quote(const std::string& s) {
  return nlohmann::json(s).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// Runs every case of the shared web-platform-tests URL data the way its URL
// constructor test does: `relativeTo` only matters to harnesses that always
// have a document base, so those cases count as plain no-base failures here.
TEST(UrlConformance, WebPlatformTestData) {
  const std::string path = std::string(NILO_TESTDATA_DIR) + "/wpt/urltestdata.json";
  std::ifstream file(path);
  ASSERT_TRUE(file) << "cannot open " << path;
  const nlohmann::json cases = nlohmann::json::parse(file);

  int total = 0;
  int passed = 0;
  std::vector<std::string> failures;
  for (const auto& c : cases) {
    if (c.is_string()) continue;  // comment lines
    ++total;
    const std::string input = c.at("input").get<std::string>();
    std::optional<std::string> base;
    if (!c.at("base").is_null()) base = c.at("base").get<std::string>();

    auto url = base ? Url::parse(input, *base) : Url::parse(input);
    std::string diff;
    if (c.value("failure", false)) {
      if (url.ok()) diff = "expected failure, got " + json_quote(url->href());
    } else if (!url.ok()) {
      diff = "unexpected failure " + std::string(url_error_name(url.error()));
    } else {
      const std::pair<const char*, std::string> got[] = {
          {"href", url->href()},         {"protocol", url->protocol()}, {"username", url->username()},
          {"password", url->password()}, {"host", url->host()},         {"hostname", url->hostname()},
          {"port", url->port()},         {"pathname", url->pathname()}, {"search", url->search()},
          {"hash", url->hash()},         {"origin", url->origin()},
      };
      for (const auto& [key, value] : got) {
        if (!c.contains(key)) continue;  // origin is left out for some cases
        const std::string want = c.at(key).get<std::string>();
        if (value != want) diff += std::string(" ") + key + ": got " + json_quote(value) + " want " + json_quote(want);
      }
    }
    if (diff.empty()) {
      ++passed;
    } else {
      failures.push_back("input " + json_quote(input) + " base " + (base ? json_quote(*base) : "null") + " —" +
                         (diff.front() == ' ' ? "" : " ") + diff);
    }
  }

  std::cout << "URL conformance: " << passed << "/" << total << "\n";
  EXPECT_GT(total, 800) << "conformance data looks truncated";
  std::ostringstream all;
  for (const auto& f : failures) all << "\n  " << f;
  EXPECT_EQ(passed, total) << failures.size() << " failing case(s):" << all.str();
}

// --- the addresses this application is built with ------------------------------

struct SiteCase {
  const char* input;
  const char* href;
  const char* origin;
  const char* host;
  const char* hostname;
  const char* port;
  const char* pathname;
};

TEST(Url, SiteAddressForms) {
  const SiteCase cases[] = {
      {"https://vozoza.com:443", "https://vozoza.com/", "https://vozoza.com", "vozoza.com", "vozoza.com",
       "", "/"},
      {"https://vozoza.com", "https://vozoza.com/", "https://vozoza.com", "vozoza.com", "vozoza.com", "",
       "/"},
      {"https://localhost:8443/app/", "https://localhost:8443/app/", "https://localhost:8443",
       "localhost:8443", "localhost", "8443", "/app/"},
      {"  HTTPS://Preview.Vozoza.COM/A/../b\t", "https://preview.vozoza.com/b",
       "https://preview.vozoza.com", "preview.vozoza.com", "preview.vozoza.com", "", "/b"},
      {"https://b\xC3\xBC"
       "cher.example/",
       "https://xn--bcher-kva.example/", "https://xn--bcher-kva.example", "xn--bcher-kva.example",
       "xn--bcher-kva.example", "", "/"},
      {"http://[0:0:0:0:0:0:0:1]:80/", "http://[::1]/", "http://[::1]", "[::1]", "[::1]", "", "/"},
      {"http://0x7f.1/", "http://127.0.0.1/", "http://127.0.0.1", "127.0.0.1", "127.0.0.1", "", "/"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    auto url = Url::parse(c.input);
    ASSERT_THAT(url, IsOk());
    EXPECT_EQ(url->href(), c.href);
    EXPECT_EQ(url->origin(), c.origin);
    EXPECT_EQ(url->host(), c.host);
    EXPECT_EQ(url->hostname(), c.hostname);
    EXPECT_EQ(url->port(), c.port);
    EXPECT_EQ(url->pathname(), c.pathname);
  }
}

struct ErrorCase {
  const char* input;
  const char* base;  // nullptr: no base
  UrlError error;
  const char* name;
};

TEST(Url, FailuresMapToErrorKinds) {
  const ErrorCase cases[] = {
      {"vozoza.com", nullptr, UrlError::RelativeUrlWithoutBase, "RelativeUrlWithoutBase"},
      {"", nullptr, UrlError::RelativeUrlWithoutBase, "RelativeUrlWithoutBase"},
      {"page", "mailto:someone@vozoza.com", UrlError::RelativeUrlWithCannotBeABaseBase,
       "RelativeUrlWithCannotBeABaseBase"},
      {"https://", nullptr, UrlError::EmptyHost, "EmptyHost"},
      {"https://user@/x", nullptr, UrlError::EmptyHost, "EmptyHost"},
      {"https://a\xE2\x80\x8D"
       "b.com/",
       nullptr, UrlError::IdnaError, "IdnaError"},  // a lone ZERO WIDTH JOINER
      {"https://xn--a.b\xC3\xBC.com/", nullptr, UrlError::IdnaError, "IdnaError"},  // bad punycode
      {"https://\xC2\xAD/", nullptr, UrlError::IdnaError, "IdnaError"},  // maps to nothing
      {"https://vozoza.com:65536/", nullptr, UrlError::InvalidPort, "InvalidPort"},
      {"https://vozoza.com:80a/", nullptr, UrlError::InvalidPort, "InvalidPort"},
      {"https://1.2.3.256/", nullptr, UrlError::InvalidIpv4Address, "InvalidIpv4Address"},
      {"https://1.2.3.4.5/", nullptr, UrlError::InvalidIpv4Address, "InvalidIpv4Address"},
      {"https://0x100000000/", nullptr, UrlError::InvalidIpv4Address, "InvalidIpv4Address"},
      {"https://[::1/", nullptr, UrlError::InvalidIpv6Address, "InvalidIpv6Address"},
      {"https://[1:2:3:4:5:6:7:8:9]/", nullptr, UrlError::InvalidIpv6Address, "InvalidIpv6Address"},
      {"https://[::1.2.3.04]/", nullptr, UrlError::InvalidIpv6Address, "InvalidIpv6Address"},
      {"https://exa%20mple.com/", nullptr, UrlError::InvalidDomainCharacter, "InvalidDomainCharacter"},
      {"https://a<b/", nullptr, UrlError::InvalidDomainCharacter, "InvalidDomainCharacter"},
      {"custom://a<b/", nullptr, UrlError::InvalidDomainCharacter, "InvalidDomainCharacter"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    auto url = c.base ? Url::parse(c.input, std::string_view(c.base)) : Url::parse(c.input);
    ASSERT_THAT(url, Not(IsOk())) << url->href();
    EXPECT_EQ(url.error(), c.error) << url_error_name(url.error());
    EXPECT_EQ(url_error_name(c.error), c.name);
  }
  EXPECT_EQ(url_error_name(UrlError::Overflow), "Overflow");
}

TEST(Url, RawRecordParts) {
  auto full = Url::parse("https://u:p%40@h.test:8080/a/b?q=1#frag");
  ASSERT_THAT(full, IsOk());
  EXPECT_EQ(full->scheme(), "https");
  EXPECT_EQ(full->username(), "u");
  EXPECT_EQ(full->password(), "p%40");
  EXPECT_EQ(full->port_number(), std::optional<std::uint16_t>(8080));
  EXPECT_TRUE(full->has_host());
  EXPECT_FALSE(full->has_opaque_path());
  EXPECT_TRUE(full->is_special());
  EXPECT_EQ(full->query(), std::optional<std::string>("q=1"));
  EXPECT_EQ(full->fragment(), std::optional<std::string>("frag"));

  // An empty query and fragment are present but read back as "" from search/hash.
  auto empty = Url::parse("https://h.test/?#");
  ASSERT_THAT(empty, IsOk());
  EXPECT_EQ(empty->href(), "https://h.test/?#");
  EXPECT_EQ(empty->query(), std::optional<std::string>(""));
  EXPECT_EQ(empty->fragment(), std::optional<std::string>(""));
  EXPECT_EQ(empty->search(), "");
  EXPECT_EQ(empty->hash(), "");
  EXPECT_EQ(empty->port_number(), std::nullopt);

  auto opaque = Url::parse("mailto:someone@vozoza.com?subject=hi");
  ASSERT_THAT(opaque, IsOk());
  EXPECT_TRUE(opaque->has_opaque_path());
  EXPECT_FALSE(opaque->has_host());
  EXPECT_FALSE(opaque->is_special());
  EXPECT_EQ(opaque->pathname(), "someone@vozoza.com");
  EXPECT_EQ(opaque->query(), std::optional<std::string>("subject=hi"));
  EXPECT_EQ(opaque->fragment(), std::nullopt);
  EXPECT_EQ(opaque->origin(), "null");

  // A user without a password, and a password without a user.
  auto user = Url::parse("ftp://anon@h.test/");
  ASSERT_THAT(user, IsOk());
  EXPECT_EQ(user->username(), "anon");
  EXPECT_EQ(user->password(), "");
  auto pass = Url::parse("ftp://:secret@h.test/");
  ASSERT_THAT(pass, IsOk());
  EXPECT_EQ(pass->username(), "");
  EXPECT_EQ(pass->password(), "secret");
  EXPECT_EQ(pass->href(), "ftp://:secret@h.test/");
}

TEST(Url, BaseOverloadsAgree) {
  auto base = Url::parse("https://vozoza.com/app/chat/1?x#y");
  ASSERT_THAT(base, IsOk());
  const std::pair<const char*, const char*> cases[] = {
      {"../settings", "https://vozoza.com/app/settings"},
      {"?q=2", "https://vozoza.com/app/chat/1?q=2"},
      {"#top", "https://vozoza.com/app/chat/1?x#top"},
      {"//other.test/p", "https://other.test/p"},
      {"", "https://vozoza.com/app/chat/1?x"},
  };
  for (const auto& [input, want] : cases) {
    SCOPED_TRACE(input);
    auto by_value = Url::parse(input, &base.value());
    auto by_text = Url::parse(input, std::string_view("https://vozoza.com/app/chat/1?x#y"));
    ASSERT_THAT(by_value, IsOk());
    ASSERT_THAT(by_text, IsOk());
    EXPECT_EQ(by_value->href(), want);
    EXPECT_TRUE(by_value.value() == by_text.value());
  }
  // A base that does not parse fails the whole parse with the base's error.
  auto bad = Url::parse("/x", std::string_view("https://[::1/"));
  ASSERT_THAT(bad, Not(IsOk()));
  EXPECT_EQ(bad.error(), UrlError::InvalidIpv6Address);
}

TEST(Url, Origins) {
  const std::pair<const char*, const char*> cases[] = {
      {"blob:https://vozoza.com/uuid", "https://vozoza.com"},
      {"blob:http://vozoza.com:8080/uuid", "http://vozoza.com:8080"},
      {"blob:file:///x", "null"},
      {"blob:ws://vozoza.com/", "null"},
      {"ws://vozoza.com:80/", "ws://vozoza.com"},
      {"wss://vozoza.com:444/", "wss://vozoza.com:444"},
      {"ftp://h.test:21/", "ftp://h.test"},
      {"file:///etc/hosts", "null"},
      {"vozoza://auth-callback?code=1", "null"},
      {"https://user:pw@vozoza.com/", "https://vozoza.com"},
  };
  for (const auto& [input, want] : cases) {
    SCOPED_TRACE(input);
    auto url = Url::parse(input);
    ASSERT_THAT(url, IsOk());
    EXPECT_EQ(url->origin(), want);
  }
}

TEST(Url, IllFormedUtf8ReadsAsReplacementCharacter) {
  auto path = Url::parse("https://h.test/a\xFF"
                         "b?\xC3");
  ASSERT_THAT(path, IsOk());
  EXPECT_EQ(path->href(), "https://h.test/a%EF%BF%BDb?%EF%BF%BD");
  // In a host the replacement character is not a valid domain.
  auto host = Url::parse("https://h\xFF.test/");
  ASSERT_THAT(host, Not(IsOk()));
  EXPECT_EQ(host.error(), UrlError::IdnaError);
  auto escaped = Url::parse("https://h%FF.test/");
  ASSERT_THAT(escaped, Not(IsOk()));
  EXPECT_EQ(escaped.error(), UrlError::IdnaError);
}

// --- encoding helpers ------------------------------------------------------------------

TEST(UrlForms, UrlencodeSerializer) {
  using Pairs = std::vector<std::pair<std::string, std::string>>;
  const std::pair<Pairs, const char*> cases[] = {
      {{{"site", "https://vozoza.com/"}}, "site=https%3A%2F%2Fvozoza.com%2F"},
      {{{"a b", "c+d&e=f"}}, "a+b=c%2Bd%26e%3Df"},
      {{{"keep", "AZaz09*-._"}}, "keep=AZaz09*-._"},
      {{{"esc", "~!'()"}}, "esc=%7E%21%27%28%29"},
      {{{"u", "\xC3\xBC"}}, "u=%C3%BC"},
      {{{"a", "1"}, {"b", ""}, {"", "3"}}, "a=1&b=&=3"},
      {{}, ""},
  };
  for (const auto& [pairs, want] : cases) {
    EXPECT_EQ(form_urlencode(pairs), want);
  }
}

TEST(UrlForms, UrlencodeParserRoundTrips) {
  using Pairs = std::vector<std::pair<std::string, std::string>>;
  EXPECT_EQ(form_urldecode("a=b&c=d+e&&f&%zz=%41%4&g=h=i"),
            (Pairs{{"a", "b"}, {"c", "d e"}, {"f", ""}, {"%zz", "A%4"}, {"g", "h=i"}}));
  EXPECT_EQ(form_urldecode("x=%FF"), (Pairs{{"x", "\xEF\xBF\xBD"}}));
  EXPECT_EQ(form_urldecode(""), Pairs{});
  const Pairs original{{"site", "https://vozoza.com/a b?c=d&e#f"}, {"\xE2\x86\x92", "+"}};
  EXPECT_EQ(form_urldecode(form_urlencode(original)), original);
}

TEST(UrlForms, PercentEncodeSetsAndDecode) {
  const std::string probe = " \"#<>?^`{}/:;=@[]|$&+,!'()~\x7F\xC3\xA9";
  const std::pair<PercentEncodeSet, const char*> cases[] = {
      {PercentEncodeSet::C0Control, " \"#<>?^`{}/:;=@[]|$&+,!'()~%7F%C3%A9"},
      {PercentEncodeSet::Fragment, "%20%22#%3C%3E?^%60{}/:;=@[]|$&+,!'()~%7F%C3%A9"},
      {PercentEncodeSet::Query, "%20%22%23%3C%3E?^`{}/:;=@[]|$&+,!'()~%7F%C3%A9"},
      {PercentEncodeSet::SpecialQuery, "%20%22%23%3C%3E?^`{}/:;=@[]|$&+,!%27()~%7F%C3%A9"},
      {PercentEncodeSet::Path, "%20%22%23%3C%3E%3F%5E%60%7B%7D/:;=@[]|$&+,!'()~%7F%C3%A9"},
      {PercentEncodeSet::Userinfo,
       "%20%22%23%3C%3E%3F%5E%60%7B%7D%2F%3A%3B%3D%40%5B%5D%7C$&+,!'()~%7F%C3%A9"},
      {PercentEncodeSet::Component,
       "%20%22%23%3C%3E%3F%5E%60%7B%7D%2F%3A%3B%3D%40%5B%5D%7C%24%26%2B%2C!'()~%7F%C3%A9"},
      {PercentEncodeSet::FormUrlencoded,
       "%20%22%23%3C%3E%3F%5E%60%7B%7D%2F%3A%3B%3D%40%5B%5D%7C%24%26%2B%2C%21%27%28%29%7E%7F%C3%A9"},
  };
  for (const auto& [set, want] : cases) {
    EXPECT_EQ(percent_encode(probe, set), want) << static_cast<int>(set);
  }
  EXPECT_EQ(percent_decode("%41%4a%4G%%2%"), "AJ%4G%%2%");
  EXPECT_EQ(percent_decode("%00%c3%A9"), std::string("\0\xC3\xA9", 3));
}

TEST(UrlHosts, DomainToAscii) {
  const std::pair<const char*, const char*> ok[] = {
      {"VOZOZA.com", "vozoza.com"},
      {"b\xC3\xBC"
       "cher.example",
       "xn--bcher-kva.example"},
      {"XN--BCHER-KVA.example", "xn--bcher-kva.example"},
      {"-lead.trail-.ab--c", "-lead.trail-.ab--c"},  // hyphen rules are off
      {"a..b.", "a..b."},                            // DNS length rules are off
      {"xn--pokxncvks.XN--", "xn--pokxncvks.xn--"},  // all-ASCII: lower-cased, never rejected
      {"\xEF\xBC\xA1\xE3\x80\x82"
       "com",
       "a.com"},  // fullwidth A and ideographic full stop
  };
  for (const auto& [in, want] : ok) {
    auto got = domain_to_ascii(in);
    ASSERT_THAT(got, IsOk()) << in;
    EXPECT_EQ(*got, want);
  }
  const std::pair<const char*, UrlError> bad[] = {
      {"a b.com", UrlError::InvalidDomainCharacter},
      {"a%b", UrlError::InvalidDomainCharacter},
      {"\xE2\x80\x8D", UrlError::IdnaError},
      {"", UrlError::IdnaError},
  };
  for (const auto& [in, want] : bad) {
    auto got = domain_to_ascii(in);
    ASSERT_THAT(got, Not(IsOk())) << in << " gave " << *got;
    EXPECT_EQ(got.error(), want) << in;
  }
}

TEST(Url, DefaultPorts) {
  EXPECT_EQ(default_port("http"), 80);
  EXPECT_EQ(default_port("https"), 443);
  EXPECT_EQ(default_port("ws"), 80);
  EXPECT_EQ(default_port("wss"), 443);
  EXPECT_EQ(default_port("ftp"), 21);
  EXPECT_EQ(default_port("file"), std::nullopt);
  EXPECT_EQ(default_port("HTTP"), std::nullopt);  // schemes are compared lower-cased
  EXPECT_EQ(default_port("vozoza"), std::nullopt);
}

TEST(Url, SameOriginAndSameHost) {
  struct Case {
    const char* a;
    const char* b;
    bool same_origin;
    bool same_host;
  };
  const Case cases[] = {
      {"https://vozoza.com/a", "https://vozoza.com:443/b?q#f", true, true},
      {"https://VOZOZA.com/", "https://vozoza.com/", true, true},
      {"https://vozoza.com/", "https://vozoza.com:8443/", false, true},
      {"https://vozoza.com/", "http://vozoza.com/", false, true},
      {"https://vozoza.com/", "https://www.vozoza.com/", false, false},
      {"nilo://localhost/offline.html", "nilo://localhost/index.html", true, true},
      {"nilo://localhost/", "nilo://localhost:1/", false, true},
      {"nilo://localhost/", "https://localhost/", false, true},
      {"about:blank", "about:blank", false, true},  // no host: no origin to share
      {"about:blank", "https://vozoza.com/", false, false},
      {"data:text/html,x", "https://vozoza.com/", false, false},
  };
  for (const auto& c : cases) {
    auto a = Url::parse(c.a);
    auto b = Url::parse(c.b);
    ASSERT_THAT(a, IsOk()) << c.a;
    ASSERT_THAT(b, IsOk()) << c.b;
    EXPECT_EQ(a->same_origin(*b), c.same_origin) << c.a << " / " << c.b;
    EXPECT_EQ(b->same_origin(*a), c.same_origin) << c.b << " / " << c.a;
    EXPECT_EQ(a->same_host(*b), c.same_host) << c.a << " / " << c.b;
  }
}

// --- URL-pattern canonicalisers --------------------------------------------------------

struct CanonCase {
  const char* what;
  Result<std::string, UrlError> got;
  std::optional<std::string> want;  // nullopt: must fail with `error`
  UrlError error = UrlError::Overflow;
};

TEST(UrlCanonicalize, Components) {
  namespace cz = canonicalize;
  const CanonCase cases[] = {
      {"protocol upper", cz::protocol("HTTPS"), "https"},
      {"protocol custom", cz::protocol("web+app"), "web+app"},
      {"protocol empty", cz::protocol(""), ""},
      {"protocol digit first", cz::protocol("1http"), std::nullopt, UrlError::RelativeUrlWithoutBase},
      {"protocol space", cz::protocol("ht tp"), std::nullopt, UrlError::RelativeUrlWithoutBase},
      {"username", cz::username("us er@x:y"), "us%20er%40x%3Ay"},
      {"password", cz::password("p/w;d"), "p%2Fw%3Bd"},
      {"hostname lower", cz::hostname("Vozoza.COM"), "vozoza.com"},
      {"hostname idna", cz::hostname("b\xC3\xBC"
                                     "cher.example"),
       "xn--bcher-kva.example"},
      {"hostname ipv4", cz::hostname("127.1"), "127.0.0.1"},
      {"hostname ipv6", cz::hostname("[0::1]"), "[::1]"},
      {"hostname stops at path", cz::hostname("vozoza.com/x?y"), "vozoza.com"},
      {"hostname port", cz::hostname("vozoza.com:8080"), std::nullopt, UrlError::InvalidDomainCharacter},
      {"hostname space", cz::hostname("a b"), std::nullopt, UrlError::InvalidDomainCharacter},
      {"hostname bad ipv4", cz::hostname("1.2.3.300"), std::nullopt, UrlError::InvalidIpv4Address},
      {"hostname drops tabs and newlines", cz::hostname("bad\thost\nname"), "badhostname"},
      {"hostname stops at backslash", cz::hostname("bad\\hostname"), "bad"},
      {"hostname stray percent", cz::hostname("bad%hostname"), std::nullopt, UrlError::InvalidDomainCharacter},
      {"hostname empty", cz::hostname(""), ""},
      {"ipv6 lower", cz::ipv6_hostname("[::ABCD]"), "[::abcd]"},
      {"ipv6 bad", cz::ipv6_hostname("[::g]"), std::nullopt, UrlError::InvalidIpv6Address},
      {"port plain", cz::port("8080", "https"), "8080"},
      {"port default https", cz::port("443", "https"), ""},
      {"port default http", cz::port("080", "http"), ""},
      {"port no protocol", cz::port("443"), ""},
      {"port trailing space", cz::port("80 "), "80"},
      {"port empty protocol", cz::port("443", ""), "443"},
      {"port stops at non-digit", cz::port("8080abc", "https"), "8080"},
      {"port non-digit", cz::port("abc", "https"), std::nullopt, UrlError::InvalidPort},
      {"port range", cz::port("65536", "https"), std::nullopt, UrlError::InvalidPort},
      {"pathname dots", cz::pathname("/a/./b/../c"), "/a/c"},
      {"pathname relative", cz::pathname("a b/c"), "a%20b/c"},
      {"pathname backslash", cz::pathname("/a\\b"), "/a/b"},
      {"pathname escaped dots", cz::pathname("/x/%2E%2e/y"), "/y"},
      {"pathname keeps ? and #", cz::pathname("/a?b#c"), "/a%3Fb%23c"},
      {"pathname leading dots", cz::pathname("../a"), "../a"},
      {"opaque pathname", cz::opaque_pathname("a b\x01"), "a b%01"},
      {"search", cz::search("a b#c'd"), "a%20b%23c%27d"},
      {"hash", cz::hash("a b<`#"), "a%20b%3C%60#"},
      {"hash empty", cz::hash(""), ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.want) {
      ASSERT_THAT(c.got, IsOk());
      EXPECT_EQ(*c.got, *c.want);
    } else {
      ASSERT_THAT(c.got, Not(IsOk())) << *c.got;
      EXPECT_EQ(c.got.error(), c.error) << url_error_name(c.got.error());
    }
  }
}

}  // namespace
}  // namespace nilo::util
