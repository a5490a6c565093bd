// The desktop as a window manager shows it, for window tests that run under one: where the
// program's windows stand and in what order, the pointer clicks and keys a user gives, and a
// picture of the whole screen.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace vestaloom::tk::testing {

// Whether a window manager manages the screen (it names its check window on the root).
bool window_manager_running();
// The window manager testing/with_window_manager started: the one VESTALOOM_WINDOW_MANAGER
// names, else openbox.
std::string window_manager();

// The outermost window the window manager put around toplevel `path` (the toplevel itself
// when none did), in screen coordinates.
struct Frame {
  int x = 0, y = 0, width = 0, height = 0;
  bool viewable = false;
};
Frame frame_of(const std::string& path);
// The same for another program's window, by its X id.
Frame frame_of(unsigned long window);

// Whether toplevel `upper` stands above toplevel `lower` in the screen's stacking order; either
// may be another program's window, by its X id.
bool stacked_above(const std::string& upper, const std::string& lower);
bool stacked_above(const std::string& upper, unsigned long lower);
bool stacked_above(unsigned long upper, const std::string& lower);

// The window that has the keyboard as the X server says (0 when none has).
unsigned long keyboard_window();
// Whether the X server has the keyboard in toplevel `path` (its window or one inside it).
bool keyboard_in(const std::string& path);

// Whether anything of toplevel `path` is on the screen: its window, or a frame the window manager
// made for it, viewable.
bool mapped_at_all(const std::string& path);

// Whether the window manager lists EWMH's _NET_WM_STATE_DEMANDS_ATTENTION in _NET_SUPPORTED: the
// one way the program asks for attention, which no window manager takes for "focus me".
bool window_manager_lists_attention();
// Whether toplevel `path` asks for attention so: _NET_WM_STATE_DEMANDS_ATTENTION in the
// _NET_WM_STATE of the window the window manager manages (under i3, which keeps no such state,
// its workspace marked urgent).
bool asks_for_attention(const std::string& path);
// Whether that window has ICCCM's urgency hint in its WM_HINTS, which a window manager may take
// for "focus me" (fvwm3's defaults focus, raise and warp the pointer to it).
bool has_urgency_hint(const std::string& path);

// The left button clicked at (x, y) on the screen through the X server, so the window manager
// sees it first, as it sees a user's click.
void click_at(int x, int y);
// The same click, sent at once: the program sees nothing of it before the next settle().
void send_click_at(int x, int y);
// A key pressed and released through the X server; it goes where the window manager put the
// keyboard focus.
void press_key(const std::string& keysym);
// The keys of `text` (letters, digits and spaces) typed through the X server.
void type(const std::string& text);
// Keys pressed together through the X server ({"Alt_L", "Shift_L", "minus"}), released in the
// reverse order. Sent at once: the program sees nothing of them before the next settle().
void press_keys(const std::vector<std::string>& keysyms);

// Asks the window manager to minimise toplevel `path`, as its title-bar button does.
void minimise(const std::string& path);
// The same request, sent at once: the program sees nothing of it before the next settle().
void send_minimise(const std::string& path);
// Asks i3 to put toplevel `path` into its scratchpad (i3-msg), as its Alt+Shift+minus does for
// the window with the keyboard. Done once this returns; the program has seen nothing of it yet.
void move_to_scratchpad(const std::string& path);
// The window manager's frame around toplevel `path` (the outermost window, as frame_of()).
unsigned long frame_window(const std::string& path);
// Waits, asking the X server alone while the program's events stay in its queue, until `done`
// holds; false when it still does not after `seconds`.
bool wait_unseen(const std::function<bool()>& done, double seconds = 3);
// Waits, without letting the program see any event, until `frame` is out of sight; false when it
// still shows after `seconds`.
bool wait_out_of_sight(unsigned long frame, double seconds = 2);
// Asks the window manager to show toplevel `path` and give it the keyboard, as a task bar does.
void activate(const std::string& path);

// The routes a user takes back to a window the window manager shows. Each is sent at once: the
// program sees nothing of it before the next settle().
//
// A click in the middle of the title bar of toplevel `path`: the strip of the window manager's
// frame above the window itself. False, and nothing clicked, where the frame has no such strip.
bool send_click_on_title_bar(const std::string& path);
// `_NET_ACTIVE_WINDOW` for toplevel `path` as a task bar sends it when the user clicks the
// window's button: from a client of its own, as a pager or task bar (source 2), with the X
// server's time of the click.
void send_activate_from_task_bar(const std::string& path);
// `_NET_CLOSE_WINDOW` for another program's window, by its X id, as a task bar sends it when the
// user closes the window from its button there.
void send_close_from_task_bar(unsigned long window);
// A VESTALOOM_CLOSE_NOW message to another program's window, by its X id, for that program alone
// (testing/other_program ends on it).
void send_close_now(unsigned long window);
// Alt+Tab, as a user switches to the next window in the window manager's order (under fvwm3,
// whose list opens on the window that has the keyboard, Tab twice with Alt held).
void send_alt_tab();
// The pointer moved onto the middle of toplevel `path`, as a user's hand rests it there.
void send_pointer_onto(const std::string& path);
// The same onto the middle of another program's window, by its X id, or onto (x, y).
void send_pointer_onto(unsigned long window);
void send_pointer_to(int x, int y);
// The pointer moved onto (x, y) inside `frame`, entering it from the frame's left edge, as a
// user's hand comes to a window: a window manager that gives the keyboard to the window the
// pointer enters, and none for a click (fvwm3's defaults), sees it enter even where the pointer
// rested on the window already.
void send_pointer_into(const Frame& frame, int x, int y);
// An i3 command (i3-msg), for toplevel `path` where one is named (`[id=…] focus`) or for the
// window with the keyboard (`focus mode_toggle`). Done once this returns.
void ask_i3(const std::string& command, const std::string& path = "");

// Asks the window manager to keep toplevel `path` above the normal windows ("always on top"), or
// to stop doing so, as its window menu's layer choice does.
void set_always_on_top(const std::string& path, bool on);
// The same for another program's window, by its X id.
void set_always_on_top(unsigned long window, bool on);

// Lets the window manager act on what was sent to it, and Tk on what comes back.
void settle();
// The same, but Tk only handles the events that came: the work it keeps for when it is idle
// (the boxes' checks among it) waits for the next settle().
void handle_window_events();

// The whole screen as a PNG file (folders made as needed).
void save_screen_png(const std::filesystem::path& file);

}  // namespace vestaloom::tk::testing
