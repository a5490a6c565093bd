// The rules for the open message boxes on the screen: when a box shows, which box answers a key or
// a click, which stands on top and which window has the keyboard, decided from the X server's view.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "tk/wm_state.h"

namespace vestaloom::tk {

// A box the user did not just ask for (shown at the user's return, popping up while the user
// works in the program, or back in sight after being minimised or put away) takes no key and no
// click as its answer for this long: they were meant for what stood there the moment before, as
// browsers hold back a prompt that has just appeared.
inline constexpr std::chrono::milliseconds kBoxAnswersAfter{1000};

// A box being opened, its window built and not yet placed; the rules watch it from now on.
// Returns whether it shows now: the user's own action opened it, or the user is at the program.
// Else background work opened it while the user is elsewhere: it waits unmapped, the main window
// asks for attention, and `show` places and maps it when the user comes back. A `costly` box (a
// question whose OK spends money or changes the user's accounts) takes a key as its answer only
// once it has had the keyboard for kBoxAnswersAfter with nothing typed, each time it gets it.
bool stack_box(const std::string& path, const std::string& home, std::function<void()> show, bool costly);

// The box is answered or failed to open: the boxes over it stand over what it stood over, and the
// one left on top goes back above the program's windows. Returns the window the box stood over
// ("" for a box the rules did not hold), which takes the keyboard when nothing closer does.
std::string unstack_box(const std::string& path);

// The rules themselves, on a picture of the screen, for the check and its tests.
namespace box_rules {

// Whether a box being opened shows at once: opened by the user's own action (not by work handed
// to the window), or with the user at the program and no box waiting before it.
bool shows_at_once(bool asked, bool program_has_keyboard, bool boxes_waiting);

// Whether the program's windows take no click and no key but the boxes': while a box waits for
// the user (the click or key that brings the user back only shows it), and while boxes are shown
// before one holds the grab.
bool windows_inert(bool boxes_waiting, bool boxes_shown, const std::string& grab);

// Whether the program has the keyboard: X's focus is in one of its windows, or follows the
// pointer and the pointer is over one of them.
bool has_keyboard(Focus focus, bool focus_in_ours, bool pointer_over_ours);

// One of the program's toplevels as the X server shows it.
struct ShownWindow {
  std::string path;
  bool box = false;       // an open box
  bool in_sight = false;  // viewable, and Normal to the window manager
  bool over_a_box = false;  // transient for a box (a file dialog opened over one)
};

// The program's managed toplevels lowest first, by their frames among the root's children, with
// the boxes shown oldest first and the window holding the grab.
struct Screen {
  std::vector<ShownWindow> ours;
  std::vector<std::string> boxes;
  std::string grab;
};

// Whether `path` is in sight and stands above every other of the program's windows in sight.
bool stands_on_top(const Screen& screen, const std::string& path);

// The box a key or a click answers: the newest shown, while it holds the grab, its first moments
// in sight are over (`settled`) and it is in sight above every other window of the program; ""
// while none does.
std::string answering_box(const Screen& screen, bool settled);

// The topmost window of the program in sight that is neither a box nor standing over one, other
// than `leaving`; "" when there is none.
std::string topmost_window(const Screen& screen, const std::string& leaving = "");

}  // namespace box_rules
}  // namespace vestaloom::tk
