// The boxes under a window manager, which decides stacking and focus as a user's desktop does.
// Run by testing/with_window_manager, which starts the window manager on a display of its own.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <thread>
#include <vector>

#include <unistd.h>

#include "tk/event_script.h"
#include "tk/interp.h"
#include "tk/message_box.h"
#include "tk/message_box_wm_test.h"
#include "tk/other_program.h"
#include "tk/post.h"
#include "tk/tk_dialogs.h"
#include "tk/wm_state.h"
#include "tk/x_desktop.h"

namespace vestaloom::tk {
namespace {

TEST_F(MessageBoxUnderWindowManagerTest, ClickingTheLowerBoxLeavesTheBoxOnTopAboveItAndAnswering) {
  bool on_top_after_click = false, answered_by_return = false, question_left = false;
  run_with_two_boxes([&] { dialogs.ask_ok_cancel("GPT Image 2 — this costs money", "Continue?"); },
                     [&](const std::vector<OpenMessageBox>& boxes) {
                       const std::string lower = boxes[0].path, upper = boxes[1].path;
                       // The lower box's strip left of the upper box, as a user sees it.
                       const testing::Frame below = frame_of(lower);
                       testing::click_at(below.x + 8, below.y + below.height / 2);
                       on_top_after_click = stacked_above(upper, lower);
                       save_screenshot("message_boxes_wm_stacked");
                       // A result that popped up while the user works waits its first second.
                       let_pass(kFirstSecondInSight);
                       testing::press_key("Return");
                       answered_by_return = open_boxes() == 1;
                       question_left = top_is("Continue?");
                     });
  EXPECT_TRUE(on_top_after_click) << "the box holding the grab went under the box below it";
  EXPECT_TRUE(answered_by_return) << "Return did not reach the box on top";
  EXPECT_TRUE(question_left);
}

TEST_F(MessageBoxUnderWindowManagerTest, ABoxOpenedWhileTheWindowIsMinimisedIsAboveItOnceRestored) {
  if (under_i3()) GTEST_SKIP() << "i3 does not minimise the main window";
  call({"wm", "iconify", "."});
  ASSERT_TRUE(wait_until([] { return call({"winfo", "viewable", "."}) == "0"; }));
  bool above = false, shown = false, answered_by_return = false;
  std::string box, grab;
  EventScript script;
  script.when("box open", [] { return open_boxes() == 1; }, [&] {
    box = top_box()->path;
    call({"wm", "deiconify", "."});
    wait_until([] { return call({"winfo", "viewable", "."}) == "1"; });
    let_pass(kFirstSecondInSight);
    above = stacked_above(box, ".");
    shown = frame_of(box).viewable;
    save_screenshot("message_boxes_wm_restored");
    grab = call({"grab", "current"});
    testing::press_key("Return");
    answered_by_return = open_boxes() == 0;
  });
  // A box left open fails the script, which closes it.
  script.when("box answered", [] { return open_boxes() == 0; }, [] {});
  run(script, [&] { dialogs.show_warning("Vestaloom", "Posting finished"); });
  EXPECT_TRUE(above) << "the restored window covers the box";
  EXPECT_TRUE(shown);
  EXPECT_EQ(grab, box);
  EXPECT_TRUE(answered_by_return) << "Return did not reach the box";
}

TEST_F(MessageBoxUnderWindowManagerTest, AFileDialogOpenedOverABoxKeepsTheKeyboard) {
  const std::string& fd = testing::kFileDialog;
  std::string focus_in_dialog;
  EventScript script;
  script
      .when("box open", [] { return open_boxes() == 1; },
            [this] { post([this] { dialogs.ask_open_filename("Import titles", {{"CSV", "*.csv"}}); }); })
      .when("file dialog over it", [&] { return exists(fd) && call({"winfo", "viewable", fd}) == "1"; },
            [&] {
              testing::settle();
              focus_in_dialog = call({"focus"});
              call({fd + ".contents.f2.cancel", "invoke"});
            })
      .when("file dialog closed", [&] { return !exists(fd) || call({"winfo", "viewable", fd}) == "0"; },
            [] { testing::close_box(*top_box()); });
  run(script, [&] { dialogs.show_info("Vestaloom", "Added 3 title(s)"); });
  EXPECT_EQ(focus_in_dialog.rfind(fd + ".", 0), 0u) << focus_in_dialog;
}

TEST_F(MessageBoxUnderWindowManagerTest, ClickingAFileDialogUnderABoxLeavesTheBoxOnTopAndTheDialogItsAnswer) {
  // A name of this run's own: the test runs under each window manager at the same time.
  const std::filesystem::path file =
      std::filesystem::temp_directory_path() / ("vestaloom_wm_box_test_" + std::to_string(getpid()) + ".csv");
  std::ofstream(file) << "Soup\n";
  const std::string& fd = testing::kFileDialog;
  bool clicked = false, on_top_after_click = false, answered_by_return = false, dialog_still_shown = false;
  std::string grab_after;
  EventScript script;
  script
      .when("file dialog open", [&] { return exists(fd) && call({"winfo", "viewable", fd}) == "1"; },
            [this] { post([this] { dialogs.show_info("Vestaloom", "Added 3 title(s)"); }); })
      .when("box over it", [] { return open_boxes() == 1; },
            [&] {
              testing::settle();
              const std::string box = top_box()->path;
              // A strip of the dialog the box does not cover, as a user sees it.
              const testing::Frame dialog = frame_of(fd), over = frame_of(box);
              const int y = dialog.y + dialog.height / 2;
              for (int x : {dialog.x + 8, dialog.x + dialog.width - 8}) {
                if (x >= over.x && x < over.x + over.width) continue;
                testing::click_at(x, y);
                clicked = true;
                break;
              }
              on_top_after_click = stacked_above(box, fd);
              // A result that popped up while the user works waits its first second.
              let_pass(kFirstSecondInSight);
              testing::press_key("Return");
              answered_by_return = open_boxes() == 0;
            })
      .when("box closed", [] { return open_boxes() == 0; },
            [&] {
              grab_after = call({"grab", "current"});
              dialog_still_shown = call({"winfo", "viewable", fd}) == "1";
              testing::choose_in_file_dialog(file.string());
            });
  std::optional<std::string> chosen;
  run(script, [&] { chosen = dialogs.ask_open_filename("Import titles", {{"CSV", "*.csv"}}); });
  EXPECT_TRUE(clicked) << "the box covers the whole file dialog";
  EXPECT_TRUE(on_top_after_click) << "the file dialog went above the box holding the grab";
  EXPECT_TRUE(answered_by_return) << "Return did not reach the box";
  EXPECT_TRUE(dialog_still_shown);
  EXPECT_EQ(grab_after, fd);
  EXPECT_EQ(chosen.value_or("(cancelled)"), file.string());
  std::filesystem::remove(file);
}

TEST_F(MessageBoxUnderWindowManagerTest, AStackedBoxStepsAsFarDownAsRightTitleBarOrNot) {
  int across = 0, down = 0;
  run_with_two_boxes([&] { dialogs.show_info("Vestaloom", "first"); },
                     [&](const std::vector<OpenMessageBox>& boxes) {
                       across = root("rootx", boxes[1].path) - root("rootx", boxes[0].path);
                       down = root("rooty", boxes[1].path) - root("rooty", boxes[0].path);
                     });
  EXPECT_GT(across, 0);
  EXPECT_EQ(down, across);
}

TEST_F(MessageBoxUnderWindowManagerTest, ClickingTheProgramsOtherWindowsLeavesTheBoxHoldingTheGrabAboveThemAll) {
  // The first dialog lies partly under the box, the second away from it.
  const std::vector<std::vector<std::string>> cases = {{"500x230+40+100"}, {"500x230+40+100", "500x230+700+500"}};
  int round = 0;
  for (const auto& geometries : cases) {
    SCOPED_TRACE(std::to_string(geometries.size()) + " dialog(s)");
    std::vector<std::string> dialogs_open;
    for (const auto& geometry : geometries) {
      dialogs_open.push_back(".dialog" + std::to_string(round) + "_" + std::to_string(dialogs_open.size()));
      open_dialog(dialogs_open.back(), geometry);
    }
    std::vector<std::string> covered;
    bool answered_by_return = false;
    EventScript script;
    script.when("box open", [] { return open_boxes() == 1; }, [&] {
      testing::settle();
      const std::string box = top_box()->path;
      // Each dialog in turn, and the first again, where the box leaves it in sight.
      std::vector<std::string> clicks = dialogs_open;
      clicks.push_back(dialogs_open.front());
      for (const auto& dialog : clicks) {
        const testing::Frame f = frame_of(dialog);
        testing::click_at(f.x + 8, f.y + f.height - 8);
        testing::settle();
        for (const auto& other : dialogs_open)
          if (!stacked_above(box, other)) covered.push_back(dialog + " clicked: " + other + " over the box");
        if (!stacked_above(box, ".")) covered.push_back(dialog + " clicked: the main window over the box");
      }
      if (dialogs_open.size() > 1) save_screenshot("message_boxes_wm_over_dialogs");
      testing::press_key("Return");
      answered_by_return = open_boxes() == 0;
    });
    script.when("box answered", [] { return open_boxes() == 0; }, [] {});
    run(script, [&] { dialogs.show_info("Vestaloom", "Added 12 title(s) from the sitemap"); });
    EXPECT_EQ(covered, std::vector<std::string>{});
    EXPECT_TRUE(answered_by_return) << "Return did not reach the box";
    for (const auto& d : dialogs_open) call({"destroy", d});
    ++round;
  }
}

// A window of another program in a layer above the normal windows (a desktop's panel, a window
// the user keeps on top) stays above whatever the program restacks: it is no reason to leave the
// boxes under a dialog of the program the user clicked.
TEST_F(MessageBoxUnderWindowManagerTest, AnotherProgramsPanelOrWindowKeptOnTopLeavesTheBoxAboveTheDialogClicked) {
  if (under_i3()) GTEST_SKIP() << "i3 has no layer above the normal windows for a window kept on top";
  struct Case {
    const char* what;
    bool dock;
  };
  int round = 0;
  for (const Case& c : {Case{"a window kept on top", false}, Case{"a panel", true}}) {
    if (!c.dock && !no_always_on_top_request().empty()) continue;  // fvwm3 keeps it with the normal windows
    SCOPED_TRACE(c.what);
    testing::OtherProgram other("400x100+860+900", c.dock);
    ASSERT_NE(other.window(), 0u) << "the other program did not start";
    if (!c.dock) testing::set_always_on_top(other.window(), true);
    const std::string dialog = ".layered" + std::to_string(round++);
    open_dialog(dialog, "500x230+40+100");
    bool above_dialog = false, above_main = false, answered_by_return = false;
    EventScript script;
    script.when("box open", [] { return open_boxes() == 1; }, [&] {
      testing::settle();
      const std::string box = top_box()->path;
      const testing::Frame f = frame_of(dialog);
      testing::click_at(f.x + 8, f.y + f.height - 8);
      testing::settle();
      above_dialog = stacked_above(box, dialog);
      above_main = stacked_above(box, ".");
      testing::press_key("Return");
      answered_by_return = open_boxes() == 0;
    });
    script.when("box answered", [] { return open_boxes() == 0; }, [] {});
    run(script, [&] { dialogs.show_info("Vestaloom", "Added 12 title(s) from the sitemap"); });
    EXPECT_TRUE(above_dialog) << "the dialog clicked covers the box";
    EXPECT_TRUE(above_main);
    EXPECT_TRUE(answered_by_return) << "Return did not reach the box";
    call({"destroy", dialog});
  }
}

TEST_F(MessageBoxUnderWindowManagerTest, AMinimisedBoxComesBackOnTopWithTheKeyboardWhenTheUserReturns) {
  struct Case {
    const char* what;
    std::size_t minimised;  // 0 the lower box, 1 the box holding the grab
    bool via_lower_box;     // else a click on the main window
  };
  for (const Case& c : {Case{"the top box minimised, the main window clicked", 1, false},
                        Case{"the lower box minimised, the main window clicked", 0, false},
                        Case{"the top box minimised, the lower box clicked", 1, true}}) {
    SCOPED_TRACE(c.what);
    bool hidden = false, back = false, top_above = false, lower_above = false, answered_by_return = false;
    std::string grab, top;
    run_with_two_boxes([&] { dialogs.ask_ok_cancel("GPT Image 2 — this costs money", "Continue?"); },
                       [&](const std::vector<OpenMessageBox>& boxes) {
                         const std::string lower = boxes[0].path;
                         top = boxes[1].path;
                         // The program may show the box again at once, when the window manager
                         // hands the keyboard to another of its windows: its being hidden is seen
                         // before the program acts.
                         hidden = put_away(boxes[c.minimised].path);
                         testing::settle();
                         come_back_to(c.via_lower_box ? lower : ".");
                         back = wait_until([&] { return frame_of(top).viewable && frame_of(lower).viewable; }, 2);
                         let_pass(kFirstSecondInSight);
                         top_above = stacked_above(top, lower);
                         lower_above = stacked_above(lower, ".");
                         grab = call({"grab", "current"});
                         testing::press_key("Return");
                         answered_by_return = top_is("Continue?");
                       });
    EXPECT_TRUE(hidden) << "the window manager left the box shown";
    EXPECT_TRUE(back) << "the boxes stayed hidden";
    EXPECT_TRUE(top_above);
    EXPECT_TRUE(lower_above);
    EXPECT_EQ(grab, top);
    EXPECT_TRUE(answered_by_return) << "Return did not reach the box holding the grab";
  }
}

TEST_F(MessageBoxUnderWindowManagerTest, TheBoxHoldingTheGrabStaysAboveAWindowOfTheProgramKeptOnTopAndDropsBackAfter) {
  if (const std::string why = no_always_on_top_request(); !why.empty()) GTEST_SKIP() << why;
  struct Case {
    const char* what;
    const char* kept;        // the window the user keeps always on top
    bool before_box_opens;  // else while the box is open
  };
  int round = 0;
  for (const Case& c : {Case{"the main window", ".", false}, Case{"the dialog under the box", "dialog", false},
                        Case{"the main window, before the box opens", ".", true}}) {
    SCOPED_TRACE(c.what);
    const std::string dialog = ".layer_dialog" + std::to_string(round++);
    const std::string kept = std::string(c.kept) == "dialog" ? dialog : c.kept;
    open_dialog(dialog, "500x230+40+100");
    if (c.before_box_opens) testing::set_always_on_top(kept, true);
    bool lifted_early = false, above = false, lifted = false, dropped = false, still_above = false,
         answered_by_return = false;
    std::string master_lifted, master_dropped;
    EventScript script;
    script.when("box open", [] { return open_boxes() == 1; }, [&] {
      testing::settle();
      const std::string box = top_box()->path;
      auto over_ours = [&] { return stacked_above(box, dialog) && stacked_above(box, "."); };
      // The box stands over the dialog again once the window manager has done as asked.
      auto master_once_settled = [&] {
        wait_until([&] { return call({"wm", "transient", box}) == dialog; }, 2);
        return call({"wm", "transient", box});
      };
      lifted_early = kept_above(box);
      testing::set_always_on_top(kept, true);
      // The user clicks the window kept on top, away from the box, as to get at it.
      const testing::Frame f = frame_of(kept);
      testing::click_at(f.x + 8, f.y + f.height - 8);
      wait_until([&] { return kept_above(kept) && over_ours(); }, 2);
      above = over_ours();
      lifted = kept_above(box);
      master_lifted = master_once_settled();
      if (kept == dialog) save_screenshot("message_boxes_wm_over_a_dialog_kept_on_top");
      testing::set_always_on_top(kept, false);
      dropped = wait_until([&] { return !kept_above(kept) && !kept_above(box); }, 2);
      testing::settle();
      still_above = over_ours();
      master_dropped = master_once_settled();
      testing::press_key("Return");
      answered_by_return = open_boxes() == 0;
    });
    script.when("box answered", [] { return open_boxes() == 0; }, [] {});
    run(script, [&] { dialogs.show_info("Vestaloom", "Added 12 title(s) from the sitemap"); });
    EXPECT_EQ(lifted_early, c.before_box_opens) << "kept above the normal windows as it opened";
    EXPECT_TRUE(above) << "the window kept on top covers the box holding the grab";
    EXPECT_TRUE(lifted);
    EXPECT_TRUE(dropped) << "the box stayed above the normal windows";
    EXPECT_TRUE(still_above);
    EXPECT_EQ(master_lifted, dialog);
    EXPECT_EQ(master_dropped, dialog);
    EXPECT_TRUE(answered_by_return) << "Return did not reach the box";
    call({"destroy", dialog});
    testing::set_always_on_top(".", false);
  }
}

TEST_F(MessageBoxUnderWindowManagerTest, ABoxAboveAWindowOfTheProgramKeptOnTopGoesUnderTheOtherProgramOnceNoneIs) {
  if (const std::string why = no_always_on_top_request(); !why.empty()) GTEST_SKIP() << why;
  int round = 0;
  for (const char* kept_name : {".", "dialog"}) {
    const std::string dialog = ".kept_dialog" + std::to_string(round++);
    const std::string kept = std::string(kept_name) == "dialog" ? dialog : kept_name;
    SCOPED_TRACE(kept + " kept on top");
    open_dialog(dialog, "500x230+40+100");
    // Beside the box and the dialog, its middle, where the user clicks it, clear of both.
    testing::OtherProgram other("500x300+420+180");
    ASSERT_NE(other.window(), 0u) << "the other program did not start";
    bool lifted = false, over_ours_while_kept = false, over_other_while_kept = false, dropped = false,
         other_over_box = false, over_ours_after = false;
    EventScript script;
    script.when("box open", [] { return open_boxes() == 1; }, [&] {
      testing::settle();
      const std::string box = top_box()->path;
      auto over_ours = [&] { return stacked_above(box, dialog) && stacked_above(box, "."); };
      testing::set_always_on_top(kept, true);
      lifted = wait_until([&] { return kept_above(kept) && kept_above(box) && over_ours(); }, 2);
      // The user clicks the other program: the window kept on top stays over it, the box over that.
      other.take_keyboard();
      testing::settle();
      over_ours_while_kept = over_ours();
      over_other_while_kept = stacked_above(box, other.window());
      testing::set_always_on_top(kept, false);
      dropped = wait_until([&] { return !kept_above(kept) && !kept_above(box); }, 2);
      // With none of the program's windows on top, the other program clicked goes over the box.
      other.take_keyboard();
      testing::settle();
      other_over_box = stacked_above(other.window(), box);
      over_ours_after = over_ours();
      testing::close_box(*top_box());
    });
    run(script, [&] { dialogs.show_info("Vestaloom", "Added 12 title(s) from the sitemap"); });
    EXPECT_TRUE(lifted) << "the box did not go above the window kept on top";
    EXPECT_TRUE(over_ours_while_kept) << "a window of the program covers the box holding the grab";
    EXPECT_TRUE(over_other_while_kept);
    EXPECT_TRUE(dropped) << "the box stayed above the normal windows";
    EXPECT_TRUE(other_over_box) << "the box stays over the other program with no window of ours on top";
    EXPECT_TRUE(over_ours_after);
    call({"destroy", dialog});
    testing::set_always_on_top(".", false);
  }
}

TEST_F(MessageBoxUnderWindowManagerTest, AKeyTypedWhileTheBoxHoldingTheGrabIsPutAwayAnswersNoBox) {
  bool hidden = false, both_open = false, back = false, above_lower = false, answered_by_return = false;
  std::string top, grab;
  run_with_two_boxes([&] { dialogs.ask_ok_cancel("GPT Image 2 — this costs money", "Continue?"); },
                     [&](const std::vector<OpenMessageBox>& boxes) {
                       const std::string lower = boxes[0].path;
                       top = boxes[1].path;
                       // Put away with the window manager's own keys under i3, as a user does.
                       // The program sees where the window manager put the keyboard, but acts
                       // on none of it yet; its keyboard is left in the box, where it used to be
                       // kept (i3 leaves Tk taking the box for shown), and a Return comes.
                       const unsigned long frame = testing::frame_window(top);
                       if (under_i3()) testing::press_keys({"Alt_L", "Shift_L", "minus"});
                       else testing::send_minimise(top);
                       hidden = testing::wait_out_of_sight(frame);
                       testing::handle_window_events();
                       call({"focus", "-force", top + ".ok"});
                       testing::press_keys({"Return"});
                       testing::handle_window_events();
                       both_open = open_boxes() == 2;
                       come_back_to(lower);
                       back = wait_until([&] { return frame_of(top).viewable && call({"focus"}).rfind(top, 0) == 0; },
                                         3);
                       let_pass(kFirstSecondInSight);
                       above_lower = stacked_above(top, lower);
                       grab = call({"grab", "current"});
                       testing::press_key("Return");
                       answered_by_return = top_is("Continue?");
                     });
  EXPECT_TRUE(hidden) << "the window manager left the box in sight";
  EXPECT_TRUE(both_open) << "a Return typed while the box holding the grab was out of sight answered a box";
  EXPECT_TRUE(back) << "the box did not come back with the keyboard";
  EXPECT_TRUE(above_lower);
  EXPECT_EQ(grab, top);
  EXPECT_TRUE(answered_by_return) << "Return did not reach the box holding the grab";
}

TEST_F(MessageBoxUnderWindowManagerTest, AReturnTheUserLeavesBeforeTheProgramActsLeavesTheKeyboardWithTheOtherProgram) {
  struct Case {
    const char* what;
    bool put_away;  // the box holding the grab is out of sight when the user comes back
  };
  for (const Case& c : {Case{"the user leaves before the program has seen the return", false},
                        Case{"the user leaves while the box put away is being shown again", true}}) {
    // openbox minimises the main window with the box: only the task bar brings them back, and the
    // window manager shows the box itself.
    if (c.put_away && window_manager() == "openbox") continue;
    SCOPED_TRACE(c.what);
    // Away from the main window and from the box over it.
    testing::OtherProgram other("400x300+850+650");
    ASSERT_NE(other.window(), 0u) << "the other program did not start";
    bool hidden = false, came = false, left = false, waited = false, kept_keyboard = false, open_after_typing = false;
    std::vector<std::string> lines;
    EventScript script;
    script
        .when("box shown", [] { return open_boxes() == 1 && frame_of(top_box()->path).viewable; },
              [&] {
                testing::settle();
                if (c.put_away) hidden = put_away(top_box()->path);
                testing::settle();
                ASSERT_TRUE(other.take_keyboard()) << "the other program did not get the keyboard";
                other.type_line("before");
                // The user clicks the main window, and goes on to the other program once the
                // window manager has moved the keyboard there. Where the box was put away, the
                // program first acts on the return and shows the box again; its mapping reaches
                // the program only after the user has left.
                const testing::Frame main = frame_of(".");
                testing::send_click_at(main.x + 8, main.y + main.height - 8);
                came = testing::wait_unseen([&] { return !other.has_keyboard(); });
                if (c.put_away) {
                  testing::handle_window_events();
                  call({"update", "idletasks"});
                }
                left = other.take_keyboard_unseen();
                testing::settle();
                // Then background work opens a box of its own, which runs the checks again.
                post([this] { dialogs.show_info("Worker test", "✓ Worker works"); });
              })
        .when("second box open", [] { return open_boxes() == 2; },
              [&] {
                testing::settle();
                // The user is in the other program: the result waits unmapped.
                waited = !testing::mapped_at_all(top_box()->path);
                kept_keyboard = other.has_keyboard();
                other.type_line("after");
                lines = other.lines();
                open_after_typing = open_boxes() == 2;
                auto boxes = open_message_boxes();
                for (auto b = boxes.rbegin(); b != boxes.rend(); ++b) testing::close_box(*b);
              });
    run(script, [&] { dialogs.ask_ok_cancel("GPT Image 2 — this costs money", "Continue?"); });
    EXPECT_EQ(hidden, c.put_away) << "the window manager left the box in sight";
    EXPECT_TRUE(came) << "the click on the main window left the keyboard with the other program";
    EXPECT_TRUE(left) << "the other program did not get the keyboard back";
    EXPECT_TRUE(waited) << "the result was mapped while the user is in another program";
    EXPECT_TRUE(kept_keyboard) << "the program moved the keyboard to a box";
    EXPECT_EQ(lines, (std::vector<std::string>{"before", "after"}));
    EXPECT_TRUE(open_after_typing) << "a key typed for the other program answered a box";
  }
}

TEST_F(MessageBoxUnderWindowManagerTest, AWindowOfTheProgramMappedUnderAnotherProgramLeavesTheBoxUnderItToo) {
  if (under_i3()) GTEST_SKIP() << "i3 keeps a floating box above every tiled window";
  if (window_manager() == "fluxbox" || window_manager() == "xfwm4")
    GTEST_SKIP() << window_manager() << " puts every new window on top, with the keyboard";
  if (window_manager() == "fvwm3")
    GTEST_SKIP() << "fvwm3 puts every new window on top, with the keyboard where it maps under the pointer";
  if (window_manager() == "icewm") GTEST_SKIP() << "icewm puts every new window on top, the keyboard left where it was";
  bool other_over_box = false, other_kept_keyboard = false, back = false, box_over_dialog = false;
  EventScript script;
  script.when("box shown", [] { return open_boxes() == 1 && frame_of(top_box()->path).viewable; }, [&] {
    testing::settle();
    const std::string box = top_box()->path;
    // Another program over the box, with the keyboard; the program then maps a window of its own
    // (a dialog that background work opens), which the window manager puts under that program.
    testing::OtherProgram other("500x300+100+100");
    ASSERT_TRUE(other.take_keyboard());
    ASSERT_TRUE(stacked_above(other.window(), box)) << "the other program is not over the box";
    open_dialog(".fetch", "400x200+150+150");
    testing::settle();
    save_screenshot("message_boxes_wm_under_other_program");
    other_over_box = stacked_above(other.window(), box);
    other_kept_keyboard = other.has_keyboard();
    // The user comes back with a click on the main window: the box goes over the dialog.
    come_back_to(".");
    back = wait_until([&] { return call({"focus"}).rfind(box, 0) == 0; }, 3);
    testing::settle();
    box_over_dialog = stacked_above(box, ".fetch") && stacked_above(box, other.window());
    call({"destroy", ".fetch"});
    testing::close_box(*top_box());
  });
  run(script, [&] { dialogs.show_info("Vestaloom", "Added 12 title(s) from the sitemap"); });
  EXPECT_TRUE(other_over_box) << "the program lifted the box over the other program";
  EXPECT_TRUE(other_kept_keyboard);
  EXPECT_TRUE(back) << "the box did not take the keyboard when the user came back";
  EXPECT_TRUE(box_over_dialog) << "the program's own window covers the box";
}

// How a user answers a box: Return, or one click on its OK button.
enum class Answer { Return, ClickOnOk };

void give(Answer answer, const std::string& box) {
  if (answer == Answer::Return) return testing::press_key("Return");
  const std::string ok = box + ".ok";
  const auto at = [&](const char* what) { return std::stoi(call({"winfo", what, ok})); };
  testing::click_at(at("rootx") + at("width") / 2, at("rooty") + at("height") / 2);
}

// A drop-down list posted (the Style and niche lists, the settings' choices) is a window no window
// manager manages: a box that opens meanwhile stands over the program's windows and answers.
TEST_F(MessageBoxUnderWindowManagerTest, ABoxOpenedWhileADropDownListIsPostedAnswers) {
  call({"ttk::combobox", ".style", "-values", "Photo Cinematic Watercolor", "-state", "readonly"});
  call({"pack", ".style"});
  struct Case {
    const char* what;
    bool from_background_work;  // else the user's own action opens it
    Answer answer;
  };
  for (const Case& c : {Case{"the user's action, Return", false, Answer::Return},
                        Case{"the user's action, a click on OK", false, Answer::ClickOnOk},
                        Case{"background work, Return", true, Answer::Return},
                        Case{"background work, a click on OK", true, Answer::ClickOnOk}}) {
    SCOPED_TRACE(c.what);
    call({"focus", "-force", ".style"});
    call({"ttk::combobox::Post", ".style"});
    ASSERT_TRUE(wait_until([] { return shown(".style.popdown"); })) << "the list did not open";
    testing::settle();
    bool shown_over_main = false, answered = false;
    EventScript script;
    script.when("box open", [] { return open_boxes() == 1 && frame_of(top_box()->path).viewable; }, [&] {
      testing::settle();
      const std::string box = top_box()->path;
      shown_over_main = stacked_above(box, ".");
      // A result that pops up while the user works in the program waits its first second.
      if (c.from_background_work) let_pass(kFirstSecondInSight);
      give(c.answer, box);
      answered = wait_until([] { return open_boxes() == 0; }, 1);
      if (!answered) testing::close_box(*top_box());
    });
    run(script, [&] {
      if (c.from_background_work) post([this] { dialogs.show_info("Worker test", "✓ Worker works"); });
      else dialogs.show_info("Vestaloom", "Added 3 title(s)");
    });
    EXPECT_TRUE(shown_over_main);
    EXPECT_TRUE(answered) << "the box did not answer with the list posted";
    if (shown(".style.popdown")) call({"ttk::combobox::Unpost", ".style"});
  }
}

// The start-up failure: the main window withdrawn before it was ever shown, nothing with the
// keyboard, and the box opened as the program's answer to being started.
class StartUpFailureBoxTest : public MessageBoxUnderWindowManagerTest {
 protected:
  void SetUp() override {
    init();
    ASSERT_TRUE(testing::window_manager_running()) << "run under testing/with_window_manager";
    call({"wm", "withdraw", "."});
  }
};

TEST_F(StartUpFailureBoxTest, TheBoxAnswersReturnAndOneClickOnOk) {
  for (Answer answer : {Answer::Return, Answer::ClickOnOk}) {
    SCOPED_TRACE(answer == Answer::Return ? "Return" : "one click on OK");
    bool answered = false;
    std::string result;
    EventScript script;
    script.when("box shown", [] { return open_boxes() == 1 && frame_of(top_box()->path).viewable; }, [&] {
      testing::settle();
      if (answer == Answer::ClickOnOk) save_screenshot("message_boxes_wm_start_up_failure");
      give(answer, top_box()->path);
      answered = wait_until([] { return open_boxes() == 0; }, 1);
      if (!answered) testing::close_box(*top_box());
    });
    run(script, [&] {
      result = message_box({".", "error", "ok", "Vestaloom", "Vestaloom could not start: config.json is not a file"});
    });
    EXPECT_TRUE(answered) << "the start-up box did not answer";
    EXPECT_EQ(result, "ok");
  }
}

// The main window where the window manager put it (openbox centres it), not where the program did.
class MessageBoxOverAPlacedMainWindowTest : public MessageBoxUnderWindowManagerTest {
 protected:
  void SetUp() override { show_main_window("600x400"); }
};

TEST_F(MessageBoxOverAPlacedMainWindowTest, ACascadeReachingTheScreensEdgeStartsAgainAtTheMainWindow) {
  if (under_i3()) GTEST_SKIP() << "i3 tiles the window meant for the screen's corner, leaving room for the cascade";
  // A window in the screen's bottom right corner: a box over it leaves no room for the next one.
  call({"toplevel", ".corner"});
  call({"wm", "geometry", ".corner", "360x200-0-0"});
  ASSERT_TRUE(wait_until([] { return shown(".corner"); }));
  // First where the window manager put the main window, which `wm geometry` does not say until it
  // moves (+0+0; fluxbox puts it at the top left, where the two agree); then placed from the
  // screen's right edge, where `wm geometry` names no corner.
  for (const char* placing : {"", "600x400-0+0"}) {
    // xfwm4 takes a position of +0+0 asked for a window as none and centres it: a box asked to
    // open over a main window in the top left corner opens in the middle of the screen.
    if (!*placing && window_manager() == "xfwm4") continue;
    SCOPED_TRACE(*placing ? placing : "placed by the window manager");
    if (*placing) {
      call({"wm", "geometry", ".", placing});
      ASSERT_TRUE(wait_until([] { return frame_of(".").x > 600; }, 2)) << "the main window did not move";
    }
    testing::settle();
    testing::Frame main, wrapped;
    run_with_two_boxes([] { message_box({".corner", "info", "ok", "Vestaloom", "first"}); },
                       [&](const std::vector<OpenMessageBox>& boxes) {
                         main = frame_of(".");
                         wrapped = frame_of(boxes[1].path);
                       });
    EXPECT_EQ(wrapped.x, main.x);
    EXPECT_EQ(wrapped.y, main.y);
  }
}

}  // namespace
}  // namespace vestaloom::tk
