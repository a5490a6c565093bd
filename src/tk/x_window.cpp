/*
 * Looks at the program's toplevels from outside Tk, by asking the X server over Tk's own
 * connection. The functions that judge or mark a toplevel first turn its path into the window the
 * window manager handles, because WM_STATE, the stacking list and the user time all refer to that
 * window, and they hold an IgnoreErrors for as long as they work on it. The two that start from an
 * X window id instead let Tk say whether the window belongs to this program. Nothing is kept
 * between calls, so an answer holds only for the moment it was asked.
 */
#include "tk/x_window.h"

#include <tcl.h>
#include <tk.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include "tk/interp.h"

namespace vestaloom::tk {
namespace {

Display* display() { return Tk_Display(Tk_MainWindow(interp())); }

// X errors on the way are ignored: a window may go while it is looked at.
class IgnoreErrors {
 public:
  // The three -1 values match any error code and any request, and the null callback makes Tk drop
  // the errors it matches.
  IgnoreErrors() : handler_(Tk_CreateErrorHandler(display(), -1, -1, -1, nullptr, nullptr)) {}
  // Tk still applies the handler to requests issued before this point, so a late error from a
  // buffered XChangeProperty is dropped too.
  ~IgnoreErrors() { Tk_DeleteErrorHandler(handler_); }
  IgnoreErrors(const IgnoreErrors&) = delete;
  IgnoreErrors& operator=(const IgnoreErrors&) = delete;

 private:
  Tk_ErrorHandler handler_;
};

// The window Tk hands to the window manager for toplevel `path`: the wrapper its own window sits
// in, which is made when the toplevel is first mapped (or withdrawn). None when it is not there.
Window wrapper_of(const std::string& path) {
  Tk_Window tkwin = Tk_NameToWindow(interp(), path.c_str(), Tk_MainWindow(interp()));
  if (!tkwin || Tk_WindowId(tkwin) == None) return None;
  Window root = None, parent = None, *kids = nullptr;
  unsigned int n = 0;
  if (!XQueryTree(display(), Tk_WindowId(tkwin), &root, &parent, &kids, &n)) return None;
  if (kids) XFree(kids);
  // A parent equal to the root means there is no wrapper around the toplevel, so its own window
  // stands in.
  return parent == root ? Tk_WindowId(tkwin) : parent;
}

// The state the window manager gave the window, or -1 when it gave none.
long wm_state(Window w) {
  Atom wm_state = XInternAtom(display(), "WM_STATE", False), type = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  long state = -1;
  // Xlib hands over format 32 items as longs, even where a long has 64 bits, hence the cast below.
  // A property of another type comes back with a count of 0 and leaves -1.
  if (XGetWindowProperty(display(), w, wm_state, 0, 2, False, wm_state, &type, &format, &count, &after, &data) ==
          Success &&
      data && format == 32 && count >= 1)
    state = reinterpret_cast<long*>(data)[0];
  if (data) XFree(data);
  return state;
}

}  // namespace

bool in_sight(const std::string& path) {
  IgnoreErrors ignore;
  const Window w = wrapper_of(path);
  if (w == None) return false;
  XWindowAttributes a{};
  if (!XGetWindowAttributes(display(), w, &a) || a.map_state != IsViewable) return false;
  const long state = wm_state(w);
  // With no state set, being viewable is enough; otherwise an iconic or withdrawn window is not in
  // sight.
  return state == -1 || state == NormalState;
}

bool under_another_program(const std::string& path) {
  IgnoreErrors ignore;
  const Window w = wrapper_of(path);
  Display* d = display();
  Atom type = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  if (w == None || XGetWindowProperty(d, DefaultRootWindow(d), XInternAtom(d, "_NET_CLIENT_LIST_STACKING", False), 0,
                                      4096, False, XA_WINDOW, &type, &format, &count, &after, &data) != Success)
    return false;
  // Bottom first.
  const Window* clients = reinterpret_cast<const Window*>(data);
  bool above = false, covered = false;
  // For a list of {A, w, B}, A is passed over because w has not been met yet, and B covers w if it
  // is viewable and not one of Tk's windows. Only the order counts, not whether the two overlap.
  for (unsigned long i = 0; data && format == 32 && i < count && !covered; ++i) {
    if (clients[i] == w) above = true;
    else if (above && !Tk_IdToWindow(d, clients[i])) {
      XWindowAttributes a{};
      covered = XGetWindowAttributes(d, clients[i], &a) && a.map_state == IsViewable;
    }
  }
  if (data) XFree(data);
  return covered;
}

bool program_has_keyboard() {
  Window focus = None;
  int revert = 0;
  XGetInputFocus(display(), &focus, &revert);
  // None and PointerRoot are special focus values, not windows, so they are ruled out before the
  // lookup.
  return focus != None && focus != PointerRoot && Tk_IdToWindow(display(), focus) != nullptr;
}

void mark_opened_unasked(const std::string& path) {
  IgnoreErrors ignore;
  const Window w = wrapper_of(path);
  if (w == None) return;
  // EWMH takes a user time of 0 as a request not to get the focus on mapping, so this has to be
  // set before the window is mapped.
  const long zero = 0;
  XChangeProperty(display(), w, XInternAtom(display(), "_NET_WM_USER_TIME", False), XA_CARDINAL, 32,
                  PropModeReplace, reinterpret_cast<const unsigned char*>(&zero), 1);
}

std::string widget_of(unsigned long window) {
  Tk_Window tkwin = Tk_IdToWindow(display(), window);
  // Tk may know a window without having a path name for it; that gives "" just as a foreign window
  // does.
  const char* name = tkwin ? Tk_PathName(tkwin) : nullptr;
  return name ? name : "";
}

}  // namespace vestaloom::tk
