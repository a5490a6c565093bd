// The boxes under a window manager, which decides stacking and focus as a user's desktop does.
// Run by testing/with_window_manager, which starts openbox on a display of its own.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <thread>

#include "tk/event_script.h"
#include "tk/interp.h"
#include "tk/message_box.h"
#include "tk/post.h"
#include "tk/tk_dialogs.h"
#include "tk/x_desktop.h"

namespace vestaloom::tk {
namespace {

using testing::EventScript;
using testing::frame_of;
using testing::open_boxes;
using testing::stacked_above;
using testing::top_box;

class MessageBoxUnderWindowManagerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    init();
    ASSERT_TRUE(testing::window_manager_running()) << "run under testing/with_window_manager";
    call({"wm", "geometry", ".", "600x400+0+0"});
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

  TkDialogs dialogs;
};

TEST_F(MessageBoxUnderWindowManagerTest, ClickingTheLowerBoxLeavesTheBoxOnTopAboveItAndAnswering) {
  bool on_top_after_click = false, answered_by_return = false, question_left = false, checked = false;
  EventScript script;
  script
      .when("question open", [] { return open_boxes() == 1; },
            [&] { post([this] { dialogs.show_info("Worker test", "✓ Worker works"); }); })
      .when("result over it", [] { return open_boxes() == 2; },
            [&] {
              const auto boxes = open_message_boxes();
              const std::string lower = boxes[0].path, upper = boxes[1].path;
              // The lower box's strip left of the upper box, as a user sees it.
              const testing::Frame below = frame_of(lower);
              testing::click_at(below.x + 8, below.y + below.height / 2);
              on_top_after_click = stacked_above(upper, lower);
              testing::save_screen_png(std::filesystem::path(VESTALOOM_SCREENSHOT_DIR) /
                                       "message_boxes_wm_stacked.png");
              testing::press_key("Return");
              answered_by_return = open_boxes() == 1;
              question_left = top_is("Continue?");
              checked = true;
            })
      .when("result checked", [&] { return checked; }, [] {
        auto boxes = open_message_boxes();
        for (auto b = boxes.rbegin(); b != boxes.rend(); ++b) testing::close_box(*b);
      });
  run(script, [&] { dialogs.ask_ok_cancel("GPT Image 2 — this costs money", "Continue?"); });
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
  const std::filesystem::path file = std::filesystem::temp_directory_path() / "vestaloom_wm_box_test.csv";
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
  EventScript script;
  script
      .when("first box", [] { return open_boxes() == 1; },
            [&] { post([this] { dialogs.show_info("Vestaloom", "second"); }); })
      .when("second box", [] { return open_boxes() == 2; },
            [&] {
              testing::settle();
              const auto boxes = open_message_boxes();
              across = root("rootx", boxes[1].path) - root("rootx", boxes[0].path);
              down = root("rooty", boxes[1].path) - root("rooty", boxes[0].path);
              testing::close_box(boxes[1]);
            })
      .when("second closed", [] { return open_boxes() == 1; }, [] { testing::close_box(*top_box()); });
  run(script, [&] { dialogs.show_info("Vestaloom", "first"); });
  EXPECT_GT(across, 0);
  EXPECT_EQ(down, across);
}

}  // namespace
}  // namespace vestaloom::tk
