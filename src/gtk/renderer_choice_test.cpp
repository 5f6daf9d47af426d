#include "gtk/renderer_choice.h"

#include <gtest/gtest.h>

#include <fstream>
#include <vector>

#include "support/temp_dir.h"

namespace nilo::gtk {
namespace {

TEST(RendererChoice, RenderNodeIsFoundOnlyByItsName) {
  struct Case {
    const char* name;
    std::vector<std::string> entries;
    bool expected;
  } cases[] = {
      {"no entries", {}, false},
      {"a display card only", {"card0", "by-path"}, false},
      {"a render node", {"card0", "renderD128"}, true},
  };
  for (const auto& c : cases) {
    test::TempDir dir;
    for (const auto& e : c.entries) std::ofstream(dir.path() / e).put('x');
    EXPECT_EQ(has_render_node(dir.path()), c.expected) << c.name;
  }
  EXPECT_FALSE(has_render_node("/nonexistent/dri"));
}

TEST(RendererChoice, CpuPaintingOnlyWithoutRenderNodeAndNeverOverTheUsersValue) {
  auto unset = [](const char*) -> std::optional<std::string> { return std::nullopt; };
  auto user_set = [](const char* name) -> std::optional<std::string> {
    if (std::string(name) == kCpuPaintingVariable) return "0";
    return std::nullopt;
  };
  EXPECT_EQ(cpu_painting_value(false, unset), "1");
  EXPECT_EQ(cpu_painting_value(true, unset), std::nullopt);
  EXPECT_EQ(cpu_painting_value(false, user_set), std::nullopt);
}

}  // namespace
}  // namespace nilo::gtk
