// While a result from background work waits for the user under a window manager: the program's
// windows take nothing but the return, lists and menus give way to the boxes, the newest box
// shown holds the grab whatever the order they showed in, and the keyboard stays in the program.
#include <gtest/gtest.h>

#include <functional>
#include <string>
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

// Beside the main window, clear of it and of the boxes over it.
const char* const kBesideTheMainWindow = "400x300+800+500";

// The middle of widget `w` on the screen.
std::pair<int, int> middle_of(const std::string& w) {
  auto num = [&](const char* what) { return std::stoi(call({"winfo", what, w})); };
  return {num("rootx") + num("width") / 2, num("rooty") + num("height") / 2};
}

void click_on(const std::string& w) {
  const auto [x, y] = middle_of(w);
  testing::send_click_at(x, y);
}

bool list_posted(const std::string& combobox) {
  const std::string popdown = combobox + ".popdown";
  return exists(popdown) && call({"winfo", "viewable", popdown}) == "1";
}

std::string grab_holder() { return call({"grab", "current"}); }

// The main window as the Settings screen has it, in its top left, clear of where a box opens:
// a button that adds a row, a check box, a drop-down list and a text field.
class WaitingBoxTest : public MessageBoxUnderWindowManagerTest {
 protected:
  void SetUp() override {
    MessageBoxUnderWindowManagerTest::SetUp();
    call({"ttk::button", ".add", "-text", "+ Add another Worker", "-command", command(".", [this] { ++rows_added; })});
    call({"ttk::checkbutton", ".tick", "-text", "Enable watermark", "-variable", "::vestaloom_ticked"});
    call({"set", "::vestaloom_ticked", "0"});
    call({"ttk::combobox", ".style", "-values", "Photo Cinematic Watercolor", "-state", "readonly"});
    call({"ttk::entry", ".field"});
    for (const char* w : {".add", ".tick", ".style", ".field"})
      call({"place", w, "-x", "20", "-y", y_of(w), "-width", "220"});
    update();
  }
  static std::string y_of(const std::string& w) {
    if (w == ".add") return "10";
    if (w == ".tick") return "50";
    if (w == ".style") return "90";
    return "130";
  }
  std::string untouched() const {
    if (rows_added) return "a row was added";
    if (call({"set", "::vestaloom_ticked"}) != "0") return "the check box was ticked";
    if (list_posted(".style")) return "the list was opened";
    if (!call({".field", "get"}).empty()) return "text was typed into the field: " + call({".field", "get"});
    return "";
  }
  int rows_added = 0;
};

// A way back to the program that would act on the main window if it were live.
struct Return {
  const char* name;
  std::function<void()> take;
};

TEST_F(WaitingBoxTest, TheClickOrKeyThatBringsTheUserBackOnlyShowsTheBoxAndTheNextClickAnswersIt) {
  const Return returns[] = {
      {"a click on a button", [] { click_on(".add"); }},
      {"a click on a check box", [] { click_on(".tick"); }},
      {"a click on a drop-down list", [] { click_on(".style"); }},
      {"the task bar, then typing at once",
       [] {
         testing::send_activate_from_task_bar(".");
         testing::type("abc");
       }},
  };
  for (const Return& r : returns) {
    SCOPED_TRACE(r.name);
    testing::OtherProgram other(kBesideTheMainWindow);
    ASSERT_NE(other.window(), 0u) << "the other program did not start";
    ASSERT_TRUE(other.take_keyboard());
    // The field the keys go to once the user is back, as the program had it when the user left.
    call({"focus", ".field"});
    bool back = false, answered_by_click = false;
    std::string touched = "not checked", grab, box;
    EventScript script;
    script.when("result open", [] { return open_boxes() == 1; }, [&] {
      testing::settle();
      box = top_box()->path;
      r.take();
      back = wait_until([&] { return in_sight(box) && testing::keyboard_in(box); }, 3);
      testing::settle();
      touched = untouched();
      grab = grab_holder();
      save_screenshot("message_boxes_wm_return_click_only_shows");
      let_pass(kFirstSecondInSight);
      click_on(box + ".ok");
      answered_by_click = wait_until([] { return open_boxes() == 0; }, 2);
      if (!answered_by_click) testing::close_box(*top_box());
    });
    run(script, [this] { post([this] { dialogs.show_info("Worker test", "✓ Worker works"); }); });
    EXPECT_TRUE(back) << "the result did not show with the keyboard";
    EXPECT_EQ(touched, "") << "the return acted on the main window";
    EXPECT_EQ(grab, box);
    EXPECT_TRUE(answered_by_click) << "the next click did not answer the result";
    // Once no box is open the window is live again.
    click_on(".add");
    testing::settle();
    EXPECT_TRUE(wait_until([this] { return rows_added == 1; }, 2)) << "the button took no click with no box open";
    rows_added = 0;
    call({".field", "delete", "0", "end"});
    call({"set", "::vestaloom_ticked", "0"});
    if (list_posted(".style")) call({"ttk::combobox::Unpost", ".style"});
  }
}

TEST_F(WaitingBoxTest, AListOrMenuPostedAsTheBoxesShowIsClosedAndTheBoxKeepsTheGrab) {
  call({"menu", ".popup", "-tearoff", "0"});
  call({".popup", "add", "command", "-label", "Delete pin"});
  const auto post_list = [] { call({"ttk::combobox::Post", ".style"}); };
  const auto post_menu = [] {
    const auto [x, y] = middle_of(".style");
    call({"tk_popup", ".popup", std::to_string(x), std::to_string(y)});
  };
  struct Case {
    const char* what;
    std::function<void()> post;
    bool before_the_box_shows;  // in the moment of the return; else once the box is shown
  };
  for (const Case& c : {Case{"a list posted in the moment of the return", post_list, true},
                        Case{"a list posted once the box is shown", post_list, false},
                        Case{"a menu posted in the moment of the return", post_menu, true},
                        Case{"a menu posted once the box is shown", post_menu, false}}) {
    SCOPED_TRACE(c.what);
    testing::OtherProgram other(kBesideTheMainWindow);
    ASSERT_NE(other.window(), 0u) << "the other program did not start";
    ASSERT_TRUE(other.take_keyboard());
    bool back = false, answered = false, popup_left = true;
    std::string box, grab;
    EventScript script;
    script.when("result open", [] { return open_boxes() == 1; }, [&] {
      testing::settle();
      box = top_box()->path;
      testing::activate(".");
      if (c.before_the_box_shows) c.post();
      back = wait_until([&] { return in_sight(box) && testing::keyboard_in(box); }, 3);
      if (!c.before_the_box_shows) {
        c.post();
        testing::settle();
      }
      let_pass(kFirstSecondInSight);
      popup_left = list_posted(".style") || call({"winfo", "viewable", ".popup"}) == "1";
      grab = grab_holder();
      testing::press_key("Return");
      answered = wait_until([] { return open_boxes() == 0; }, 2);
      if (!answered) testing::close_box(*top_box());
    });
    run(script, [this] { post([this] { dialogs.show_info("Worker test", "✓ Worker works"); }); });
    EXPECT_TRUE(back) << "the result did not show with the keyboard";
    EXPECT_FALSE(popup_left) << "the list or menu stayed open over the box";
    EXPECT_EQ(grab, box);
    EXPECT_TRUE(answered) << "Return did not answer the box";
    if (list_posted(".style")) call({"ttk::combobox::Unpost", ".style"});
    if (call({"winfo", "viewable", ".popup"}) == "1") call({".popup", "unpost"});
    call({"grab", "release", grab_holder()});
  }
}

// A box the user asks for shows at once, even while an older result waits; the older one then
// shows under it.
TEST_F(WaitingBoxTest, AnOlderResultShownAfterTheUsersQuestionGoesUnderItAndTheQuestionKeepsTheGrab) {
  testing::OtherProgram other(kBesideTheMainWindow);
  ASSERT_NE(other.window(), 0u) << "the other program did not start";
  ASSERT_TRUE(other.take_keyboard());
  std::string result, question, grab_with_both, grab_after;
  bool both_shown = false, question_above = false, question_answered = false, result_answered = false;
  bool question_ok = false;
  const std::string ask = command(".", [&] {
    question_ok = dialogs.ask_ok_cancel("Quick Post Selected", "Send 1 selected pin(s) to Pinterest?");
  });
  EventScript script;
  script
      .when("result waiting", [] { return open_boxes() == 1; },
            [&] {
              testing::settle();
              result = top_box()->path;
              // Not handed work: what the program does for the user's own action.
              call({"after", "0", ask});
            })
      .when("question open", [] { return open_boxes() == 2; },
            [&] {
              question = top_box()->path;
              both_shown = wait_until([&] { return in_sight(result) && in_sight(question); }, 3);
              testing::settle();
              let_pass(kFirstSecondInSight);
              grab_with_both = grab_holder();
              question_above = stacked_above(question, result);
              save_screenshot("message_boxes_wm_older_result_under_question");
              testing::press_key("Return");
              question_answered = wait_until([] { return open_boxes() == 1; }, 2);
              wait_until([&] { return grab_holder() == result && testing::keyboard_in(result); }, 2);
              grab_after = grab_holder();
              let_pass(kFirstSecondInSight);
              testing::press_key("Return");
              result_answered = wait_until([] { return open_boxes() == 0; }, 2);
              for (const auto& b : open_message_boxes()) testing::close_box(b);
            });
  run(script, [this] { post([this] { dialogs.show_info("Worker test", "✓ Worker works"); }); });
  EXPECT_TRUE(both_shown);
  EXPECT_EQ(grab_with_both, question) << "the older result took the grab from the question on top";
  EXPECT_TRUE(question_above) << "the older result stands over the question";
  EXPECT_TRUE(question_answered) << "Return did not answer the question on top";
  EXPECT_TRUE(question_ok);
  EXPECT_EQ(grab_after, result);
  EXPECT_TRUE(result_answered) << "Return did not answer the result left";
}

// A pin's details dialog open; the user comes back into it, closes it under the result, and
// answers the result: the keyboard stays in the program.
TEST_F(WaitingBoxTest, AfterTheLastBoxTheKeyboardStaysInTheProgramThoughTheWindowItStoodOverWent) {
  open_dialog(".details", "360x240+60+60");
  call({"ttk::entry", ".details.title"});
  call({"pack", ".details.title", "-fill", "x", "-padx", "10", "-pady", "10"});
  testing::settle();
  testing::OtherProgram other(kBesideTheMainWindow);
  ASSERT_NE(other.window(), 0u) << "the other program did not start";
  ASSERT_TRUE(other.take_keyboard());
  other.type_line("before");
  bool back = false, answered = false, kept = false;
  EventScript script;
  script.when("result open", [] { return open_boxes() == 1; }, [&] {
    testing::settle();
    const std::string box = top_box()->path;
    click_on(".details.title");
    back = wait_until([&] { return in_sight(box) && testing::keyboard_in(box); }, 3);
    // Closed from its title bar: the window manager asks, and Tk destroys it.
    destroy(".details");
    testing::settle();
    let_pass(kFirstSecondInSight);
    testing::press_key("Return");
    answered = wait_until([] { return open_boxes() == 0; }, 2);
    if (!answered) testing::close_box(*top_box());
    kept = wait_until([] { return testing::keyboard_in("."); }, 2);
    testing::type("after");
    testing::press_key("Return");
    let_pass(0.3);
  });
  run(script, [this] { post([this] { dialogs.show_info("Worker test", "✓ Worker works"); }); });
  EXPECT_TRUE(back) << "the result did not show with the keyboard";
  EXPECT_TRUE(answered);
  EXPECT_TRUE(kept) << "no window of the program has the keyboard after the last box";
  EXPECT_EQ(other.lines(), (Lines{"before"})) << "keys typed in the program reached the other program";
}

}  // namespace
}  // namespace vestaloom::tk
