/*
 * Checks the scheme filter for page URLs against a table of allowed and refused addresses, without
 * a bus or a display.
 */
#include "gtk/opener_service.h"

#include <gtest/gtest.h>

namespace nilo::gtk {
namespace {

TEST(Opener, PagesMayOpenOnlyWebMailAndPhoneLinks) {
  struct Case {
    std::string_view url;
    bool allowed;
  };
  // The upper-case entry shows that case is ignored. The last two have no scheme at all and must
  // be refused as well.
  const Case cases[] = {
      {"https://example.com/a?b#c", true},
      {"http://example.com/", true},
      {"HTTPS://EXAMPLE.COM/", true},
      {"mailto:someone@example.com", true},
      {"tel:+4912345", true},
      {"file:///etc/passwd", false},
      {"data:text/html,<p>x", false},
      {"javascript:alert(1)", false},
      {"nilo://localhost/index.html", false},
      {"vozoza://auth-callback?x", false},
      {"smb://host/share", false},
      {"/relative/path", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(page_may_open(c.url), c.allowed) << c.url;
}

}  // namespace
}  // namespace nilo::gtk
