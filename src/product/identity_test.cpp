/*
 * Checks how address text becomes an href, an origin and a host, which error text a bad address
 * yields, and that the settings of the current build parse. The tables feed parse_site_address()
 * directly, since site_url() would end the test process on a bad address.
 */
#include "product/identity.h"

#include <gtest/gtest.h>

#include "support/result_matchers.h"

namespace nilo::product {
namespace {

using test::IsOk;
using test::FailsWith;

// The rows show the parser's normalisation: port 443 is dropped for https, so ":443" and no port
// give the same origin, while 8443 stays. The host is lower-cased, and "bücher" turns into its
// ASCII form.
TEST(SiteAddress, ParsesToUrlOriginAndHost) {
  struct Case {
    std::string text, href, origin, host;
  } cases[] = {
      {"https://vozoza.com", "https://vozoza.com/", "https://vozoza.com", "vozoza.com"},
      {"https://vozoza.com:443", "https://vozoza.com/", "https://vozoza.com", "vozoza.com"},
      {"https://Vozoza.COM/app/", "https://vozoza.com/app/", "https://vozoza.com", "vozoza.com"},
      {"https://localhost:8443/", "https://localhost:8443/", "https://localhost:8443", "localhost"},
      {"https://bücher.example", "https://xn--bcher-kva.example/", "https://xn--bcher-kva.example",
       "xn--bcher-kva.example"},
      // Another scheme parses; the policies that use the address judge it.
      {"http://vozoza.com", "http://vozoza.com/", "http://vozoza.com", "vozoza.com"},
  };
  for (const auto& c : cases) {
    auto url = parse_site_address(c.text);
    // Stops the test on a failed parse, since the lines below dereference the result.
    ASSERT_THAT(url, IsOk()) << c.text;
    EXPECT_EQ(url->href(), c.href) << c.text;
    EXPECT_EQ(url->origin(), c.origin) << c.text;
    EXPECT_EQ(url->hostname(), c.host) << c.text;
  }
}

TEST(SiteAddress, FailureNamesTheParserError) {
  struct Case {
    std::string text, message;
  } cases[] = {
      {"vozoza.com", "NILO_DESKTOP_URL must be a valid https URL: RelativeUrlWithoutBase"},
      {"https://vozoza.com:99999", "NILO_DESKTOP_URL must be a valid https URL: InvalidPort"},
      {"https://", "NILO_DESKTOP_URL must be a valid https URL: EmptyHost"},
      {"https://[::1", "NILO_DESKTOP_URL must be a valid https URL: InvalidIpv6Address"},
  };
  for (const auto& c : cases) {
    auto url = parse_site_address(c.text);
    ASSERT_THAT(url, FailsWith(c.message)) << c.text;
  }
}

TEST(SiteAddress, CompiledInAddressParses) {
  const auto url = site_url();
  EXPECT_EQ(site_origin(), url.origin());
  EXPECT_EQ(site_host(), url.hostname());
  // An empty string is what production_host() returns when its setting does not parse.
  EXPECT_FALSE(production_host().empty());
}

TEST(Identity, VersionIsTheBuildVersion) { EXPECT_EQ(version_text(), "0.2.0"); }

}  // namespace
}  // namespace nilo::product
