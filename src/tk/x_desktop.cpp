#include "tk/x_desktop.h"

#include <tcl.h>
#include <tk.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "tk/interp.h"
#include "tk/photo.h"

namespace vestaloom::tk::testing {
namespace {

Display* display() { return Tk_Display(Tk_MainWindow(interp())); }

Window root() { return DefaultRootWindow(display()); }

std::vector<Window> children_of(Window w, Window* parent = nullptr) {
  Window root_return = 0, parent_return = 0;
  Window* kids = nullptr;
  unsigned int n = 0;
  std::vector<Window> out;
  if (XQueryTree(display(), w, &root_return, &parent_return, &kids, &n)) {
    out.assign(kids, kids + n);
    if (kids) XFree(kids);
  }
  if (parent) *parent = parent_return;
  return out;
}

// The child of the root that holds window `w`: the window manager's frame, or the window itself
// where nothing reparented it.
Window outer_window(Window w) {
  XSync(display(), False);
  for (;;) {
    Window parent = 0;
    children_of(w, &parent);
    if (parent == 0 || parent == root()) return w;
    w = parent;
  }
}

// The same for toplevel `path`, whose own window Tk keeps inside a wrapper.
Window outer_window(const std::string& path) {
  call({"update", "idletasks"});
  return outer_window(std::stoul(call({"winfo", "id", path}), nullptr, 0));
}

Frame frame_of_outer(Window w) {
  XWindowAttributes a{};
  if (!XGetWindowAttributes(display(), w, &a)) return {};
  return {a.x, a.y, a.width + 2 * a.border_width, a.height + 2 * a.border_width, a.map_state == IsViewable};
}

bool outer_above(Window up, Window low) {
  // The root's children come bottom first.
  const auto order = children_of(root());
  auto at_up = std::find(order.begin(), order.end(), up), at_low = std::find(order.begin(), order.end(), low);
  return at_up != order.end() && at_low != order.end() && at_up > at_low;
}

// The window Tk hands to the window manager for toplevel `path`: its wrapper.
Window client_window(const std::string& path) {
  call({"update", "idletasks"});
  Window parent = 0;
  children_of(std::stoul(call({"winfo", "id", path}), nullptr, 0), &parent);
  return parent;
}

}  // namespace

void settle() {
  XSync(display(), False);
  for (int i = 0; i < 10; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    update();
  }
}

void handle_window_events() {
  XSync(display(), False);
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  while (Tcl_DoOneEvent(TCL_WINDOW_EVENTS | TCL_DONT_WAIT)) {
  }
}

bool window_manager_running() {
  Atom check = XInternAtom(display(), "_NET_SUPPORTING_WM_CHECK", True);
  if (check == None) return false;
  Atom type = 0;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  bool found = XGetWindowProperty(display(), root(), check, 0, 1, False, XA_WINDOW, &type, &format, &count, &after,
                                  &data) == Success &&
               count == 1;
  if (data) XFree(data);
  return found;
}

Frame frame_of(const std::string& path) { return frame_of_outer(outer_window(path)); }
Frame frame_of(unsigned long window) { return frame_of_outer(outer_window(window)); }

bool stacked_above(const std::string& upper, const std::string& lower) {
  return outer_above(outer_window(upper), outer_window(lower));
}
bool stacked_above(const std::string& upper, unsigned long lower) {
  return outer_above(outer_window(upper), outer_window(lower));
}
bool stacked_above(unsigned long upper, const std::string& lower) {
  return outer_above(outer_window(upper), outer_window(lower));
}

unsigned long keyboard_window() {
  Window focus = None;
  int revert = 0;
  XGetInputFocus(display(), &focus, &revert);
  return focus == PointerRoot ? None : focus;
}

namespace {

bool viewable(Window w) {
  XWindowAttributes a{};
  return XGetWindowAttributes(display(), w, &a) && a.map_state == IsViewable;
}

// The atoms of property `property` (of type ATOM) on window `w`.
std::vector<Atom> atoms_of(Window w, const char* property) {
  Atom type = 0;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  std::vector<Atom> out;
  if (XGetWindowProperty(display(), w, XInternAtom(display(), property, False), 0, 1024, False, XA_ATOM, &type,
                         &format, &count, &after, &data) == Success &&
      data && format == 32) {
    const auto* atoms = reinterpret_cast<const Atom*>(data);
    out.assign(atoms, atoms + count);
  }
  if (data) XFree(data);
  return out;
}

bool lists(const std::vector<Atom>& atoms, const char* name) {
  return std::find(atoms.begin(), atoms.end(), XInternAtom(display(), name, False)) != atoms.end();
}

// The window of toplevel `path` as Tk made it, without mapping it.
Window own_window(const std::string& path) { return std::stoul(call({"winfo", "id", path}), nullptr, 0); }

}  // namespace

std::string window_manager() {
  const char* wm = std::getenv("VESTALOOM_WINDOW_MANAGER");
  return wm && *wm ? wm : "openbox";
}

bool keyboard_in(const std::string& path) {
  // Tk gives the keyboard to a toplevel's wrapper, which holds the toplevel's own window.
  Window holder = own_window(path), parent = 0;
  children_of(holder, &parent);
  if (parent != root()) holder = parent;
  for (Window w = keyboard_window(); w != 0 && w != root(); children_of(w, &w))
    if (w == holder) return true;
  return false;
}

bool mapped_at_all(const std::string& path) {
  XSync(display(), False);
  const Window own = own_window(path);
  return viewable(own) || viewable(outer_window(own));
}

namespace {

// Whether i3 marks a workspace urgent on its bar, as it does for a window that asks for attention.
bool i3_marks_a_workspace_urgent() {
  FILE* out = ::popen("i3-msg -t get_workspaces", "r");
  if (!out) return false;
  std::string reply;
  char buf[512];
  for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, out)) > 0;) reply.append(buf, n);
  ::pclose(out);
  return reply.find("\"urgent\":true") != std::string::npos;
}

}  // namespace

bool window_manager_lists_attention() {
  return lists(atoms_of(root(), "_NET_SUPPORTED"), "_NET_WM_STATE_DEMANDS_ATTENTION");
}

bool asks_for_attention(const std::string& path) {
  // i3 takes the request and marks the window on its bar, but lists no state for it.
  if (window_manager() == "i3") return i3_marks_a_workspace_urgent();
  return lists(atoms_of(client_window(path), "_NET_WM_STATE"), "_NET_WM_STATE_DEMANDS_ATTENTION");
}

bool has_urgency_hint(const std::string& path) {
  XWMHints* hints = XGetWMHints(display(), client_window(path));
  const bool urgent = hints && (hints->flags & XUrgencyHint);
  if (hints) XFree(hints);
  return urgent;
}

void send_click_at(int x, int y) {
  Display* d = display();
  XTestFakeMotionEvent(d, -1, x, y, CurrentTime);
  XTestFakeButtonEvent(d, 1, True, CurrentTime);
  XTestFakeButtonEvent(d, 1, False, CurrentTime);
  XSync(d, False);
}

void click_at(int x, int y) {
  send_click_at(x, y);
  settle();
}

namespace {

KeyCode key_of(const std::string& keysym) { return XKeysymToKeycode(display(), XStringToKeysym(keysym.c_str())); }

void tap(const std::string& keysym) {
  XTestFakeKeyEvent(display(), key_of(keysym), True, CurrentTime);
  XTestFakeKeyEvent(display(), key_of(keysym), False, CurrentTime);
}

}  // namespace

void press_key(const std::string& keysym) {
  tap(keysym);
  settle();
}

void press_keys(const std::vector<std::string>& keysyms) {
  Display* d = display();
  for (const auto& k : keysyms) XTestFakeKeyEvent(d, key_of(k), True, CurrentTime);
  for (auto k = keysyms.rbegin(); k != keysyms.rend(); ++k) XTestFakeKeyEvent(d, key_of(*k), False, CurrentTime);
  XSync(d, False);
}

void type(const std::string& text) {
  // A letter's or a digit's keysym is the character itself.
  for (char c : text) tap(c == ' ' ? "space" : std::string(1, c));
  settle();
}

namespace {

// A request to the window manager about client window `window`, sent as a client message to the
// root over connection `d`.
void ask_window_manager_over(Display* d, Window window, const char* message, long first, long second = 0,
                             long third = 0, long fourth = 0) {
  XEvent ev{};
  ev.xclient.type = ClientMessage;
  ev.xclient.window = window;
  ev.xclient.message_type = XInternAtom(d, message, False);
  ev.xclient.format = 32;
  ev.xclient.data.l[0] = first;
  ev.xclient.data.l[1] = second;
  ev.xclient.data.l[2] = third;
  ev.xclient.data.l[3] = fourth;
  XSendEvent(d, DefaultRootWindow(d), False, SubstructureRedirectMask | SubstructureNotifyMask, &ev);
  XSync(d, False);
}

void ask_window_manager(Window window, const char* message, long first, long second = 0, long third = 0,
                        long fourth = 0) {
  ask_window_manager_over(display(), window, message, first, second, third, fourth);
}

// The X server's time now, as a client that has no event to take it from learns it: from the
// notice of a change to a property of a window of its own.
Time server_time(Display* d, Window own) {
  const Atom stamp = XInternAtom(d, "VESTALOOM_TIME_STAMP", False);
  XChangeProperty(d, own, stamp, XA_STRING, 8, PropModeReplace, nullptr, 0);
  XEvent ev{};
  XWindowEvent(d, own, PropertyChangeMask, &ev);
  return ev.xproperty.time;
}

}  // namespace

void send_minimise(const std::string& path) { ask_window_manager(client_window(path), "WM_CHANGE_STATE", IconicState); }

void minimise(const std::string& path) {
  send_minimise(path);
  settle();
}

// Source 2: a pager or task bar, which window managers obey as a user's own choice.
void activate(const std::string& path) {
  ask_window_manager(client_window(path), "_NET_ACTIVE_WINDOW", 2, CurrentTime);
  settle();
}

namespace {

// A task bar's request about client window `target`: from a client of its own, as a desktop's
// task bar is, naming itself as a pager or task bar (source 2), which window managers obey as a
// user's own choice, and the X server's time of the user's click; `time_first` where the request
// names the time before the source.
void ask_as_task_bar(Window target, const char* message, bool time_first) {
  Display* bar = XOpenDisplay(DisplayString(display()));
  if (!bar) throw TclError("could not open the display for the task bar");
  XSetWindowAttributes attributes{};
  attributes.event_mask = PropertyChangeMask;
  const Window own = XCreateWindow(bar, DefaultRootWindow(bar), -10, -10, 1, 1, 0, CopyFromParent, InputOnly,
                                   CopyFromParent, CWEventMask, &attributes);
  constexpr long kFromPager = 2;
  const long now = static_cast<long>(server_time(bar, own));
  ask_window_manager_over(bar, target, message, time_first ? now : kFromPager, time_first ? kFromPager : now);
  XCloseDisplay(bar);
}

}  // namespace

void send_activate_from_task_bar(const std::string& path) {
  ask_as_task_bar(client_window(path), "_NET_ACTIVE_WINDOW", false);
}

void send_close_from_task_bar(unsigned long window) { ask_as_task_bar(window, "_NET_CLOSE_WINDOW", true); }

void send_close_now(unsigned long window) {
  XEvent ev{};
  ev.xclient.type = ClientMessage;
  ev.xclient.window = window;
  ev.xclient.message_type = XInternAtom(display(), "VESTALOOM_CLOSE_NOW", False);
  ev.xclient.format = 32;
  // An event mask of none sends it to the program that made the window.
  XSendEvent(display(), window, False, NoEventMask, &ev);
  XSync(display(), False);
}

namespace {

// The innermost window at (x, y) on the screen.
Window window_at(int x, int y) {
  Window w = root(), child = 0;
  int wx = 0, wy = 0;
  while (XTranslateCoordinates(display(), root(), w, x, y, &wx, &wy, &child) && child != None) w = child;
  return w;
}

bool holds(Window outer, Window inner) {
  for (Window w = inner; w != 0 && w != root();) {
    if (w == outer) return true;
    children_of(w, &w);
  }
  return false;
}

// Whether window `w`, under a point of a title bar, is the title itself: drawn on the frame that
// holds `client`, or a strip of its own, wider than high, as a button is not.
bool title_not_button(Window w, Window client) {
  if (holds(w, client)) return true;
  XWindowAttributes a{};
  return XGetWindowAttributes(display(), w, &a) && a.width >= 2 * a.height;
}

}  // namespace

bool send_click_on_title_bar(const std::string& path) {
  const Frame frame = frame_of(path);
  const Window client = client_window(path);
  int x = 0, y = 0;
  Window child = 0;
  XWindowAttributes a{};
  if (!XGetWindowAttributes(display(), client, &a) ||
      !XTranslateCoordinates(display(), client, root(), 0, 0, &x, &y, &child))
    return false;
  // A border alone is no title bar.
  if (y - frame.y < 6) return false;
  const int strip = (frame.y + y) / 2, middle = x + a.width / 2;
  // From the middle outwards, the first point on the title rather than on one of its buttons.
  for (int step = 0; step < a.width / 2; step += 6) {
    for (int at : {middle - step, middle + step}) {
      if (!title_not_button(window_at(at, strip), client)) continue;
      send_click_at(at, strip);
      return true;
    }
  }
  return false;
}

namespace {

std::size_t viewable_root_children() {
  const auto kids = children_of(root());
  return static_cast<std::size_t>(std::count_if(kids.begin(), kids.end(), [](Window w) {
    XWindowAttributes a{};
    return XGetWindowAttributes(display(), w, &a) && a.map_state == IsViewable;
  }));
}

}  // namespace

void send_alt_tab() {
  Display* d = display();
  const std::size_t shown_before = viewable_root_children();
  XTestFakeKeyEvent(d, key_of("Alt_L"), True, CurrentTime);
  tap("Tab");
  XSync(d, False);
  // Alt held until the window manager shows its list of windows (fluxbox shows none), as a
  // user's hand holds it: a release sooner goes to the window with the keyboard, and the window
  // manager waits on for it with the list open.
  const bool listed = wait_unseen([&] { return viewable_root_children() > shown_before; }, 0.5);
  // fvwm3's list opens on the window that has the keyboard: a second Tab moves on to the next.
  if (listed && window_manager() == "fvwm3") {
    tap("Tab");
    XSync(d, False);
  }
  XTestFakeKeyEvent(d, key_of("Alt_L"), False, CurrentTime);
  XSync(d, False);
}

void send_pointer_to(int x, int y) {
  XTestFakeMotionEvent(display(), -1, x, y, CurrentTime);
  XSync(display(), False);
}

void send_pointer_into(const Frame& frame, int x, int y) {
  send_pointer_to(frame.x + 1, y);
  send_pointer_to(x, y);
}

void send_pointer_onto(const std::string& path) {
  const Frame f = frame_of(path);
  send_pointer_to(f.x + f.width / 2, f.y + f.height / 2);
}

void send_pointer_onto(unsigned long window) {
  const Frame f = frame_of(window);
  send_pointer_to(f.x + f.width / 2, f.y + f.height / 2);
}

void ask_i3(const std::string& command, const std::string& path) {
  std::string criteria;
  if (!path.empty()) criteria = "[id=\"" + std::to_string(client_window(path)) + "\"] ";
  const std::string line = "i3-msg -q '" + criteria + command + "'";
  if (std::system(line.c_str()) != 0) throw TclError("i3-msg failed: " + line);
  XSync(display(), False);
}

void move_to_scratchpad(const std::string& path) { ask_i3("move scratchpad", path); }

unsigned long frame_window(const std::string& path) { return outer_window(path); }

bool wait_unseen(const std::function<bool()>& done, double seconds) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

bool wait_out_of_sight(unsigned long frame, double seconds) {
  return wait_unseen([frame] {
    XWindowAttributes a{};
    return !XGetWindowAttributes(display(), frame, &a) || a.map_state != IsViewable;
  }, seconds);
}

void set_always_on_top(unsigned long window, bool on) {
  constexpr long kRemove = 0, kAdd = 1, kFromPager = 2;
  const long above = static_cast<long>(XInternAtom(display(), "_NET_WM_STATE_ABOVE", False));
  ask_window_manager(window, "_NET_WM_STATE", on ? kAdd : kRemove, above, 0, kFromPager);
  settle();
}

void set_always_on_top(const std::string& path, bool on) { set_always_on_top(client_window(path), on); }

void save_screen_png(const std::filesystem::path& file) {
  settle();
  Display* d = display();
  const int width = DisplayWidth(d, DefaultScreen(d)), height = DisplayHeight(d, DefaultScreen(d));
  // The test screen is 24-bit true colour: red, green and blue a byte each.
  XImage* img = XGetImage(d, root(), 0, 0, static_cast<unsigned>(width), static_cast<unsigned>(height), AllPlanes,
                          ZPixmap);
  if (!img) throw TclError("could not read the screen");
  std::vector<std::uint8_t> rgb;
  rgb.reserve(static_cast<std::size_t>(width) * height * 3);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      unsigned long px = XGetPixel(img, x, y);
      rgb.push_back(static_cast<std::uint8_t>((px >> 16) & 0xff));
      rgb.push_back(static_cast<std::uint8_t>((px >> 8) & 0xff));
      rgb.push_back(static_cast<std::uint8_t>(px & 0xff));
    }
  }
  XDestroyImage(img);
  if (file.has_parent_path()) std::filesystem::create_directories(file.parent_path());
  Photo::from_rgb(rgb, width, height).write_png(file);
}

}  // namespace vestaloom::tk::testing
