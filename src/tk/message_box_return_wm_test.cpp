// The user's way back to a box under a window manager: every route the desktop offers to the box
// itself, and which box answers once the user is back, as X stacks the windows.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "tk/event_script.h"
#include "tk/interp.h"
#include "tk/message_box.h"
#include "tk/message_box_wm_test.h"
#include "tk/other_program.h"
#include "tk/post.h"
#include "tk/x_desktop.h"

namespace vestaloom::tk {
namespace {

using testing::EventScript;
using testing::frame_of;
using testing::open_boxes;
using testing::stacked_above;
using testing::top_box;
using Lines = std::vector<std::string>;

// A way a user goes to a box that opened while another program had the keyboard.
struct Route {
  const char* name;
  // Why the window manager under test offers no such route; "" where it does.
  std::function<std::string()> missing;
  // Takes the route to box `box`, sent at once; false where there was nothing to take.
  std::function<bool(const std::string& box)> take;
  // Whether it is the user's return; else the window manager acts on its own.
  bool is_return = true;
};

// In a test's name, by its own name.
void PrintTo(const Route& route, std::ostream* out) { *out << route.name; }

std::string only_under_i3() { return under_i3() ? "" : "only i3 has focus commands"; }

const Route kRoutes[] = {
    {"TitleBar", [] { return std::string(); }, testing::send_click_on_title_bar},
    {"TaskBar", [] { return std::string(); },
     [](const std::string& box) {
       testing::send_activate_from_task_bar(box);
       return true;
     }},
    // xfwm4 lists a transient box under its main window, and Alt+Tab to that is the way to it.
    {"AltTab", [] { return std::string(under_i3() ? "i3 binds no key to switch windows (no Alt+Tab)" : ""); },
     [](const std::string&) {
       testing::send_alt_tab();
       return true;
     }},
    {"I3FocusById", only_under_i3,
     [](const std::string& box) {
       testing::ask_i3("focus", box);
       return true;
     }},
    {"I3FocusModeToggle", only_under_i3,
     [](const std::string&) {
       testing::ask_i3("focus mode_toggle");
       return true;
     }},
    // The offer of the keyboard a window manager makes a new window (fluxbox offers it every
    // one) is no return of the user's.
    {"NoneButTheWindowManagersOfferAtMapping", [] { return std::string(); },
     [](const std::string&) { return true; }, false},
};

class ReturnToABoxTest : public MessageBoxUnderWindowManagerTest, public ::testing::WithParamInterface<Route> {};

TEST_P(ReturnToABoxTest, TheBoxTakesTheKeyboardOnTheUsersReturnAndOnlyThen) {
  const Route& route = GetParam();
  if (const std::string why = route.missing(); !why.empty()) GTEST_SKIP() << why;
  // Clear of the main window and of the box over it, so both the box's title bar and the other
  // program stay in sight.
  testing::OtherProgram other("400x300+800+500");
  ASSERT_NE(other.window(), 0u) << "the other program did not start";
  ASSERT_TRUE(other.take_keyboard());
  other.type_line("before");
  bool kept_keyboard = false, taken = false, back = false, answered_by_return = false;
  Lines lines;
  EventScript script;
  script.when("box shown", [] { return open_boxes() == 1 && frame_of(top_box()->path).viewable; }, [&] {
    testing::settle();
    const std::string box = top_box()->path;
    kept_keyboard = other.has_keyboard();
    other.type_line("while open");
    taken = route.take(box);
    back = wait_until([&] { return !other.has_keyboard() && call({"focus"}).rfind(box, 0) == 0; },
                      route.is_return ? 3 : 0.5);
    save_screenshot(std::string("message_boxes_wm_return_") + route.name);
    testing::type("back");
    testing::press_key("Return");
    lines = other.lines();
    answered_by_return = open_boxes() == 0;
    if (!answered_by_return) testing::close_box(*top_box());
  });
  run(script, [&] { dialogs.show_info("Worker test", "✓ Worker works"); });
  if (!taken) GTEST_SKIP() << window_manager() << " draws no title bar over the box";
  EXPECT_TRUE(kept_keyboard) << "the box took the keyboard from the other program as it opened";
  if (route.is_return) {
    EXPECT_TRUE(back) << "the box did not take the keyboard when the user came back to it";
    EXPECT_TRUE(answered_by_return) << "Return did not answer the box";
    EXPECT_EQ(lines, (Lines{"before", "while open"})) << "keys typed after the return reached the other program";
  } else {
    EXPECT_FALSE(back) << "the box took the keyboard with no return of the user's";
    EXPECT_FALSE(answered_by_return) << "a key typed for the other program answered the box";
    EXPECT_EQ(lines, (Lines{"before", "while open", "back"}));
  }
}

INSTANTIATE_TEST_SUITE_P(Routes, ReturnToABoxTest, ::testing::ValuesIn(kRoutes),
                         [](const ::testing::TestParamInfo<Route>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vestaloom::tk
