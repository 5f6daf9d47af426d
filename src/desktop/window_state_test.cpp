/*
 * Checks the window-state functions from the inside out: first the pure ones (path, merge,
 * parsing, colour text, serializing), then loading and saving against real files in a temporary
 * folder. Many tests walk a table of cases and print the case's text or name on failure, so a new
 * rule usually needs just one more row. The save tests also count the folder's entries, which is
 * how a leftover temporary file would show up.
 */
#include "desktop/window_state.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <optional>
#include <string>

#include "support/result_matchers.h"
#include "support/temp_dir.h"

namespace nilo::desktop {
namespace {

using test::IsOk;
using test::FailsWith;
using ::testing::HasSubstr;

namespace fs = std::filesystem;

using test::read_file;
using test::TempDir;
using test::write_file;

// Counts direct children and does not descend, so a folder with contents counts as one entry.
size_t entries_in(const fs::path& dir) {
  return static_cast<size_t>(std::distance(fs::directory_iterator(dir), fs::directory_iterator()));
}

// Leaves the background empty; a test that needs one sets it afterwards.
WindowState full(double x, double y, double w, double h) {
  WindowState s;
  s.position = Point{x, y};
  s.size = shell::Size{w, h};
  s.maximized = false;
  s.visible = true;
  s.decorated = true;
  s.fullscreen = false;
  return s;
}

TEST(WindowStatePath, IsTheDotFileInTheDataFolder) {
  EXPECT_EQ(window_state_path("/data/app"), fs::path("/data/app/.window-state.json"));
}

TEST(StateToSave, APositionTheWindowCouldNotTellKeepsTheSavedOne) {
  const WindowState saved = full(210, 140, 1000, 700);
  WindowState no_position = full(0, 0, 1100, 760);
  no_position.position.reset();
  no_position.fullscreen = true;
  struct Case {
    const char* name;
    WindowState seen;
    const WindowState* saved;
    WindowState expected;
  };
  // The expected result is the seen state with the position alone replaced. Size (1100 by 760) and
  // fullscreen differ from the saved state on purpose, so a merge that took more than the position
  // from it would fail here.
  WindowState kept = no_position;
  kept.position = Point{210, 140};
  const Case cases[] = {
      {"a seen position wins", full(5, 6, 1100, 760), &saved, full(5, 6, 1100, 760)},
      {"no position keeps the saved one, the rest is what was seen", no_position, &saved, kept},
      {"nothing saved: no position", no_position, nullptr, no_position},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(state_to_save(c.seen, c.saved), c.expected);
  }
}

TEST(ParseWindowStates, ReadsEveryAspect) {
  // The negative x and the fractional y are legal: a position only has to be finite, while a size
  // must also be above zero.
  auto states = parse_window_states(R"({"main": {"x": -40, "y": 25.5, "width": 1280,
      "height": 820, "maximized": true, "visible": false, "decorated": false,
      "fullscreen": true}})");
  ASSERT_EQ(states.size(), 1u);
  const WindowState& s = states.at("main");
  EXPECT_EQ(s.position, (Point{-40, 25.5}));
  ASSERT_TRUE(s.size);
  EXPECT_EQ(s.size->width, 1280);
  EXPECT_EQ(s.size->height, 820);
  EXPECT_EQ(s.maximized, true);
  EXPECT_EQ(s.visible, false);
  EXPECT_EQ(s.decorated, false);
  EXPECT_EQ(s.fullscreen, true);
}

TEST(ParseWindowStates, UnusableFileIsEmpty) {
  for (std::string_view text : {"", "{", "not json", "[]", "null", "42", "\"main\"",
                                "{\"main\": {\"x\": 1,}}"}) {
    // The last text has a trailing comma inside one entry. That is a syntax error for the whole
    // document, so nothing is salvaged from it, unlike a wrong type inside valid JSON.
    EXPECT_TRUE(parse_window_states(text).empty()) << text;
  }
}

TEST(ParseWindowStates, EachAspectStandsOnItsOwn) {
  struct Case {
    const char* entry;
    bool position, size, maximized, fullscreen;
  };
  const Case cases[] = {
      {R"({})", false, false, false, false},
      {R"({"x": 1, "width": 10, "height": 10})", false, true, false, false},  // half a position
      {R"({"x": 1, "y": 2, "width": 10})", true, false, false, false},        // half a size
      {R"({"x": "1", "y": 2})", false, false, false, false},                  // text, not a number
      {R"({"width": 0, "height": 10})", false, false, false, false},          // empty window
      {R"({"width": -5, "height": 10})", false, false, false, false},
      {R"({"maximized": 1, "fullscreen": "true"})", false, false, false, false},
      {R"({"maximized": false, "fullscreen": true, "colour": "red"})", false, false, true, true},
  };
  for (const Case& c : cases) {
    auto states = parse_window_states(std::string(R"({"w": )") + c.entry + "}");
    // The label must be present even when its entry yields nothing, as with {}: an object with no
    // usable aspect still becomes a state.
    ASSERT_EQ(states.count("w"), 1u) << c.entry;
    const WindowState& s = states.at("w");
    EXPECT_EQ(s.position.has_value(), c.position) << c.entry;
    EXPECT_EQ(s.size.has_value(), c.size) << c.entry;
    // This compares presence, not value: "maximized": false is a recorded aspect, while the number
    // 1 is the wrong type and leaves the aspect empty.
    EXPECT_EQ(s.maximized.has_value(), c.maximized) << c.entry;
    EXPECT_EQ(s.fullscreen.has_value(), c.fullscreen) << c.entry;
  }
}

TEST(ParseWindowStates, ReadsTheBackgroundAndSkipsAnUnusableOne) {
  struct Case {
    const char* value;
    std::optional<std::string> color;  // as written back
  };
  const Case cases[] = {
      {R"("#1d2433")", "#1d2433"},
      {R"("#FFaa00")", "#ffaa00"},
      {R"("#000000")", "#000000"},
      {R"("1d2433")", std::nullopt},     // no "#"
      {R"("#1d243")", std::nullopt},     // five digits
      {R"("#1d24330")", std::nullopt},   // seven
      {R"("#1d2433ff")", std::nullopt},  // alpha is not kept
      {R"("#1g2433")", std::nullopt},
      {R"("#fff")", std::nullopt},
      {R"("red")", std::nullopt},
      {R"("")", std::nullopt},
      {R"(1842227)", std::nullopt},
      {R"(null)", std::nullopt},
      {R"([29, 36, 51])", std::nullopt},
  };
  for (const Case& c : cases) {
    auto states = parse_window_states(std::string(R"({"main": {"visible": true, "background": )") + c.value + "}}");
    const WindowState& s = states.at("main");
    EXPECT_EQ(s.visible, true) << c.value << ": the other aspects still count";
    // Stops the test here on a mismatch, because the lines below dereference the background
    // whenever a colour is expected.
    ASSERT_EQ(s.background.has_value(), c.color.has_value()) << c.value;
    if (c.color) {
      // The colour is compared by its text, which also shows the case folding: "#FFaa00" is read
      // and written back as "#ffaa00".
      EXPECT_EQ(hex_color(*s.background), *c.color) << c.value;
      EXPECT_EQ(s.background->alpha, 1.0) << c.value;
    }
  }
}

TEST(HexColor, RoundsAndClampsEachComponentAndDropsAlpha) {
  struct Case {
    shell::Rgba color;
    const char* text;
  };
  // In the fourth row 0.5 gives 127.5 and rounds to 128 (80), 0.499 gives 127.2 and rounds to 127
  // (7f), and 0.002 gives 0.51 and rounds to 1 (01). In the last row the negative and the NaN
  // components become 00, and 1.7 is capped to ff.
  const Case cases[] = {
      {{0, 0, 0, 1}, "#000000"},
      {{1, 1, 1, 1}, "#ffffff"},
      {{29 / 255.0, 36 / 255.0, 51 / 255.0, 1}, "#1d2433"},
      {{0.5, 0.499, 0.002, 0.3}, "#807f01"},
      {{-0.5, 1.7, std::nan(""), 1}, "#00ff00"},
  };
  for (const Case& c : cases) EXPECT_EQ(hex_color(c.color), c.text) << c.text;
}

TEST(ParseWindowStates, SkipsEntriesThatAreNotObjectsAndKeepsTheRest) {
  auto states = parse_window_states(R"({"a": 3, "b": [1], "c": null, "main": {"visible": true}})");
  // Three members of the wrong type sit before the good one, so a parser that gave up at the first
  // of them would return an empty map.
  ASSERT_EQ(states.size(), 1u);
  EXPECT_EQ(states.at("main").visible, true);
}

TEST(SerializeWindowStates, RoundTripsAndLeavesOutEmptyAspects) {
  WindowStates states;
  states["main"] = full(10, 20, 1280, 820);
  // Whole 255ths are needed for the exact comparison below; a component such as 0.5 would come
  // back as 128/255 and differ.
  states["main"].background = shell::Rgba{29 / 255.0, 36 / 255.0, 51 / 255.0, 1};
  WindowState partial;
  partial.fullscreen = true;
  // The quotes and the non-ASCII letter have to be escaped or passed through correctly for this
  // label to match after parsing.
  states["odd \"label\" ü"] = partial;
  std::string text = serialize_window_states(states);
  EXPECT_EQ(parse_window_states(text), states);
  // The search starts at the "odd" label because "main" does have an "x". Labels are written in
  // sorted order, so main's entry lies before that point and is not found.
  EXPECT_EQ(text.find("\"x\"", text.find("odd")), std::string::npos)
      << "empty aspects must not be written: " << text;
}

TEST(LoadWindowStates, MissingOrUnreadableFileIsEmpty) {
  TempDir dir;
  EXPECT_TRUE(load_window_states(dir.path() / "absent.json").empty());
  EXPECT_TRUE(load_window_states(dir.path()).empty());  // a folder, not a file
  // The text breaks off in the middle of an entry, as a partly written file would.
  write_file(dir.path() / "bad.json", "{\"main\": {\"x\": 1, \"y\"");
  EXPECT_TRUE(load_window_states(dir.path() / "bad.json").empty());
}

TEST(SaveWindowStates, CreatesTheFolderAndReadsBack) {
  TempDir dir;
  // Neither "nested" nor "data" exists yet, so the save has to create more than one level.
  fs::path file = window_state_path(dir.path() / "nested" / "data");
  WindowStates states{{"main", full(1, 2, 300, 400)}};
  ASSERT_THAT(save_window_states(file, states), IsOk());
  EXPECT_EQ(load_window_states(file), states);
  EXPECT_EQ(entries_in(file.parent_path()), 1u) << "no temporary file may remain";
}

TEST(SaveWindowStates, ReplacesTheOldFileWhole) {
  TempDir dir;
  fs::path file = window_state_path(dir.path());
  // A long old file: a non-atomic shorter rewrite would leave its tail behind.
  WindowStates old;
  for (int i = 0; i < 50; ++i) old["window-" + std::to_string(i)] = full(i, i, 100 + i, 100 + i);
  ASSERT_THAT(save_window_states(file, old), IsOk());
  WindowStates now{{"main", full(5, 6, 700, 800)}};
  ASSERT_THAT(save_window_states(file, now), IsOk());
  EXPECT_EQ(parse_window_states(read_file(file)), now);
  // Comparing the raw text as well proves that no byte of the longer file is left over, whatever
  // the parser would make of it.
  EXPECT_EQ(read_file(file), serialize_window_states(now));
  EXPECT_EQ(entries_in(dir.path()), 1u);
}

TEST(SaveWindowStates, FailureKeepsTheOldFileAndLeavesNoTemporary) {
  TempDir dir;
  // The target is a non-empty folder: the final rename must fail.
  fs::path file = dir.path() / "target";
  // A file cannot be renamed over a folder, so the failure comes after the temporary file has been
  // written, which is the moment that needs cleaning up.
  fs::create_directories(file / "inside");
  auto st = save_window_states(file, {{"main", full(1, 2, 3, 4)}});
  ASSERT_THAT(st, FailsWith(HasSubstr("cannot replace the window-state file")));
  EXPECT_TRUE(fs::is_directory(file / "inside"));
  EXPECT_EQ(entries_in(dir.path()), 1u) << "the temporary file must be removed";
}

TEST(SaveWindowStates, FolderThatCannotBeCreatedIsAnError) {
  TempDir dir;
  // A plain file stands where a parent folder is needed, so the save fails while creating the
  // folder, before there is anything to replace.
  write_file(dir.path() / "plain-file", "x");
  auto st = save_window_states(dir.path() / "plain-file" / "sub" / ".window-state.json", {});
  ASSERT_THAT(st, FailsWith(HasSubstr("cannot create the window-state folder")));
}

}  // namespace
}  // namespace nilo::desktop
