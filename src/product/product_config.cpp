/*
 * Holds the product's fixed settings in one constant built at compile time and hands out a
 * reference to it that stays valid until the process ends.
 */
#include "product/product_config.h"

#include "nilo/build_settings.h"

namespace nilo::product {

const ProductConfig& product_config() {
  static constexpr ProductConfig kConfig{
      .embedded_pages_dir = "../dist",
      .content_security_policy = false,
      .icons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png", "icons/icon.icns",
                "icons/icon.ico"},
      .minimum_macos_version = "10.13",
      .deep_link_schemes = {"vozoza"},
      .updater_public_key = build::kUpdaterPubkey,
  };
  return kConfig;
}

}  // namespace nilo::product
