// What the X server and the window manager say of the program's toplevels, read from X rather
// than from Tk's own record of what the program asked for: layers, being in sight, the keyboard.
#pragma once

#include <string>
#include <vector>

namespace vestaloom::tk {

// Whether the window manager keeps toplevel `path` above the normal windows ("always on top",
// set by the user or the program). False for a window never shown.
bool kept_above(const std::string& path);

// Whether toplevel `path` is in sight as the X server and the window manager show it: its window
// viewable and its WM_STATE Normal. A window manager that puts a window away may leave Tk's own
// flags saying it is shown (i3's scratchpad unmaps only its frame). With no window manager there
// is no WM_STATE, and a viewable window is in sight.
bool in_sight(const std::string& path);

// The root's children, bottom first: the window managers' frames, and windows no manager took,
// as the X server stacks them. A window manager's own list of its windows (the stacking one) may
// say otherwise (icewm's does), and is never the judge of what is on top.
std::vector<unsigned long> screen_stacking();

// The child of the root that holds toplevel `path`: the frame the window manager put around it,
// or the window Tk hands it where none did; 0 while there is none.
unsigned long frame_window_of(const std::string& path);

// Where X has the keyboard, and whether that is with the program: X's focus on one of its
// windows, or following the pointer (PointerRoot, as with no window manager) with the pointer
// over one of them.
enum class Focus { OnWindow, FollowsPointer, Nowhere };
struct KeyboardFocus {
  Focus focus = Focus::Nowhere;
  bool in_ours = false;
  bool pointer_over_ours = false;
};
KeyboardFocus keyboard_focus();

// Makes toplevel `path` ask for attention, or stop, in a way no window manager takes for "focus
// me": EWMH's _NET_WM_STATE_DEMANDS_ATTENTION (task bars, tool bars and bars mark it) where the
// window manager lists it in _NET_SUPPORTED and manages the window; else nothing, and the boxes
// still show on the user's return.
void ask_for_attention(const std::string& path, bool on);

// The widget an X window of the program belongs to, "" for none.
std::string widget_of(unsigned long window);

}  // namespace vestaloom::tk
