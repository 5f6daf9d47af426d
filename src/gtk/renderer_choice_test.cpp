/*
 * Checks has_render_node and choose_renderer against tables of cases. The first test fills a
 * temporary folder for each case and the second answers variable lookups from a map, so neither
 * depends on the GPU or environment of the machine.
 */
#include "gtk/renderer_choice.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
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
    // One byte is written so that an ordinary file appears; renderD128 is then accepted although
    // it is no device.
    for (const auto& e : c.entries) std::ofstream(dir.path() / e).put('x');
    EXPECT_EQ(has_render_node(dir.path()), c.expected) << c.name;
  }
  EXPECT_FALSE(has_render_node("/nonexistent/dri"));
}

TEST(RendererChoice, DmabufOffWithoutRenderNodeThemeColourFromThePageWhereWebKitGivesNone) {
  using Vars = std::map<std::string, std::string>;
  struct Case {
    const char* name;
    bool render_node;
    Vars user;
    // Only what the choice itself adds: a user's own "yes" is left alone, so that row expects an
    // empty map.
    Vars expected_set;
    bool page_theme_color;
  } cases[] = {
      {"a GPU: WebKit's defaults", true, {}, {}, false},
      {"no GPU: shared memory", false, {}, {{kDisableDmabufVariable, "1"}}, true},
      {"no GPU, the user keeps DMA-BUF", false, {{kDisableDmabufVariable, "0"}}, {}, false},
      {"no GPU, the user's own value", false, {{kDisableDmabufVariable, "yes"}}, {}, true},
      {"no GPU, set but empty", false, {{kDisableDmabufVariable, ""}}, {}, true},
      {"a GPU, the user turns DMA-BUF off", true, {{kDisableDmabufVariable, "1"}}, {}, true},
      {"a GPU, the user turns compositing off", true, {{kDisableCompositingVariable, "1"}}, {}, true},
      {"a GPU, compositing explicitly on", true, {{kDisableCompositingVariable, "0"}}, {}, false},
  };
  for (const auto& c : cases) {
    auto env = [&c](const char* name) -> std::optional<std::string> {
      auto it = c.user.find(name);
      // Unset and empty must stay distinct: without a render node, an unset variable gets "1",
      // while an empty one counts as the user's value and nothing is set.
      if (it == c.user.end()) return std::nullopt;
      return it->second;
    };
    RendererChoice got = choose_renderer(c.render_node, env);
    Vars set;
    for (const auto& [name, value] : got.set) set[name] = value;
    EXPECT_EQ(set, c.expected_set) << c.name;
    EXPECT_EQ(got.page_theme_color, c.page_theme_color) << c.name;
  }
}

}  // namespace
}  // namespace nilo::gtk
