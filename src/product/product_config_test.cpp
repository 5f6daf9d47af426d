/*
 * Checks settings whose mistakes would still compile: the updater key must have the length and
 * opening text of a whole key file, and the listed icons must open.
 */
#include "product/product_config.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "nilo/build_settings.h"

namespace nilo::product {
namespace {

TEST(ProductConfig, UpdaterKeyIsAWholeMinisignPublicKeyFile) {
  const auto key = product_config().updater_public_key;
  EXPECT_EQ(key.size(), 152u);
  // "untrusted comment: " in Base64 starts every such file.
  EXPECT_EQ(key.substr(0, 24), "dW50cnVzdGVkIGNvbW1lbnQ6");
}

TEST(ProductConfig, IconsListedExist) {
  for (auto icon : product_config().icons) {
    // Icon entries are relative paths, so each is joined to NILO_SOURCE_DIR.
    std::ifstream f(std::string(NILO_SOURCE_DIR) + "/" + std::string(icon), std::ios::binary);
    EXPECT_TRUE(f.good()) << icon;
  }
}

}  // namespace
}  // namespace nilo::product
