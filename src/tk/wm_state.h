// What the X server and the window manager say of the program's toplevels, read from X rather
// than from Tk's own record of what the program asked for: layers, being in sight, the keyboard.
#pragma once

#include <string>

namespace vestaloom::tk {

// Whether the window manager keeps toplevel `path` above the normal windows ("always on top",
// set by the user or the program). False for a window never shown.
bool kept_above(const std::string& path);

// Whether toplevel `path` is in sight as the X server and the window manager show it: its window
// viewable and its WM_STATE Normal. A window manager that puts a window away may leave Tk's own
// flags saying it is shown (i3's scratchpad unmaps only its frame). With no window manager there
// is no WM_STATE, and a viewable window is in sight.
bool in_sight(const std::string& path);

// Whether a window of another program stands above toplevel `path` in the window manager's
// stacking (_NET_CLIENT_LIST_STACKING) and is in sight, in the layer of the normal windows (a
// panel or a window kept on top stays above whatever the program restacks). False with no
// window manager.
bool under_another_program(const std::string& path);

// Whether the X server has the keyboard on one of the program's windows.
bool program_has_keyboard();

// Tells the window manager that no user action is behind toplevel `path` (_NET_WM_USER_TIME 0),
// so it does not give the window the keyboard when it maps it. Before the window is mapped.
void mark_opened_unasked(const std::string& path);

// The widget an X window of the program belongs to, "" for none.
std::string widget_of(unsigned long window);

}  // namespace vestaloom::tk
