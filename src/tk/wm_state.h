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

// Whether `frame`, a child of the root, holds another program's window in sight, in the layer of
// the normal windows (a panel or a window kept on top stays above whatever the program restacks).
bool holds_another_programs_window(unsigned long frame);

// Whether the X server has the keyboard on one of the program's windows.
bool program_has_keyboard();

// Tells the window manager that no user action is behind toplevel `path` (_NET_WM_USER_TIME 0),
// so it does not give the window the keyboard when it maps it. Before the window is mapped.
void mark_opened_unasked(const std::string& path);

// The window Tk hands the window manager for toplevel `path` (the toplevel's wrapper), 0 while
// there is none: the window manager's messages and properties for the toplevel are on it.
unsigned long managed_window_of(const std::string& path);

// Changes property `property` of toplevel `path`'s managed window, adding nothing to it: the X
// server tells of the change with a PropertyNotify that carries its own time.
void mark_the_time(const std::string& path, unsigned long property);

// The widget an X window of the program belongs to, "" for none.
std::string widget_of(unsigned long window);

}  // namespace vestaloom::tk
