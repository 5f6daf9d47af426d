// The update manifest: a reply body read as the updater reads it, then the
// platform entry chosen and the endpoint placeholders expanded.
#include "fuzz_input.h"
#include "update/updater/manifest.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace nilo::update;
  auto body = nilo::fuzz::text(data, size);
  (void)parse_rfc3339(body);
  auto doc = parse_json(body);
  if (!doc.ok()) return 0;
  auto manifest = read_manifest(*doc);
  if (!manifest.ok()) return 0;
  (void)pick_release(*manifest, platform_keys("darwin", "x86_64", "app"));
  (void)manifest->version.to_string();
  (void)expand_placeholders(body, {manifest->version.to_string(), "darwin", "x86_64", "app"});
  return 0;
}
