// A result from background work while the user is in another program, under a window manager:
// it waits unmapped, every route the desktop offers back to the program shows it, and which box
// answers once the user is back, as X stacks the windows.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <iostream>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "tk/event_script.h"
#include "tk/interp.h"
#include "tk/message_box.h"
#include "tk/message_box_wm_test.h"
#include "tk/other_program.h"
#include "tk/post.h"
#include "tk/wm_state.h"
#include "tk/x_desktop.h"

namespace vestaloom::tk {
namespace {

using Lines = std::vector<std::string>;
using testing::mapped_at_all;

// Whether the window manager gives the keyboard to the window under the pointer: started so
// (testing/with_window_manager), or fvwm3, whose defaults do (its sloppy focus).
bool focus_follows_mouse() {
  const char* set = std::getenv("VESTALOOM_FOCUS_FOLLOWS_MOUSE");
  return (set && *set) || window_manager() == "fvwm3";
}

std::string none_missing() { return ""; }
std::string unless_focus_follows_mouse() {
  if (focus_follows_mouse()) return "";
  const std::string wm = window_manager();
  return wm + " is not set here to give the keyboard to the window under the pointer" +
         (wm == "openbox" || wm == "fluxbox" || wm == "xfwm4" ? " (its focus-follows-mouse run is)" : "");
}

// Another program over where the box opens (centred on the main window, about (300, 200)), with
// the main window's left and bottom strips in sight.
const char* const kOverTheBoxesPlace = "500x300+150+100";
// A point of the other program where the box would open.
constexpr int kWhereTheBoxOpensX = 300, kWhereTheBoxOpensY = 200;

// A window that takes the keyboard from the other program for a moment and goes away: a notice
// closing itself, or a dialog the user closes. The window manager hands the keyboard on.
void a_third_window_comes_and_goes(bool closes_itself) {
  testing::OtherProgram third("300x120+880+700");
  ASSERT_NE(third.window(), 0u) << "the third window did not open";
  ASSERT_TRUE(third.take_keyboard()) << "the third window did not get the keyboard";
  third.type_line("read");
  EXPECT_TRUE(closes_itself ? third.close_itself() : third.close()) << "the third window did not go away";
  let_pass(1);
}

// What the user does while a result from background work waits, beyond typing in the other
// program: `before` the result comes, `after` it has.
struct Away {
  const char* name;
  std::function<std::string()> missing;
  std::function<void()> before, after;
};

void PrintTo(const Away& away, std::ostream* out) { *out << away.name; }

const Away kAways[] = {
    {"Typing", none_missing, [] {}, [] {}},
    // The box would map under the resting pointer; the window manager must not give it the keyboard.
    {"PointerRestingWhereTheBoxWouldOpen", unless_focus_follows_mouse,
     [] { testing::send_pointer_to(kWhereTheBoxOpensX, kWhereTheBoxOpensY); }, [] { let_pass(1.5); }},
    {"ANoticeTakesTheKeyboardAndClosesItself", none_missing, [] {}, [] { a_third_window_comes_and_goes(true); }},
    {"ADialogTakesTheKeyboardAndTheUserClosesIt", none_missing, [] {}, [] { a_third_window_comes_and_goes(false); }},
};

class WhileAwayTest : public MessageBoxUnderWindowManagerTest, public ::testing::WithParamInterface<Away> {};

TEST_P(WhileAwayTest, AResultWaitsUnmappedTheMainWindowAskingForAttentionAndEveryLineStaysWithTheOtherProgram) {
  const Away& away = GetParam();
  if (const std::string why = away.missing(); !why.empty()) GTEST_SKIP() << why;
  testing::OtherProgram other(kOverTheBoxesPlace);
  ASSERT_NE(other.window(), 0u) << "the other program did not start";
  ASSERT_TRUE(other.take_keyboard());
  away.before();
  other.type_line("before");
  bool mapped = true, attention = false, urgency_hint = true, ours_over_other = true, kept_keyboard = false,
       still_open = false;
  Lines lines;
  EventScript script;
  script.when("result open", [] { return open_boxes() == 1; }, [&] {
    testing::settle();
    away.after();
    other.type_line("while away");
    const std::string box = top_box()->path;
    mapped = mapped_at_all(box);
    attention = testing::asks_for_attention(".");
    urgency_hint = testing::has_urgency_hint(".");
    ours_over_other = stacked_above(".", other.window());
    kept_keyboard = other.has_keyboard();
    save_screenshot(std::string("message_boxes_wm_away_") + away.name);
    other.type_line("still away");
    lines = other.lines();
    still_open = open_boxes() == 1;
    testing::close_box(*top_box());
  });
  run(script, [this] { post([this] { dialogs.show_info("Worker test", "✓ Worker works"); }); });
  EXPECT_FALSE(mapped) << "the result was mapped while the user is in another program";
  if (testing::window_manager_lists_attention()) {
    EXPECT_TRUE(attention) << "the main window does not ask for attention";
  } else {
    EXPECT_FALSE(attention);
    std::cout << "[   NOTE   ] " << window_manager()
              << " lists no _NET_WM_STATE_DEMANDS_ATTENTION: the main window asks for no attention\n";
  }
  EXPECT_FALSE(urgency_hint) << "the main window set ICCCM's urgency hint, which a window manager may take for "
                                "\"focus me\"";
  EXPECT_FALSE(ours_over_other) << "the main window came over the other program";
  EXPECT_TRUE(kept_keyboard) << "the other program lost the keyboard";
  EXPECT_EQ(lines, (Lines{"before", "while away", "still away"})) << "a typed line did not reach the other program";
  EXPECT_TRUE(still_open) << "a key typed for the other program answered the result";
}

INSTANTIATE_TEST_SUITE_P(Away, WhileAwayTest, ::testing::ValuesIn(kAways),
                         [](const ::testing::TestParamInfo<Away>& info) { return std::string(info.param.name); });

// A way a user goes back to the program while a result from background work waits unmapped:
// every one goes through the main window, the only window of the program in sight.
struct Route {
  const char* name;
  // Why the window manager under test offers no such route; "" where it does.
  std::function<std::string()> missing;
  // Takes the route, sent at once, with `other` holding the keyboard.
  std::function<void(testing::OtherProgram& other)> take;
  // Whether it is the user's return; else nothing of the user's brings the program back.
  bool is_return = true;
};

void PrintTo(const Route& route, std::ostream* out) { *out << route.name; }

// A point of the main window that the other program leaves in sight.
std::pair<int, int> main_window_in_sight() {
  const testing::Frame f = frame_of(".");
  return {f.x + 40, f.y + f.height - 40};
}

const Route kRoutes[] = {
    {"ClickOnTheMainWindow", none_missing,
     [](testing::OtherProgram&) {
       const auto [x, y] = main_window_in_sight();
       testing::send_click_at(x, y);
     }},
    {"TitleBarOfTheMainWindow", [] { return std::string(under_i3() ? "i3 draws no title bar over a tiled window" : ""); },
     [](testing::OtherProgram&) { EXPECT_TRUE(testing::send_click_on_title_bar(".")) << "no title bar to click"; }},
    {"TaskBar", none_missing, [](testing::OtherProgram&) { testing::send_activate_from_task_bar("."); }},
    {"AltTab", [] { return std::string(under_i3() ? "i3 binds no key to switch windows (no Alt+Tab)" : ""); },
     [](testing::OtherProgram&) { testing::send_alt_tab(); }},
    {"I3FocusById", [] { return std::string(under_i3() ? "" : "only i3 has focus commands"); },
     [](testing::OtherProgram&) { testing::ask_i3("focus", "."); }},
    {"PointerOntoTheMainWindow", unless_focus_follows_mouse,
     [](testing::OtherProgram&) {
       const auto [x, y] = main_window_in_sight();
       testing::send_pointer_to(x, y);
     }},
    // The window manager hands the keyboard on to the main window.
    {"OtherProgramClosed", none_missing,
     [](testing::OtherProgram& other) { EXPECT_TRUE(other.close()) << "the other program did not end when closed"; }},
    // The user stays in the other program: nothing is shown, every line stays there.
    {"NoReturn", none_missing, [](testing::OtherProgram&) {}, false},
};

class ReturnToABoxTest : public MessageBoxUnderWindowManagerTest, public ::testing::WithParamInterface<Route> {};

TEST_P(ReturnToABoxTest, TheResultShowsOnTopWithTheGrabAndTheKeyboardOnTheUsersReturnAndAnswersAfterItsFirstSecond) {
  const Route& route = GetParam();
  if (const std::string why = route.missing(); !why.empty()) GTEST_SKIP() << why;
  testing::OtherProgram other(kOverTheBoxesPlace);
  ASSERT_NE(other.window(), 0u) << "the other program did not start";
  ASSERT_TRUE(other.take_keyboard());
  other.type_line("before");
  bool waited = false, back = false, open_after_route = false, above_ours = false, mark_gone = false,
       answered_early = true, answered_late = false;
  std::string box, grab;
  Lines lines;
  EventScript script;
  script.when("result open", [] { return open_boxes() == 1; }, [&] {
    testing::settle();
    box = top_box()->path;
    waited = !mapped_at_all(box);
    other.type_line("while away");
    route.take(other);
    back = wait_until([&] { return in_sight(box) && testing::keyboard_in(box); }, route.is_return ? 3 : 1);
    const auto shown_at = std::chrono::steady_clock::now();
    if (back) {
      open_after_route = open_boxes() == 1;
      // Within its first second in sight: meant for what stood there the moment before.
      testing::press_key("Return");
      answered_early = open_boxes() == 0;
      if (answered_early) return;
      above_ours = stacked_above(box, ".");
      grab = call({"grab", "current"});
      mark_gone = !testing::asks_for_attention(".");
    }
    save_screenshot(std::string("message_boxes_wm_back_") + route.name);
    let_pass(kFirstSecondInSight - std::chrono::duration<double>(std::chrono::steady_clock::now() - shown_at).count());
    testing::type("after");
    testing::press_key("Return");
    answered_late = open_boxes() == 0;
    testing::type("more");
    testing::press_key("Return");
    lines = other.lines();
    if (!answered_late) testing::close_box(*top_box());
  });
  run(script, [this] { post([this] { dialogs.show_info("Worker test", "✓ Worker works"); }); });
  EXPECT_TRUE(waited) << "the result was mapped while the user is in another program";
  if (route.is_return) {
    ASSERT_TRUE(back) << "the result did not show with the keyboard when the user came back";
    EXPECT_TRUE(open_after_route) << "the route back answered the result";
    EXPECT_FALSE(answered_early) << "a Return in the result's first second in sight answered it";
    EXPECT_TRUE(above_ours) << "the result stands under the main window";
    EXPECT_EQ(grab, box);
    EXPECT_TRUE(mark_gone) << "the main window still asks for attention with the result shown";
    EXPECT_TRUE(answered_late) << "a Return after the result's first second did not answer it";
    EXPECT_EQ(lines, (Lines{"before", "while away"})) << "keys typed after the return reached the other program";
  } else {
    EXPECT_FALSE(back) << "the result showed with no return of the user's";
    EXPECT_FALSE(answered_late) << "a key typed for the other program answered the result";
    EXPECT_EQ(lines, (Lines{"before", "while away", "after", "more"}));
  }
}

INSTANTIATE_TEST_SUITE_P(Routes, ReturnToABoxTest, ::testing::ValuesIn(kRoutes),
                         [](const ::testing::TestParamInfo<Route>& info) { return std::string(info.param.name); });

// The processor time the program has used so far.
double cpu_seconds() { return static_cast<double>(std::clock()) / CLOCKS_PER_SEC; }

// The processor time the program spends per second of the clock, from the making of this to
// each reading, less what the test itself does that costs much (a screenshot).
class CpuPerSecond {
 public:
  double now() const { return (cpu_seconds() - cpu_ - left_out_cpu_) / (seconds_since(start_) - left_out_wall_); }
  void leave_out(const std::function<void()>& step) {
    const double cpu = cpu_seconds();
    const auto start = Clock::now();
    step();
    left_out_cpu_ += cpu_seconds() - cpu;
    left_out_wall_ += seconds_since(start);
  }

 private:
  using Clock = std::chrono::steady_clock;
  static double seconds_since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }
  double cpu_ = cpu_seconds(), left_out_cpu_ = 0, left_out_wall_ = 0;
  Clock::time_point start_ = Clock::now();
};

// A program that restacks its boxes against the window manager's restacking, in a loop, spent
// 9–13 s of processor time in 20 s (about half of each second). A user's return costs a few
// hundredths of each second it takes, under ThreadSanitizer too; a loop of half a processor in
// the boxes' check costs a third of each second and more, even where the test's own waits (which
// sleep) let it run only between them. The bound lies between.
constexpr double kReturnsCpuPerSecond = 0.2;
// Waiting on with nothing to do costs the test's own polling alone, a few hundredths each second
// even under a sanitizer; a loop costs half a second.
constexpr double kQuietCpuPerSecond = 0.2;

// The processor time the program spends while its event loop waits `seconds` with nothing to do
// but what comes (the boxes' rules, the window manager's events), per second of waiting.
double cpu_per_second_while_waiting(double seconds) {
  const CpuPerSecond rate;
  call({"after", std::to_string(static_cast<int>(seconds * 1000)), "set ::vestaloom_waited 1"});
  call({"vwait", "::vestaloom_waited"});
  return rate.now();
}

std::string grab_holder() { return call({"grab", "current"}); }

// Whether toplevel `upper` stands above each of `lower` in X's own stacking of the frames.
bool above_all(const std::string& upper, const std::vector<std::string>& lower) {
  return std::all_of(lower.begin(), lower.end(), [&](const std::string& w) { return w == upper || stacked_above(upper, w); });
}

std::vector<std::string> open_box_paths() {
  std::vector<std::string> out;
  for (const auto& b : open_message_boxes()) out.push_back(b.path);
  return out;
}

// Clear of the main window and of the boxes over it, so all stay in sight.
const char* const kBesideTheMainWindow = "400x300+800+500";

TEST_F(MessageBoxUnderWindowManagerTest, ALoneBoxFromBackgroundWorkIsAboveTheMainWindowOnTheUsersReturnAndAnswersOnlyThen) {
  struct Case {
    const char* what;
    bool minimised;  // the user left the main window minimised, and restores it from the task bar
  };
  for (const Case& c : {Case{"the user clicks the main window", false},
                        Case{"the user restores the main window from minimised", true}}) {
    if (c.minimised && under_i3()) continue;  // i3 does not minimise the main window
    SCOPED_TRACE(c.what);
    testing::OtherProgram other(kBesideTheMainWindow);
    ASSERT_NE(other.window(), 0u) << "the other program did not start";
    if (c.minimised) {
      testing::minimise(".");
      ASSERT_TRUE(wait_until([] { return !shown("."); }));
    }
    ASSERT_TRUE(other.take_keyboard());
    bool waited = false, back = false, above = false, answered_by_return = false;
    std::string box, grab;
    EventScript script;
    script.when("box open", [] { return open_boxes() == 1; }, [&] {
      testing::settle();
      box = top_box()->path;
      waited = !mapped_at_all(box);
      if (c.minimised) testing::send_activate_from_task_bar(".");
      else come_back_to(".");
      back = wait_until([&] { return in_sight(box) && call({"focus"}).rfind(box, 0) == 0; }, 3);
      let_pass(kFirstSecondInSight);
      above = stacked_above(box, ".");
      grab = grab_holder();
      save_screenshot(std::string("message_boxes_wm_lone_box_") + (c.minimised ? "restored" : "clicked"));
      testing::press_key("Return");
      answered_by_return = open_boxes() == 0;
      if (!answered_by_return) testing::close_box(*top_box());
    });
    run(script, [&] { post([this] { dialogs.show_info("Worker test", "✓ Worker works"); }); });
    EXPECT_TRUE(waited) << "the box was mapped while the user is in another program";
    EXPECT_TRUE(back) << "the box did not take the keyboard when the user came back";
    EXPECT_TRUE(above) << "the box holding the grab stands under the main window";
    EXPECT_EQ(grab, box);
    EXPECT_EQ(answered_by_return, above) << (above ? "Return did not answer the box on top"
                                                   : "a Return answered the box under the main window");
    if (c.minimised) call({"wm", "deiconify", "."});
  }
}

// The user pressed "Test GPT Image 2", went to another program with the question open and typed
// there, and a result came meanwhile.
TEST_F(MessageBoxUnderWindowManagerTest, AResultOverTheCostQuestionIsOnTopOnTheUsersReturnAndEscapeClosesItAlone) {
  testing::OtherProgram other(kBesideTheMainWindow);
  ASSERT_NE(other.window(), 0u) << "the other program did not start";
  bool waited = false, both_open_while_away = false, back = false, result_on_top = false, question_left = false,
       question_on_top = false;
  double returning = 1, quiet = 1;
  std::string question, result, grab_on_return, grab_after;
  Lines lines;
  EventScript script;
  script
      .when("question shown", [] { return open_boxes() == 1 && frame_of(top_box()->path).viewable; },
            [&] {
              testing::settle();
              question = top_box()->path;
              ASSERT_TRUE(other.take_keyboard());
              post([this] { dialogs.show_info("Worker test", "✓ Worker works"); });
            })
      .when("result open", [] { return open_boxes() == 2; },
            [&] {
              testing::settle();
              result = top_box()->path;
              for (const char* line : {"one", "two", "three"}) other.type_line(line);
              lines = other.lines();
              both_open_while_away = open_boxes() == 2;
              if (!both_open_while_away) {
                for (const auto& b : open_message_boxes()) testing::close_box(b);
                return;
              }
              waited = !mapped_at_all(result);
              const CpuPerSecond rate;
              come_back_to(".");
              back = wait_until([&] { return in_sight(result) && testing::keyboard_in(result); }, 3);
              testing::settle();
              returning = rate.now();
              // Its first second in sight passes meanwhile.
              quiet = cpu_per_second_while_waiting(kFirstSecondInSight);
              result_on_top = above_all(result, {question, "."});
              grab_on_return = grab_holder();
              save_screenshot("message_boxes_wm_question_and_result");
              testing::press_key("Escape");
              question_left = open_box_paths() == std::vector<std::string>{question};
              wait_until([&] { return grab_holder() == question; }, 2);
              testing::settle();
              question_on_top = above_all(question, {"."});
              grab_after = grab_holder();
              for (const auto& b : open_message_boxes()) testing::close_box(b);
            });
  std::optional<bool> ok;
  run(script, [&] { ok = dialogs.ask_ok_cancel("GPT Image 2 — this costs money", "Continue?"); });
  EXPECT_EQ(lines, (Lines{"one", "two", "three"})) << "a typed line did not reach the other program";
  EXPECT_EQ(ok, std::optional<bool>(false)) << "the question was answered OK with no OK of the user's";
  ASSERT_TRUE(both_open_while_away) << "a key typed for the other program answered a box";
  EXPECT_TRUE(waited) << "the result was mapped while the user is in another program";
  EXPECT_TRUE(back) << "the result did not show with the keyboard when the user came back";
  EXPECT_TRUE(result_on_top) << "the result stands under the question or the main window";
  EXPECT_EQ(grab_on_return, result);
  EXPECT_TRUE(question_left) << "Escape for the result did not close the result alone";
  EXPECT_TRUE(question_on_top) << "the question stands under the main window once the result is closed";
  EXPECT_EQ(grab_after, question);
  EXPECT_LT(returning, kReturnsCpuPerSecond) << "the boxes and the window manager restack each other in a loop";
  EXPECT_LT(quiet, kQuietCpuPerSecond) << "the boxes and the window manager restack each other in a loop";
}

TEST_F(MessageBoxUnderWindowManagerTest, AfterEachAnswerTheNextBoxHoldingTheGrabStandsAboveEveryOtherBox) {
  testing::OtherProgram other(kBesideTheMainWindow);
  ASSERT_NE(other.window(), 0u) << "the other program did not start";
  ASSERT_TRUE(other.take_keyboard());
  std::vector<std::string> under;
  std::size_t answered = 0;
  bool waited = false;
  double returning = 1, waiting = 1, quiet = 1;
  EventScript script;
  script
      .when("first result", [] { return open_boxes() == 1; },
            [this] {
              post([this] { dialogs.show_info("Worker test", "✓ Worker works — second"); });
              post([this] { dialogs.show_info("Worker test", "✓ Worker works — third"); });
            })
      .when("three results", [] { return open_boxes() == 3; },
            [&] {
              testing::settle();
              const auto waiting_boxes = open_box_paths();
              waited = std::none_of(waiting_boxes.begin(), waiting_boxes.end(), mapped_at_all);
              // The boxes wait for the user with nothing to do.
              waiting = cpu_per_second_while_waiting(2);
              CpuPerSecond rate;
              come_back_to(".");
              wait_until([] { return !grab_holder().empty() && testing::keyboard_in(grab_holder()); }, 3);
              // Shown, settled and past their first second in sight.
              quiet = cpu_per_second_while_waiting(kFirstSecondInSight);
              for (std::size_t left = 3; left > 0; --left) {
                wait_until([] { return !grab_holder().empty() && testing::keyboard_in(grab_holder()); }, 3);
                testing::settle();
                auto others = open_box_paths();
                others.push_back(".");
                const std::string grab = grab_holder();
                if (!above_all(grab, others)) under.push_back(grab + " with " + std::to_string(left) + " open");
                if (left == 2) rate.leave_out([] { save_screenshot("message_boxes_wm_next_result"); });
                testing::press_key("Return");
                if (!wait_until([&] { return open_boxes() == left - 1; }, 2)) break;
                ++answered;
              }
              returning = rate.now();
              auto boxes = open_message_boxes();
              for (auto b = boxes.rbegin(); b != boxes.rend(); ++b) testing::close_box(*b);
            });
  run(script, [this] { post([this] { dialogs.show_info("Worker test", "✓ Worker works — first"); }); });
  EXPECT_TRUE(waited) << "a result was mapped while the user is in another program";
  EXPECT_EQ(under, std::vector<std::string>{}) << "the box holding the grab stands under another box";
  EXPECT_EQ(answered, 3u) << "a Return did not answer the box holding the grab";
  EXPECT_LT(waiting, kQuietCpuPerSecond) << "the program loops while its boxes wait for the user";
  EXPECT_LT(quiet, kQuietCpuPerSecond) << "the boxes and the window manager restack each other in a loop";
  EXPECT_LT(returning, kReturnsCpuPerSecond) << "the boxes and the window manager restack each other in a loop";
}

TEST_F(MessageBoxUnderWindowManagerTest, AQuestionPutAwayAndShownAgainTakesNoAnswerInItsFirstSecondInSight) {
  if (!under_i3()) GTEST_SKIP() << "i3's scratchpad, which hands the keyboard to the main window";
  for (double after : {0.15, 0.6}) {
    SCOPED_TRACE("a Return " + std::to_string(after) + " s after the question was put away");
    bool away = false, answered_early = false, in_sight_again = false, answered_late = false;
    bool ok = false;
    EventScript script;
    script.when("question shown", [] { return open_boxes() == 1 && frame_of(top_box()->path).viewable; }, [&] {
      testing::settle();
      const std::string box = top_box()->path;
      const unsigned long frame = testing::frame_window(box);
      // The user clicks the question's title and puts it away with i3's keys; the Return that
      // follows is meant for the main window, which i3 gives the keyboard.
      ASSERT_TRUE(testing::send_click_on_title_bar(box));
      testing::settle();
      const auto put_away_at = std::chrono::steady_clock::now();
      testing::press_keys({"Alt_L", "Shift_L", "minus"});
      away = testing::wait_out_of_sight(frame);
      let_pass(after - std::chrono::duration<double>(std::chrono::steady_clock::now() - put_away_at).count());
      testing::press_keys({"Return"});
      let_pass(0.1);
      answered_early = open_boxes() == 0;
      if (answered_early) return;
      // Where the program does not show it again, the user brings it back from the scratchpad.
      if (!wait_until([&] { return in_sight(box); }, 1)) testing::ask_i3("scratchpad show", box);
      in_sight_again = wait_until([&] { return in_sight(box); }, 2);
      let_pass(kFirstSecondInSight);
      testing::press_key("Return");
      answered_late = open_boxes() == 0;
      if (!answered_late) testing::close_box(*top_box());
    });
    run(script, [&] { ok = dialogs.ask_ok_cancel("GPT Image 2 — this costs money", "Continue?"); });
    EXPECT_TRUE(away) << "i3 left the question in sight";
    EXPECT_FALSE(answered_early) << "a Return meant for the main window answered the question just shown again";
    if (answered_early) continue;
    EXPECT_TRUE(in_sight_again);
    EXPECT_TRUE(answered_late) << "a Return after a second in sight did not answer the question";
    EXPECT_TRUE(ok) << "Return did not answer OK";
  }
}

}  // namespace
}  // namespace vestaloom::tk
