// The fixture of the message boxes' tests under a window manager: the program's main window on a
// display the window manager manages, and the steps a user takes there.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "tk/event_script.h"
#include "tk/interp.h"
#include "tk/message_box.h"
#include "tk/post.h"
#include "tk/tk_dialogs.h"
#include "tk/x_desktop.h"

namespace vestaloom::tk {

// The steps and views of the desktop every one of these tests uses.
using testing::EventScript;
using testing::frame_of;
using testing::open_boxes;
using testing::stacked_above;
using testing::top_box;

using testing::window_manager;

// i3 has no minimising: it ignores a request to minimise, and puts a window away into its
// scratchpad instead. It tiles a window that is not a dialog where it chooses, whatever geometry
// the program asked for.
inline bool under_i3() { return window_manager() == "i3"; }

// Why the window manager keeps no window always on top at the request its window menu's layer
// choice sends elsewhere (EWMH's _NET_WM_STATE_ABOVE); "" where it does.
inline std::string no_always_on_top_request() {
  if (under_i3()) return "i3 keeps no window always on top (it has no _NET_WM_STATE_ABOVE)";
  // Its window menu's Stays On Top is a layer command of its own, which takes the window's
  // transients, the boxes, into the layer with it.
  if (window_manager() == "fvwm3") return "fvwm3's defaults ignore EWMH's requests to keep a window on top";
  return "";
}

// Puts a box away as the window manager lets a user: minimised, or into i3's scratchpad. Sent at
// once; true once its frame is out of sight, before the program has seen any of it.
inline bool put_away(const std::string& box) {
  const unsigned long frame = testing::frame_window(box);
  if (under_i3()) testing::move_to_scratchpad(box);
  else testing::send_minimise(box);
  return testing::wait_out_of_sight(frame);
}

// A screenshot named after the window manager it was taken under.
inline void save_screenshot(const std::string& name) {
  testing::save_screen_png(std::filesystem::path(VESTALOOM_SCREENSHOT_DIR) / (name + "_" + window_manager() + ".png"));
}

// A user's hand on the way from one key to the next: the program goes on handling what comes
// meanwhile, as it does while the user waits.
inline void let_pass(double seconds) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (std::chrono::steady_clock::now() < end) {
    update();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

// A box that has just come into sight takes no key for about its first second: longer than that.
constexpr double kFirstSecondInSight = 1.2;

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
  // The user comes back to the program with a click on `window` where it is in sight; else, as
  // openbox minimises a box with every window it stands over (the main window too), brings the
  // main window back from the task bar.
  static void come_back_to(const std::string& window) {
    const testing::Frame f = frame_of(window);
    if (!f.viewable) return testing::activate(".");
    const int x = f.x + 8, y = f.y + f.height - 8;
    testing::send_pointer_into(f, x, y);
    testing::click_at(x, y);
  }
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

}  // namespace vestaloom::tk
