// The installed desktop entry is how the system learns the product's scheme
// and finds its window: it must say what the program itself holds.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "product/identity.h"
#include "product/product_config.h"

namespace nilo::deeplink {
namespace {

std::map<std::string, std::string> entry_keys(const std::string& path) {
  std::ifstream in(path);
  std::map<std::string, std::string> keys;
  std::string line;
  while (std::getline(in, line)) {
    auto eq = line.find('=');
    if (eq != std::string::npos && line[0] != '#') keys[line.substr(0, eq)] = line.substr(eq + 1);
  }
  return keys;
}

TEST(DesktopEntry, NamesTheProductItsIdentifierAndEverySchemeOfTheConfiguration) {
  auto keys = entry_keys(NILO_DESKTOP_ENTRY_TEMPLATE);
  ASSERT_FALSE(keys.empty()) << "cannot read " << NILO_DESKTOP_ENTRY_TEMPLATE;
  EXPECT_EQ(keys["Name"], product::kProductName);
  EXPECT_EQ(keys["Icon"], product::kBundleIdentifier);
  // The shell gives its windows the identifier as their class.
  EXPECT_EQ(keys["StartupWMClass"], product::kBundleIdentifier);
  std::string mime;
  for (auto scheme : product::product_config().deep_link_schemes) {
    mime += "x-scheme-handler/" + std::string(scheme) + ";";
  }
  EXPECT_EQ(keys["MimeType"], mime);
  EXPECT_NE(keys["Exec"].find(" %u"), std::string::npos) << "the link must reach the program as its argument";
}

}  // namespace
}  // namespace nilo::deeplink
