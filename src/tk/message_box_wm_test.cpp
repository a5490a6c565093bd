// The boxes under a window manager, which decides stacking and focus as a user's desktop does.
// Run by testing/with_window_manager, which starts openbox or fluxbox on a display of its own.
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
#include "tk/post.h"
#include "tk/tk_dialogs.h"
#include "tk/wm_state.h"
#include "tk/x_desktop.h"

namespace vestaloom::tk {
namespace {

using testing::EventScript;
using testing::frame_of;
using testing::open_boxes;
using testing::stacked_above;
using testing::top_box;

// A screenshot named after the window manager it was taken under.
void save_screenshot(const std::string& name) {
  const char* wm = std::getenv("VESTALOOM_WINDOW_MANAGER");
  testing::save_screen_png(std::filesystem::path(VESTALOOM_SCREENSHOT_DIR) /
                           (name + "_" + (wm && *wm ? wm : "openbox") + ".png"));
}

class MessageBoxUnderWindowManagerTest : public ::testing::Test {
 protected:
  void SetUp() override { show_main_window("600x400+0+0"); }
  void show_main_window(const std::string& geometry) {
    init();
    ASSERT_TRUE(testing::window_manager_running()) << "run under testing/with_window_manager";
    call({"wm", "geometry", ".", geometry});
    call({"wm", "deiconify", "."});
    wait_until([] { return call({"winfo", "viewable", "."}) == "1"; });
  }
  void TearDown() override {
    for (const auto& box : open_message_boxes()) testing::close_box(box);
    update();
  }
  static bool wait_until(const std::function<bool()>& done, double seconds = 5) {
    auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (!done()) {
      if (std::chrono::steady_clock::now() > end) return false;
      update();
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
  }
  void run(EventScript& script, const std::function<void()>& open) {
    script.start();
    open();
    EXPECT_TRUE(wait_until([&] { return script.done(); }, 30));
    EXPECT_EQ(script.failure(), "");
  }
  static int root(const std::string& what, const std::string& w) { return std::stoi(call({"winfo", what, w})); }
  static bool top_is(const std::string& message) { return top_box() && top_box()->message == message; }
  static bool shown(const std::string& w) { return call({"winfo", "viewable", w}) == "1"; }
  // A window of the program's own that takes no grab, transient for the main window, as "Fetch
  // URLs from Website" and "Clear Old Pins" are.
  static void open_dialog(const std::string& path, const std::string& geometry) {
    call({"toplevel", path});
    call({"wm", "title", path, "Fetch URLs from Website"});
    call({"wm", "geometry", path, geometry});
    call({"wm", "transient", path, "."});
    wait_until([&] { return shown(path); });
    testing::settle();
  }

  // Opens a box with `open_first`, and a second over it as background work does; `with_both`
  // then runs with the two open, and the boxes left open are closed after, the top one first.
  void run_with_two_boxes(const std::function<void()>& open_first,
                          const std::function<void(const std::vector<OpenMessageBox>&)>& with_both) {
    bool checked = false;
    EventScript script;
    script
        .when("first box open", [] { return open_boxes() == 1; },
              [&] { post([this] { dialogs.show_info("Worker test", "✓ Worker works"); }); })
        .when("second box over it", [] { return open_boxes() == 2; },
              [&] {
                testing::settle();
                with_both(open_message_boxes());
                checked = true;
              })
        .when("boxes checked", [&] { return checked; }, [] {
          auto boxes = open_message_boxes();
          for (auto b = boxes.rbegin(); b != boxes.rend(); ++b) testing::close_box(*b);
        });
    run(script, open_first);
  }

  TkDialogs dialogs;
};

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
                       testing::press_key("Return");
                       answered_by_return = open_boxes() == 1;
                       question_left = top_is("Continue?");
                     });
  EXPECT_TRUE(on_top_after_click) << "the box holding the grab went under the box below it";
  EXPECT_TRUE(answered_by_return) << "Return did not reach the box on top";
  EXPECT_TRUE(question_left);
}

TEST_F(MessageBoxUnderWindowManagerTest, ABoxOpenedWhileTheWindowIsMinimisedIsAboveItOnceRestored) {
  call({"wm", "iconify", "."});
  ASSERT_TRUE(wait_until([] { return call({"winfo", "viewable", "."}) == "0"; }));
  bool above = false, shown = false, answered_by_return = false;
  std::string box, grab;
  EventScript script;
  script.when("box open", [] { return open_boxes() == 1; }, [&] {
    box = top_box()->path;
    call({"wm", "deiconify", "."});
    wait_until([] { return call({"winfo", "viewable", "."}) == "1"; });
    testing::settle();
    above = stacked_above(box, ".");
    shown = frame_of(box).viewable;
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
                         // as it happens.
                         tk::bind(top, "<Unmap>", [&](const std::vector<std::string>& f) {
                           hidden = hidden || f.at(0) == top;
                           return false;
                         }, {"%W"});
                         testing::minimise(boxes[c.minimised].path);
                         wait_until([&] { return hidden; }, 2);
                         const std::string target = c.via_lower_box ? lower : ".";
                         if (shown(target)) {
                           const testing::Frame f = frame_of(target);
                           testing::click_at(f.x + 8, f.y + f.height - 8);
                         } else {
                           // openbox minimises a box with every window it stands over, the main
                           // window too: the user brings the main window back from the task bar.
                           testing::activate(".");
                         }
                         back = wait_until([&] { return shown(top) && shown(lower); }, 2);
                         testing::settle();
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

// The main window where the window manager put it (openbox centres it), not where the program did.
class MessageBoxOverAPlacedMainWindowTest : public MessageBoxUnderWindowManagerTest {
 protected:
  void SetUp() override { show_main_window("600x400"); }
};

TEST_F(MessageBoxOverAPlacedMainWindowTest, ACascadeReachingTheScreensEdgeStartsAgainAtTheMainWindow) {
  // A window in the screen's bottom right corner: a box over it leaves no room for the next one.
  call({"toplevel", ".corner"});
  call({"wm", "geometry", ".corner", "360x200-0-0"});
  ASSERT_TRUE(wait_until([] { return shown(".corner"); }));
  // First where the window manager put the main window, which `wm geometry` does not say until it
  // moves (+0+0; fluxbox puts it at the top left, where the two agree); then placed from the
  // screen's right edge, where `wm geometry` names no corner.
  for (const char* placing : {"", "600x400-0+0"}) {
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
