// The desktop as a window manager shows it, for window tests that run under one: where the
// program's windows stand and in what order, the pointer clicks and keys a user gives, and a
// picture of the whole screen.
#pragma once

#include <filesystem>
#include <string>

namespace vestaloom::tk::testing {

// Whether a window manager manages the screen (it names its check window on the root).
bool window_manager_running();

// The outermost window the window manager put around toplevel `path` (the toplevel itself
// when none did), in screen coordinates.
struct Frame {
  int x = 0, y = 0, width = 0, height = 0;
  bool viewable = false;
};
Frame frame_of(const std::string& path);

// Whether toplevel `upper` stands above toplevel `lower` in the screen's stacking order.
bool stacked_above(const std::string& upper, const std::string& lower);

// The left button clicked at (x, y) on the screen through the X server, so the window manager
// sees it first, as it sees a user's click.
void click_at(int x, int y);
// A key pressed and released through the X server; it goes where the window manager put the
// keyboard focus.
void press_key(const std::string& keysym);

// Asks the window manager to minimise toplevel `path`, as its title-bar button does.
void minimise(const std::string& path);
// Asks the window manager to show toplevel `path` and give it the keyboard, as a task bar does.
void activate(const std::string& path);

// Asks the window manager to keep toplevel `path` above the normal windows ("always on top"), or
// to stop doing so, as its window menu's layer choice does.
void set_always_on_top(const std::string& path, bool on);

// Lets the window manager act on what was sent to it, and Tk on what comes back.
void settle();

// The whole screen as a PNG file (folders made as needed).
void save_screen_png(const std::filesystem::path& file);

}  // namespace vestaloom::tk::testing
