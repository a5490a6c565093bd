// What the window manager says of a toplevel's state, read from the EWMH properties of the
// window it manages: Tk's wrapper around the toplevel.
#include "tk/wm_state.h"

#include <tcl.h>
#include <tk.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include "tk/interp.h"

namespace vestaloom::tk {
namespace {

// The window Tk hands to the window manager for toplevel `path`: the parent of its own window.
Window managed_window(Display* d, const std::string& path) {
  Tk_Window w = Tk_NameToWindow(interp(), path.c_str(), Tk_MainWindow(interp()));
  if (!w || Tk_WindowId(w) == None) return None;
  Window root = None, parent = None, *kids = nullptr;
  unsigned int n = 0;
  if (!XQueryTree(d, Tk_WindowId(w), &root, &parent, &kids, &n)) return None;
  if (kids) XFree(kids);
  return parent == root ? None : parent;
}

}  // namespace

bool kept_above(const std::string& path) {
  Display* d = Tk_Display(Tk_MainWindow(interp()));
  const Window w = managed_window(d, path);
  if (w == None) return false;
  const Atom state = XInternAtom(d, "_NET_WM_STATE", False), above = XInternAtom(d, "_NET_WM_STATE_ABOVE", False);
  Atom type = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  // The window may go away meanwhile; the X error is then ignored and nothing is above.
  Tk_ErrorHandler ignore = Tk_CreateErrorHandler(d, -1, -1, -1, nullptr, nullptr);
  const bool read = XGetWindowProperty(d, w, state, 0, 64, False, XA_ATOM, &type, &format, &count, &after, &data) ==
                    Success;
  Tk_DeleteErrorHandler(ignore);
  bool found = false;
  if (read && data && format == 32) {
    const auto* atoms = reinterpret_cast<const Atom*>(data);
    for (unsigned long i = 0; i < count && !found; ++i) found = atoms[i] == above;
  }
  if (data) XFree(data);
  return found;
}

}  // namespace vestaloom::tk
