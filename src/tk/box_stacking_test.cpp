/*
 * Checks the stacking rules as plain functions on small pictures of the screen built by hand, so
 * these tests call neither Tk nor an X server. The tables mostly vary the conditions around a case
 * that succeeds, which shows what decides. Order carries meaning in the data: windows are listed
 * lowest first, boxes oldest first.
 */
#include "tk/box_stacking.h"

#include <gtest/gtest.h>

#include <string>

namespace vestaloom::tk::box_rules {
namespace {

// Fills ShownWindow by position, so the order of its fields matters here; over_a_box starts false
// and is set by the test that needs it.
ShownWindow window(const std::string& path, bool in_sight = true) { return {path, false, in_sight, false}; }
ShownWindow box(const std::string& path, bool in_sight = true) { return {path, true, in_sight, false}; }

TEST(BoxRules, OnlyTheBoxHoldingTheGrabAboveEveryWindowOfTheProgramInSightAnswers) {
  struct Case {
    const char* what;
    std::vector<ShownWindow> ours;  // lowest first
    std::string grab;
    bool settled;
    std::string answering;
  };
  // .r is the newest box in every row, so the answer is .r or nothing: .q is not promoted even
  // when it holds the grab or .r is out of sight.
  const std::vector<std::string> boxes = {".q", ".r"};
  const std::vector<Case> cases = {
      {"on top of them all", {window("."), box(".q"), box(".r")}, ".r", true, ".r"},
      {"under the main window the user clicked", {box(".q"), box(".r"), window(".")}, ".r", true, ""},
      {"under the box below it", {window("."), box(".r"), box(".q")}, ".r", true, ""},
      {"a file dialog over it holds the grab", {window("."), box(".q"), box(".r"), window(".fd")}, ".fd", true, ""},
      {"the grab on the box below", {window("."), box(".q"), box(".r")}, ".q", true, ""},
      {"put away, the box below in sight", {window("."), box(".q"), box(".r", false)}, ".r", true, ""},
      {"a window above it out of sight", {box(".q"), box(".r"), window(".", false)}, ".r", true, ".r"},
      {"in its first moments in sight", {window("."), box(".q"), box(".r")}, ".r", false, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(answering_box({c.ours, boxes, c.grab}, c.settled), c.answering);
  }
  // The table's box list is never empty, so this case stands alone: the main window's grab must
  // not make it count as a box.
  EXPECT_EQ(answering_box({{window(".")}, {}, "."}, true), "") << "no box open";
}

TEST(BoxRules, TheTopmostWindowPassesOverBoxesWindowsOverThemAndOneLeaving) {
  ShownWindow over_box = window(".fd");
  over_box.over_a_box = true;
  // From the top down, .fd stands over a box, .q is a box and .hidden is out of sight, which
  // leaves .fetch; with .fetch leaving, the search goes on to the main window.
  const Screen screen{{window("."), window(".fetch"), window(".hidden", false), box(".q"), over_box}, {".q"}, ".fd"};
  EXPECT_EQ(topmost_window(screen), ".fetch");
  EXPECT_EQ(topmost_window(screen, ".fetch"), ".");
  EXPECT_EQ(topmost_window({{box(".q")}, {".q"}, ".q"}), "");
}

TEST(BoxRules, ABoxFromBackgroundWorkWaitsWhileTheUserIsElsewhereOrBehindBoxesWaiting) {
  struct Case {
    const char* what;
    bool asked, at_program, waiting;
    bool at_once;
  };
  // The user's own action is enough by itself; background work needs both the user at the program
  // and no box waiting.
  const Case cases[] = {
      {"the user's own action, at the program", true, true, false, true},
      {"the user's own action with no window of the program at it (the start-up box)", true, false, false, true},
      {"background work, the user at the program", false, true, false, true},
      {"background work, the user in another program", false, false, false, false},
      {"background work behind a box still waiting", false, true, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(shows_at_once(c.asked, c.at_program, c.waiting), c.at_once);
  }
}

TEST(BoxRules, TheProgramsWindowsTakeNoInputWhileABoxWaitsOrNoShownBoxHoldsTheGrabYet) {
  struct Case {
    const char* what;
    bool waiting, shown;
    std::string grab;
    bool inert;
  };
  // A waiting box makes the windows inert whatever holds the grab; with boxes only shown, any grab
  // lifts that, a file dialog's included.
  const Case cases[] = {
      {"no box open", false, false, "", false},
      {"a box waits for the user", true, false, "", true},
      {"a box waits while another holds the grab", true, true, ".box1", true},
      {"a box shown, holding the grab", false, true, ".box1", false},
      {"a file dialog over a box, holding the grab", false, true, ".__tk_filedialog", false},
      {"a box shown before it holds the grab", false, true, "", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(windows_inert(c.waiting, c.shown, c.grab), c.inert);
  }
}

TEST(BoxRules, TheProgramHasTheKeyboardWhereXsFocusOrThePointerItFollowsIs) {
  EXPECT_TRUE(has_keyboard(Focus::OnWindow, true, false));
  EXPECT_FALSE(has_keyboard(Focus::OnWindow, false, true)) << "the pointer counts only where the focus follows it";
  EXPECT_TRUE(has_keyboard(Focus::FollowsPointer, false, true)) << "no window manager: the pointer over our window";
  EXPECT_FALSE(has_keyboard(Focus::FollowsPointer, false, false));
  EXPECT_FALSE(has_keyboard(Focus::Nowhere, true, true));
}

}  // namespace
}  // namespace vestaloom::tk::box_rules
