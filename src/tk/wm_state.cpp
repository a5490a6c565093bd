// What the X server and the window manager say of a toplevel, read from the window it manages
// (Tk's wrapper around the toplevel) and from the screen's root.
#include "tk/wm_state.h"

#include <tcl.h>
#include <tk.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <vector>

#include "tk/interp.h"

namespace vestaloom::tk {
namespace {

std::vector<Window> children_of(Display* d, Window w) {
  Window root = None, parent = None, *kids = nullptr;
  unsigned int n = 0;
  std::vector<Window> out;
  if (XQueryTree(d, w, &root, &parent, &kids, &n) && kids) out.assign(kids, kids + n);
  if (kids) XFree(kids);
  return out;
}

bool parent_of(Display* d, Window w, Window& parent) {
  Window root = None, *kids = nullptr;
  unsigned int n = 0;
  parent = None;
  const bool found = XQueryTree(d, w, &root, &parent, &kids, &n);
  if (kids) XFree(kids);
  return found;
}

// The window Tk hands to the window manager for toplevel `path`: the parent of its own window.
Window managed_window(Display* d, const std::string& path) {
  Tk_Window w = Tk_NameToWindow(interp(), path.c_str(), Tk_MainWindow(interp()));
  Window parent = None;
  if (!w || Tk_WindowId(w) == None || !parent_of(d, Tk_WindowId(w), parent)) return None;
  return parent == DefaultRootWindow(d) ? None : parent;
}

// X errors on the way are ignored: a window may go while it is looked at.
class IgnoreErrors {
 public:
  explicit IgnoreErrors(Display* d) : handler_(Tk_CreateErrorHandler(d, -1, -1, -1, nullptr, nullptr)) {}
  ~IgnoreErrors() { Tk_DeleteErrorHandler(handler_); }
  IgnoreErrors(const IgnoreErrors&) = delete;
  IgnoreErrors& operator=(const IgnoreErrors&) = delete;

 private:
  Tk_ErrorHandler handler_;
};

// The state the window manager gave the window, or -1 when it gave none.
long wm_state(Display* d, Window w) {
  Atom wm_state = XInternAtom(d, "WM_STATE", False), type = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  long state = -1;
  if (XGetWindowProperty(d, w, wm_state, 0, 2, False, wm_state, &type, &format, &count, &after, &data) == Success &&
      data && format == 32 && count >= 1)
    state = reinterpret_cast<long*>(data)[0];
  if (data) XFree(data);
  return state;
}

// The window a program made inside `frame` (the one with a WM_STATE), looked for `depth` levels
// down; None when there is none (a window manager's own, a menu).
Window client_in(Display* d, Window frame, int depth) {
  if (wm_state(d, frame) != -1) return frame;
  if (depth == 0) return None;
  for (Window kid : children_of(d, frame)) {
    if (const Window found = client_in(d, kid, depth - 1); found != None) return found;
  }
  return None;
}

bool viewable(Display* d, Window w) {
  XWindowAttributes a{};
  return XGetWindowAttributes(d, w, &a) && a.map_state == IsViewable;
}

// Whether the list of atoms in `property` on window w holds `value`.
bool holds_atom(Display* d, Window w, const char* property, const char* value) {
  Atom type = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  bool found = false;
  if (XGetWindowProperty(d, w, XInternAtom(d, property, False), 0, 64, False, XA_ATOM, &type, &format, &count, &after,
                         &data) == Success &&
      data && format == 32) {
    const Atom wanted = XInternAtom(d, value, False);
    const auto* atoms = reinterpret_cast<const Atom*>(data);
    for (unsigned long i = 0; i < count && !found; ++i) found = atoms[i] == wanted;
  }
  if (data) XFree(data);
  return found;
}

// A window in a layer above the normal windows (a panel, a window kept on top) stays above
// whatever the program restacks, so it covers none of the program's restacking.
bool in_a_higher_layer(Display* d, Window w) {
  return holds_atom(d, w, "_NET_WM_STATE", "_NET_WM_STATE_ABOVE") ||
         holds_atom(d, w, "_NET_WM_WINDOW_TYPE", "_NET_WM_WINDOW_TYPE_DOCK");
}

}  // namespace

bool kept_above(const std::string& path) {
  Display* d = Tk_Display(Tk_MainWindow(interp()));
  IgnoreErrors ignore(d);  // the window may go away meanwhile: then nothing is above
  const Window w = managed_window(d, path);
  return w != None && holds_atom(d, w, "_NET_WM_STATE", "_NET_WM_STATE_ABOVE");
}

bool in_sight(const std::string& path) {
  Display* d = Tk_Display(Tk_MainWindow(interp()));
  IgnoreErrors ignore(d);
  const Window w = managed_window(d, path);
  if (w == None || !viewable(d, w)) return false;
  const long state = wm_state(d, w);
  return state == -1 || state == NormalState;
}

std::vector<unsigned long> screen_stacking() {
  Display* d = Tk_Display(Tk_MainWindow(interp()));
  auto kids = children_of(d, DefaultRootWindow(d));
  return {kids.begin(), kids.end()};
}

unsigned long frame_window_of(const std::string& path) {
  Display* d = Tk_Display(Tk_MainWindow(interp()));
  IgnoreErrors ignore(d);
  Window w = managed_window(d, path);
  for (Window parent = w; parent != None && parent != DefaultRootWindow(d);) {
    w = parent;
    if (!parent_of(d, w, parent)) return None;
  }
  return w;
}

bool holds_another_programs_window(unsigned long frame) {
  Display* d = Tk_Display(Tk_MainWindow(interp()));
  IgnoreErrors ignore(d);
  if (!viewable(d, frame)) return false;
  const Window client = client_in(d, frame, 3);
  return client != None && !Tk_IdToWindow(d, client) && !in_a_higher_layer(d, client);
}

bool program_has_keyboard() {
  Display* d = Tk_Display(Tk_MainWindow(interp()));
  Window focus = None;
  int revert = 0;
  XGetInputFocus(d, &focus, &revert);
  return focus != None && focus != PointerRoot && Tk_IdToWindow(d, focus) != nullptr;
}

void mark_opened_unasked(const std::string& path) {
  Display* d = Tk_Display(Tk_MainWindow(interp()));
  IgnoreErrors ignore(d);
  const Window w = managed_window(d, path);
  if (w == None) return;
  const long zero = 0;
  XChangeProperty(d, w, XInternAtom(d, "_NET_WM_USER_TIME", False), XA_CARDINAL, 32, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(&zero), 1);
}

unsigned long managed_window_of(const std::string& path) {
  Display* d = Tk_Display(Tk_MainWindow(interp()));
  IgnoreErrors ignore(d);
  return managed_window(d, path);
}

void mark_the_time(const std::string& path, unsigned long property) {
  Display* d = Tk_Display(Tk_MainWindow(interp()));
  IgnoreErrors ignore(d);
  const Window w = managed_window(d, path);
  if (w != None) XChangeProperty(d, w, property, XA_CARDINAL, 32, PropModeAppend, nullptr, 0);
}

std::string widget_of(unsigned long window) {
  Tk_Window tkwin = Tk_IdToWindow(Tk_Display(Tk_MainWindow(interp())), window);
  const char* name = tkwin ? Tk_PathName(tkwin) : nullptr;
  return name ? name : "";
}

}  // namespace vestaloom::tk
