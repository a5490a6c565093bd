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
  if (XGetWindowProperty(d, w, XInternAtom(d, property, False), 0, 1024, False, XA_ATOM, &type, &format, &count, &after,
                         &data) == Success &&
      data && format == 32) {
    const Atom wanted = XInternAtom(d, value, False);
    const auto* atoms = reinterpret_cast<const Atom*>(data);
    for (unsigned long i = 0; i < count && !found; ++i) found = atoms[i] == wanted;
  }
  if (data) XFree(data);
  return found;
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

namespace {

// Whether X window `w` is one of the program's, or inside one (a window manager's frame holds
// the program's windows inside it, and the pointer's deepest window is the program's own).
bool ours(Display* d, Window w) { return w != None && Tk_IdToWindow(d, w) != nullptr; }

// The deepest window under the pointer.
Window window_under_pointer(Display* d) {
  Window w = DefaultRootWindow(d), root = None, child = None;
  int rx = 0, ry = 0, x = 0, y = 0;
  unsigned int mask = 0;
  for (int depth = 0; depth < 32; ++depth) {
    if (!XQueryPointer(d, w, &root, &child, &rx, &ry, &x, &y, &mask) || child == None) break;
    w = child;
  }
  return w;
}

}  // namespace

KeyboardFocus keyboard_focus() {
  Display* d = Tk_Display(Tk_MainWindow(interp()));
  IgnoreErrors ignore(d);
  Window focus = None;
  int revert = 0;
  XGetInputFocus(d, &focus, &revert);
  KeyboardFocus k;
  if (focus == None) return k;
  if (focus == PointerRoot) {
    k.focus = Focus::FollowsPointer;
    k.pointer_over_ours = ours(d, window_under_pointer(d));
  } else {
    k.focus = Focus::OnWindow;
    k.in_ours = ours(d, focus);
  }
  return k;
}

void ask_for_attention(const std::string& path, bool on) {
  Display* d = Tk_Display(Tk_MainWindow(interp()));
  IgnoreErrors ignore(d);
  const Window w = managed_window(d, path);
  // Never ICCCM's urgency hint, which a window manager may take for "focus me" (fvwm3's default
  // UrgencyFunc focuses, raises and warps the pointer): the request alone, to a window manager
  // that says it takes it, for a window it manages.
  constexpr const char* kAttention = "_NET_WM_STATE_DEMANDS_ATTENTION";
  if (w == None || wm_state(d, w) == -1 || !holds_atom(d, DefaultRootWindow(d), "_NET_SUPPORTED", kAttention)) return;
  XEvent ev{};
  ev.xclient.type = ClientMessage;
  ev.xclient.window = w;
  ev.xclient.message_type = XInternAtom(d, "_NET_WM_STATE", False);
  ev.xclient.format = 32;
  ev.xclient.data.l[0] = on ? 1 : 0;  // _NET_WM_STATE_ADD, _NET_WM_STATE_REMOVE
  ev.xclient.data.l[1] = static_cast<long>(XInternAtom(d, kAttention, False));
  ev.xclient.data.l[3] = 1;  // from an application
  XSendEvent(d, DefaultRootWindow(d), False, SubstructureRedirectMask | SubstructureNotifyMask, &ev);
  XFlush(d);
}

std::string widget_of(unsigned long window) {
  Tk_Window tkwin = Tk_IdToWindow(Tk_Display(Tk_MainWindow(interp())), window);
  const char* name = tkwin ? Tk_PathName(tkwin) : nullptr;
  return name ? name : "";
}

}  // namespace vestaloom::tk
