#include "tk/box_stacking.h"

#include <gtest/gtest.h>

namespace vestaloom::tk::box_rules {
namespace {

ShownWindow window(const std::string& path, bool in_sight = true) { return {path, false, in_sight, false}; }
ShownWindow box(const std::string& path, bool in_sight = true) { return {path, true, in_sight, false}; }

TEST(BoxRules, OnlyTheBoxHoldingTheGrabAboveEveryWindowOfTheProgramInSightAnswers) {
  struct Case {
    const char* what;
    std::vector<ShownWindow> ours;  // lowest first
    std::string grab;
    TopBox top;
    std::string answering;
  };
  const std::vector<std::string> boxes = {".q", ".r"};
  const std::vector<Case> cases = {
      {"on top of them all", {window("."), box(".q"), box(".r")}, ".r", {}, ".r"},
      {"under the main window the user clicked", {box(".q"), box(".r"), window(".")}, ".r", {}, ""},
      {"under the box below it", {window("."), box(".r"), box(".q")}, ".r", {}, ""},
      {"a file dialog over it holds the grab", {window("."), box(".q"), box(".r"), window(".fd")}, ".fd", {}, ""},
      {"the grab on the box below", {window("."), box(".q"), box(".r")}, ".q", {}, ""},
      {"put away, the box below in sight", {window("."), box(".q"), box(".r", false)}, ".r", {}, ""},
      {"a window above it out of sight", {box(".q"), box(".r"), window(".", false)}, ".r", {}, ".r"},
      {"the user not back since it opened", {window("."), box(".q"), box(".r")}, ".r", {false, true}, ""},
      {"just back in sight", {window("."), box(".q"), box(".r")}, ".r", {true, false}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(answering_box({c.ours, boxes, c.grab}, c.top), c.answering);
  }
  EXPECT_EQ(answering_box({{window(".")}, {}, "."}, {}), "") << "no box open";
}

TEST(BoxRules, TheTopmostWindowPassesOverBoxesWindowsOverThemAndOneLeaving) {
  ShownWindow over_box = window(".fd");
  over_box.over_a_box = true;
  const Screen screen{{window("."), window(".fetch"), window(".hidden", false), box(".q"), over_box}, {".q"}, ".fd"};
  EXPECT_EQ(topmost_window(screen), ".fetch");
  EXPECT_EQ(topmost_window(screen, ".fetch"), ".");
  EXPECT_EQ(topmost_window({{box(".q")}, {".q"}, ".q"}), "");
}

TEST(BoxRules, XTimesCountOnAcrossTheirWrapAround) {
  EXPECT_TRUE(not_before(1001, 1000));
  EXPECT_TRUE(not_before(1000, 1000));
  EXPECT_FALSE(not_before(999, 1000));
  EXPECT_FALSE(not_before(0, 1000)) << "CurrentTime is no user's action";
  EXPECT_FALSE(not_before(0, 0x90000000ul)) << "nor once the server has run for 25 days";
  EXPECT_TRUE(not_before(5, 0xFFFFFFF0ul)) << "just after the wrap";
  EXPECT_FALSE(not_before(0xFFFFFFF0ul, 5));
}

}  // namespace
}  // namespace vestaloom::tk::box_rules
