// The rules for the open message boxes on the screen: which box answers a key or a click, which
// stands on top and which window has the keyboard, decided from the X server's own view.
#pragma once

#include <chrono>
#include <string>
#include <vector>

namespace vestaloom::tk {

// A box that comes back into sight (shown again, or back after being minimised or put away)
// takes no key and no click as its answer for this long: they were meant for what stood there
// the moment before, as browsers hold back a prompt that has just appeared.
inline constexpr std::chrono::milliseconds kBoxAnswersAfter{1000};

// A box being opened, its window built and not yet placed: it stands over what the user must
// answer first, and the rules watch it from now on. Returns whether the user opened it from the
// program (the program has the keyboard); else background work did while the user is in another
// program, and the box leaves the keyboard there and answers nothing until the user comes back.
bool stack_box(const std::string& path, const std::string& home);

// The box is answered or failed to open: the boxes over it stand over what it stood over, and the
// one left on top goes back above the program's windows.
void unstack_box(const std::string& path);

// The rules themselves, on a picture of the screen, for the check and its tests.
namespace box_rules {

// One of the program's toplevels as the X server shows it.
struct ShownWindow {
  std::string path;
  bool box = false;       // an open box
  bool in_sight = false;  // viewable, and Normal to the window manager
  bool over_a_box = false;  // transient for a box (a file dialog opened over one)
};

// The program's toplevels lowest first, by their frames among the root's children, with the open
// boxes oldest first and the window holding the grab.
struct Screen {
  std::vector<ShownWindow> ours;
  std::vector<std::string> boxes;
  std::string grab;
};

// Whether `path` is in sight and stands above every other of the program's windows in sight.
bool stands_on_top(const Screen& screen, const std::string& path);

// What the rules keep of the newest box: whether the user has been at the program since it
// opened, and whether its first moments back in sight are over.
struct TopBox {
  bool seen = true;
  bool settled = true;
};

// The box a key or a click answers: the newest, while it holds the grab, the user has been at
// the program since it opened, its first moments back in sight are over and it is in sight above
// every other window of the program; "" while none does.
std::string answering_box(const Screen& screen, const TopBox& top);

// The topmost window of the program in sight that is neither a box nor standing over one, other
// than `leaving`; "" when there is none.
std::string topmost_window(const Screen& screen, const std::string& leaving = "");

// Whether X time `t` is `since` or after it (X times count milliseconds and wrap around);
// CurrentTime, 0, never is.
bool not_before(unsigned long t, unsigned long since);

}  // namespace box_rules
}  // namespace vestaloom::tk
