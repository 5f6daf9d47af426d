/*
 * Checks page zoom from three sides: stepping through a fixed ladder of levels, turning scroll
 * deltas into step commands, and keeping the chosen level in a small JSON file. The stepping,
 * scroll and parsing tests are tables of cases whose name or input text is printed on failure. The
 * last test joins stepping and storage by saving a stepped level and loading it again.
 */
#include "desktop/page_zoom.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <limits>

#include "support/result_matchers.h"
#include "support/temp_dir.h"

namespace nilo::desktop {
namespace {

using test::IsOk;

namespace fs = std::filesystem;
using test::read_file;
using test::TempDir;
using test::write_file;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

TEST(PageZoom, StepsAndClamping) {
  struct Case {
    const char* name;
    double from;
    ZoomCommand command;
    // Inner steps are powers of 1.1, cut off at both ends: 1.1^11 is about 2.85 and the next
    // power, 3.14, is past 3.0, so In stops at 3.0. Likewise 1.1^-7 is about 0.513 and the next
    // one down, 0.467, gives way to 0.5.
    double expected;
  } cases[] = {
      {"in from 100 %", 1.0, ZoomCommand::In, 1.1},
      {"in twice is 121 %", 1.1, ZoomCommand::In, 1.21},
      {"out from 100 %", 1.0, ZoomCommand::Out, 1 / 1.1},
      {"out from 110 % is back at 100 %", 1.1, ZoomCommand::Out, 1.0},
      {"in from the last step below 300 % stops at 300 %", std::pow(1.1, 11), ZoomCommand::In, 3.0},
      {"in at 300 % stays", 3.0, ZoomCommand::In, 3.0},
      {"out from 300 % to the last step below", 3.0, ZoomCommand::Out, std::pow(1.1, 11)},
      {"out from the last step above 50 % stops at 50 %", std::pow(1.1, -7), ZoomCommand::Out, 0.5},
      {"out at 50 % stays", 0.5, ZoomCommand::Out, 0.5},
      {"in from 50 %", 0.5, ZoomCommand::In, std::pow(1.1, -7)},
      {"a level between steps goes to the next step up", 1.15, ZoomCommand::In, 1.21},
      {"a level between steps goes to the next step down", 1.15, ZoomCommand::Out, 1.1},
      {"a level read back in its last bits is still that level", 1.2100000000000002, ZoomCommand::In, 1.331},
      {"above the range counts as 300 %", 7.0, ZoomCommand::Out, std::pow(1.1, 11)},
      {"below the range counts as 50 %", 0.1, ZoomCommand::In, std::pow(1.1, -7)},
      {"not a number counts as 100 %", kNaN, ZoomCommand::In, 1.1},
      {"reset", 2.5, ZoomCommand::Reset, 1.0},
  };
  for (const auto& c : cases) {
    // The tolerance absorbs rounding in the powers, yet is far smaller than the gap between
    // levels, so a wrong step still fails. A NaN result fails too.
    EXPECT_NEAR(next_zoom(c.from, c.command), c.expected, 1e-9) << c.name;
  }
}

TEST(PageZoom, LevelsAscendWithinTheRange) {
  const auto& levels = zoom_levels();
  // Stops the test on a short list, since front() and back() need at least one element.
  ASSERT_GE(levels.size(), 3u);
  EXPECT_EQ(levels.front(), kMinZoom);
  EXPECT_EQ(levels.back(), kMaxZoom);
  for (size_t i = 1; i < levels.size(); ++i) EXPECT_LT(levels[i - 1], levels[i]) << i;
}

TEST(PageZoom, ScrollNotchesAddUp) {
  struct Case {
    const char* name;
    std::vector<double> deltas;
    // One answer per delta, as the loop indexes both lists together. In the direction case, 0.6 is
    // dropped at the turn and -0.6 twice makes -1.2, a notch; carried over, the sum would be only
    // -0.6.
    std::vector<std::optional<ZoomCommand>> expected;
  } cases[] = {
      {"wheel up is in", {-1}, {ZoomCommand::In}},
      {"wheel down is out", {1}, {ZoomCommand::Out}},
      {"smooth deltas add up to a notch", {-0.4, -0.4, -0.4}, {std::nullopt, std::nullopt, ZoomCommand::In}},
      {"a turn of direction starts afresh", {0.6, -0.6, -0.6}, {std::nullopt, std::nullopt, ZoomCommand::In}},
      {"nothing from a zero or broken delta", {0, kNaN, kInf}, {std::nullopt, std::nullopt, std::nullopt}},
  };
  for (const auto& c : cases) {
    // A new object for each case, so no leftover delta leaks into the next.
    ScrollZoom scroll;
    for (size_t i = 0; i < c.deltas.size(); ++i) {
      EXPECT_EQ(scroll.scrolled(c.deltas[i]), c.expected[i]) << c.name << ", step " << i;
    }
  }
}

TEST(PageZoom, FileReadsForgivingly) {
  struct Case {
    const char* text;
    // Positive numbers out of range are clamped (9 to 3.0, 0.2 to 0.5), while zero, negatives,
    // wrong types and broken JSON fall back to 1.0.
    double expected;
  } cases[] = {
      {R"({"zoom": 1.21})", 1.21},
      {R"({"zoom": 0.5, "other": true})", 0.5},
      {R"({"zoom": 9})", 3.0},
      {R"({"zoom": 0.2})", 0.5},
      {R"({"zoom": 0})", 1.0},
      {R"({"zoom": -2})", 1.0},
      {R"({"zoom": "1.5"})", 1.0},
      {R"({"level": 1.5})", 1.0},
      {"[1.5]", 1.0},
      {"1.5", 1.0},
      {"", 1.0},
      {R"({"zoom": 1.5)", 1.0},
      {"\xff\xfe", 1.0},
  };
  for (const auto& c : cases) EXPECT_DOUBLE_EQ(parse_zoom_file(c.text), c.expected) << c.text;
}

TEST(PageZoom, SavedLevelComesBack) {
  TempDir dir;
  const fs::path path = zoom_file_path(dir.path() / "data");
  EXPECT_EQ(path.filename(), ".zoom.json");
  EXPECT_DOUBLE_EQ(load_zoom(path), 1.0);  // missing
  ASSERT_THAT(save_zoom(path, next_zoom(next_zoom(1.0, ZoomCommand::In), ZoomCommand::In)), IsOk());
  EXPECT_NEAR(load_zoom(path), 1.21, 1e-12);
  write_file(path, "{\"zoom\": ");
  EXPECT_DOUBLE_EQ(load_zoom(path), 1.0);  // corrupt
  ASSERT_THAT(save_zoom(path, 0.5), IsOk());
  // Compares exact bytes, so spacing and the final newline count, and nothing of the corrupt text
  // may remain.
  EXPECT_EQ(read_file(path), "{\"zoom\":0.5}\n");
}

}  // namespace
}  // namespace nilo::desktop
