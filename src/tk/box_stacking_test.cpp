#include "tk/box_stacking.h"

#include <gtest/gtest.h>

namespace vestaloom::tk::box_rules {
namespace {

ShownWindow window(const std::string& path, bool in_sight = true) { return {path, false, in_sight, false}; }
ShownWindow box(const std::string& path, bool in_sight = true) { return {path, true, in_sight, false}; }

TEST(BoxRules, TheTopmostWindowPassesOverBoxesWindowsOverThemAndOneLeaving) {
  ShownWindow over_box = window(".fd");
  over_box.over_a_box = true;
  const Screen screen{{window("."), window(".fetch"), window(".hidden", false), box(".q"), over_box}, {".q"}, ".fd"};
  EXPECT_EQ(topmost_window(screen), ".fetch");
  EXPECT_EQ(topmost_window(screen, ".fetch"), ".");
  EXPECT_EQ(topmost_window({{box(".q")}, {".q"}, ".q"}), "");
}

}  // namespace
}  // namespace vestaloom::tk::box_rules
