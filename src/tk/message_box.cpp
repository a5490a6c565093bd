#include "tk/message_box.h"

#include <tcl.h>
#include <tk.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <optional>
#include <utility>

#include <X11/Xlib.h>

#include "tk/interp.h"
#include "tk/post.h"
#include "tk/wm_state.h"

namespace vestaloom::tk {
namespace {

struct Button {
  std::string name, label;
};

struct BoxType {
  std::vector<Button> buttons;
  std::string cancel;  // the answer of Escape and of closing the box
};

BoxType box_type(const std::string& type) {
  if (type == "ok") return {{{"ok", "OK"}}, "ok"};
  if (type == "okcancel") return {{{"ok", "OK"}, {"cancel", "Cancel"}}, "cancel"};
  if (type == "yesno") return {{{"yes", "Yes"}, {"no", "No"}}, "no"};
  throw TclError("bad message box type \"" + type + "\": must be ok, okcancel or yesno");
}

std::string icon_image(const std::string& icon) {
  if (icon == "info") return "::tk::icons::information";
  if (icon == "warning" || icon == "error" || icon == "question") return "::tk::icons::" + icon;
  throw TclError("bad message box icon \"" + icon + "\": must be error, info, question or warning");
}

// One open box. It lives on the stack of message_box() until answered; the open list holds it
// meanwhile, newest last.
struct OpenBox {
  std::string path;
  OpenMessageBox shown;
  BoxType type;
  // What had the grab and the focus when the box opened, handed back when it closes.
  std::string prev_grab, prev_grab_status, prev_focus;
  // The window the box is transient for: the box below, else the topmost window of the program
  // that is shown (a dialog open over the main window), else its parent's toplevel (`home`);
  // but a window other than a box that holds the grab when the box opens (a file dialog) comes
  // first. A window manager keeps a transient above its master, so a click on a lower window
  // leaves this one on top.
  std::string master;
  std::string home;
  // The master's window, watched for being shown and for going away.
  Tk_Window watched = nullptr;
  // Whether the box waits for the master to be shown before standing over it.
  bool waiting = false;
  // Whether the user has been at the program since the box opened. A box that opens while
  // another program has the keyboard (background work's result) stands on its own, leaves the
  // keyboard where it is and answers no key or click until the user comes back.
  bool seen = true;
  // Whether the box asked the window manager to keep it above the normal windows, and till when
  // it stands on its own while asking.
  bool lifted = false;
  std::optional<std::chrono::steady_clock::time_point> alone_until;
  bool answered = false;
  std::string answer;
};

std::vector<OpenBox*> g_open;

bool inside(const std::string& widget, const std::string& box) {
  return widget == box || widget.rfind(box + ".", 0) == 0;
}

std::string quiet_call(const Args& words) {
  try {
    return call(words);
  } catch (const TclError&) {
    return "";
  }
}

bool window_exists(const std::string& path) { return !path.empty() && quiet_call({"winfo", "exists", path}) == "1"; }

bool shown(const std::string& path) { return window_exists(path) && quiet_call({"winfo", "viewable", path}) == "1"; }

// The program's toplevels that are shown, lowest first in the screen's stacking order.
std::vector<std::string> stacking_order() {
  try {
    return call_list({"wm", "stackorder", "."});
  } catch (const TclError&) {
    return {};
  }
}

void hand_back(const OpenBox& box, bool had_grab, bool had_focus) {
  if (had_grab) {
    quiet_call({"grab", "release", box.path});
    if (window_exists(box.prev_grab)) {
      if (box.prev_grab_status == "global") quiet_call({"grab", "set", "-global", box.prev_grab});
      else quiet_call({"grab", "set", box.prev_grab});
    }
  }
  if (!had_focus) return;
  std::string below = g_open.empty() ? "" : quiet_call({"focus", "-lastfor", g_open.back()->path});
  if (window_exists(below)) quiet_call({"focus", below});
  else if (window_exists(box.prev_focus)) quiet_call({"focus", box.prev_focus});
}

void stand_over(OpenBox& box, const std::string& master);

bool is_open_box(const std::string& path) {
  return std::any_of(g_open.begin(), g_open.end(), [&](const OpenBox* b) { return b->path == path; });
}

// The topmost window of the program that is shown, other than a box, a window standing over one
// or one going away (`leaving`); "" when none is.
std::string topmost_window(const OpenBox& box, const std::string& leaving = "") {
  const auto order = stacking_order();
  for (auto w = order.rbegin(); w != order.rend(); ++w) {
    if (*w == box.path || *w == leaving || is_open_box(*w) || is_open_box(quiet_call({"wm", "transient", *w})))
      continue;
    return *w;
  }
  return "";
}

// What the box stands over when nothing else holds the grab: the box below it, else the
// topmost window of the program, else its home.
std::string master_below(const OpenBox& box, const std::string& leaving = "") {
  auto self = std::find(g_open.begin(), g_open.end(), &box);
  if (self != g_open.begin()) {
    const OpenBox* below = *std::prev(self);
    if (window_exists(below->path)) return below->path;
  }
  const std::string top = topmost_window(box, leaving);
  if (!top.empty()) return top;
  return window_exists(box.home) ? box.home : ".";
}

// The master was shown (the main window restored, say): the box goes above it. The keyboard
// follows through watch_events. A master other than a box that goes away first (a file dialog
// destroyed) leaves the box over what is below; answer() does that for boxes.
void master_event(ClientData cd, XEvent* ev) {
  auto* box = static_cast<OpenBox*>(cd);
  if (ev->type == DestroyNotify) {
    box->watched = nullptr;  // Tk drops the handler with the window
    box->waiting = false;
    if (!is_open_box(box->master)) stand_over(*box, master_below(*box, box->master));
    return;
  }
  if (ev->type != MapNotify || !box->waiting) return;
  box->waiting = false;
  if (!window_exists(box->path) || !window_exists(box->master)) return;
  quiet_call({"wm", "transient", box->path, box->master});
  quiet_call({"raise", box->path, box->master});
}

void stop_watching(OpenBox& box) {
  box.waiting = false;
  if (!box.watched) return;
  Tk_DeleteEventHandler(box.watched, StructureNotifyMask, master_event, &box);
  box.watched = nullptr;
}

// Makes the box transient for `master`. A window manager may keep a transient of a hidden
// window hidden too, and then the box could not take the grab: over a hidden master the box
// shows on its own until the master is shown again.
void stand_over(OpenBox& box, const std::string& master) {
  stop_watching(box);
  box.master = master;
  if (!window_exists(box.path) || !window_exists(master)) return;
  box.watched = Tk_NameToWindow(interp(), master.c_str(), Tk_MainWindow(interp()));
  if (box.watched) Tk_CreateEventHandler(box.watched, StructureNotifyMask, master_event, &box);
  // A window manager brings a transient's master up with it: a box the user has not seen yet
  // would bring the main window over the program the user works in.
  if (box.seen && shown(master)) {
    quiet_call({"wm", "transient", box.path, master});
    return;
  }
  quiet_call({"wm", "transient", box.path, ""});
  box.waiting = box.seen && box.watched != nullptr;
}

// A window manager may put another window of the program over the boxes: the one a user clicks
// (a second dialog open over the main window, which the boxes do not stand over), or the main
// window or a lower box while the box holding the grab is minimised or put away (i3's
// scratchpad), which hides it, and the boxes over a lower box put away with it. The program would
// ignore every click and key with no box in sight. Once Tk has handled what the window manager
// did, the boxes go back on top, and when the user comes back to the program (a click, or the
// keyboard arriving at one of its windows) boxes out of sight are shown again and the box holding
// the grab takes the keyboard; Tk ignores the focus arriving outside the window holding the grab,
// and would drop every key.
bool g_check_queued = false;
bool g_user_back = false;  // since the last check
bool g_showing = false;    // boxes shown again wait to be mapped before taking the keyboard

void show_hidden_boxes() {
  for (const OpenBox* b : g_open) {
    if (in_sight(b->path)) continue;
    // Put away by the window manager while Tk still takes it for shown (i3's scratchpad unmaps
    // only its frame): only mapping it anew brings it back.
    if (shown(b->path)) quiet_call({"wm", "withdraw", b->path});
    quiet_call({"wm", "deiconify", b->path});
    g_showing = true;
  }
}

// The user is at the program: boxes opened meanwhile stand over their masters, and take the
// keyboard as any other window does.
void user_came_back() {
  for (OpenBox* b : g_open) {
    if (b->seen) continue;
    b->seen = true;
    quiet_call({"wm", "focusmodel", b->path, "passive"});
    stand_over(*b, b->master);
  }
}

// Raises the boxes, lowest first, when another window of the program stands above the top one;
// a box standing over a window other than a box goes over the topmost one. Each goes just above
// the window below it, never above every window of the screen: another program's window over the
// program's own stays over the boxes until the user comes back.
void raise_covered_boxes() {
  const auto order = stacking_order();
  const std::string& top = g_open.back()->path;
  auto at_top = std::find(order.begin(), order.end(), top);
  if (at_top == order.end() || std::next(at_top) == order.end()) return;
  for (OpenBox* b : g_open) {
    if (is_open_box(b->master)) continue;
    const std::string over = topmost_window(*b);
    if (!over.empty() && over != b->master) stand_over(*b, over);
  }
  std::string below = topmost_window(*g_open.front());
  // A window manager may take `raise` over a window for a raise over every window (openbox
  // does): while another program's window stands over the program's, the boxes wait for the user.
  if (!below.empty() && under_another_program(below)) return;
  for (const OpenBox* b : g_open) {
    if (!below.empty()) quiet_call({"raise", b->path, below});
    below = b->path;
  }
}

// A window of the program the user keeps "always on top" stands in a higher layer than the
// boxes, and no raise lifts a box across layers: while the box holding the grab has such a
// window of its own program under it, the boxes are kept above the normal windows too. They drop
// back after, so they never stand over other programs' windows when none of ours does.
bool a_window_of_ours_kept_above() {
  const auto order = stacking_order();
  return std::any_of(order.begin(), order.end(), [](const std::string& w) { return !is_open_box(w) && kept_above(w); });
}

void check_boxes_soon(bool user_back);

// Asks the window manager to keep the box above the normal windows, or to stop. fluxbox keeps a
// transient window in its master's layer and ignores the request from it, reading whether it is
// transient only when it gets to the change: the box stands on its own until the window manager
// has taken the request, or a second has passed (Tk tells it of a new master only when idle).
void ask_for_layer(OpenBox& box, bool above) {
  box.lifted = above;
  if (!quiet_call({"wm", "transient", box.path}).empty()) {
    quiet_call({"wm", "transient", box.path, ""});
    quiet_call({"update", "idletasks"});
    box.alone_until = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    Tcl_CreateTimerHandler(1000, [](ClientData) { check_boxes_soon(false); }, nullptr);
  }
  quiet_call({"wm", "attributes", box.path, "-topmost", above ? "1" : "0"});
}

// Whether the window manager has done as the box asked, or has had its second.
bool layer_request_done(const OpenBox& box) {
  return kept_above(box.path) == box.lifted || std::chrono::steady_clock::now() > *box.alone_until;
}

void keep_boxes_above_layers(bool holding_grab) {
  const bool above = holding_grab && a_window_of_ours_kept_above();
  for (OpenBox* b : g_open) {
    if (!window_exists(b->path)) continue;
    if (b->lifted != above) {
      ask_for_layer(*b, above);
    } else if (b->alone_until && layer_request_done(*b)) {
      b->alone_until.reset();
      stand_over(*b, b->master);
    }
  }
}

// Tk puts off a focus asked for a window it does not yet take for mapped (a box shown again, in
// sight before Tk has its map) until the window is mapped, when the user may have gone on to
// another program: the check run at the box's mapping gives it the keyboard instead, if the
// program has it then.
void give_top_box_the_keyboard(const std::string& top) {
  if (inside(quiet_call({"focus"}), top)) return;
  const std::string last = quiet_call({"focus", "-lastfor", top});
  const std::string target = window_exists(last) ? last : top;
  if (quiet_call({"winfo", "viewable", target}) != "1") {
    g_showing = true;
    return;
  }
  quiet_call({"focus", "-force", target});
}

void keep_boxes_on_top(ClientData) {
  g_check_queued = false;
  const bool back = std::exchange(g_user_back, false);
  // Boxes shown again take the keyboard once in sight, and only from that return of the user.
  const bool showing = std::exchange(g_showing, false);
  if (g_open.empty() || !window_exists(g_open.back()->path)) return;
  const std::string& top = g_open.back()->path;
  // A file dialog opened over the box holds the grab, stands over it and keeps the keyboard.
  const bool holding_grab = quiet_call({"grab", "current"}) == top;
  keep_boxes_above_layers(holding_grab);
  if (!holding_grab) return;
  if (back) {
    user_came_back();
    show_hidden_boxes();
  }
  if (!in_sight(top)) {
    g_showing = g_showing || showing;
    return;
  }
  raise_covered_boxes();
  // The user may have gone to another program while the boxes were being shown again.
  if (back || (showing && program_has_keyboard())) give_top_box_the_keyboard(top);
}

void check_boxes_soon(bool user_back) {
  g_user_back = g_user_back || user_back;
  if (g_check_queued) return;
  g_check_queued = true;
  Tcl_DoWhenIdle(keep_boxes_on_top, nullptr);
}

Window root_window() { return RootWindowOfScreen(Tk_Screen(Tk_MainWindow(interp()))); }

OpenBox* box_holding(const std::string& widget) {
  for (OpenBox* b : g_open) {
    if (!widget.empty() && inside(widget, b->path)) return b;
  }
  return nullptr;
}

// A key or a click answers a box only while the user can see it and has been at the program
// since it opened, and while the box holding the grab is in sight (a box below it may have the
// keyboard for a moment once that one is put away); any other is dropped before Tk hands it on.
bool answers_unseen(const std::string& widget) {
  const OpenBox* box = box_holding(widget);
  if (!box) return false;
  if (!box->seen || !in_sight(box->path)) return true;
  const OpenBox* top = g_open.back();
  return top != box && quiet_call({"grab", "current"}) == top->path && !in_sight(top->path);
}

bool g_press_dropped = false;

// Where Tk sends a key: the program's focus, else the window it came to.
std::string key_target(const XEvent* ev) {
  const std::string focus = quiet_call({"focus"});
  return focus.empty() ? widget_of(ev->xkey.window) : focus;
}

int watch_events(ClientData, XEvent* ev) {
  if (g_open.empty()) return 0;
  switch (ev->type) {
    case KeyPress:
      return answers_unseen(key_target(ev)) ? 1 : 0;
    case FocusIn: {
      const int detail = ev->xfocus.detail;
      if (detail == NotifyVirtual || detail == NotifyNonlinearVirtual || detail == NotifyPointerRoot ||
          detail == NotifyInferior)
        return 0;
      check_boxes_soon(true);
      break;
    }
    case FocusOut:
      // The user went on to another program: a return before that no longer moves the keyboard.
      if (!program_has_keyboard()) g_user_back = g_showing = false;
      break;
    case ButtonPress:
      check_boxes_soon(true);
      g_press_dropped = answers_unseen(widget_of(ev->xbutton.window));
      return g_press_dropped ? 1 : 0;
    case ButtonRelease: {
      // The button under a dropped press may take itself for pressed once the window manager
      // hands the pointer back (Tk's Enter with the button down): its release presses nothing.
      if (!std::exchange(g_press_dropped, false)) return 0;
      const std::string widget = widget_of(ev->xbutton.window);
      if (!widget.empty()) quiet_call({widget, "state", "!pressed"});
      return 1;
    }
    case MapNotify:
      check_boxes_soon(false);
      break;
    case ConfigureNotify:
      // A window of the screen restacked: the root's children are the window manager's frames.
      if (ev->xconfigure.event == root_window()) check_boxes_soon(false);
      break;
    case PropertyNotify:
      // A window of the program put into another layer, or taken out of it.
      if (ev->xproperty.atom == Tk_InternAtom(Tk_MainWindow(interp()), "_NET_WM_STATE")) check_boxes_soon(false);
      break;
    default:
      break;
  }
  return 0;
}

// Watches the program's events, and the stacking of the windows on the screen.
void watch_events_once() {
  static bool watching = false;
  if (watching) return;
  Tk_CreateGenericHandler(watch_events, nullptr);
  Display* d = Tk_Display(Tk_MainWindow(interp()));
  XWindowAttributes a{};
  if (XGetWindowAttributes(d, root_window(), &a))
    XSelectInput(d, root_window(), a.your_event_mask | SubstructureNotifyMask);
  watching = true;
}

// The toplevel a box opening now goes above: what holds the grab, which the user must answer
// first, when that is not a box; else the box below or the parent's toplevel.
std::string master_for(const OpenBox& box) {
  const std::string grab = quiet_call({"grab", "current"});
  const std::string top = window_exists(grab) ? quiet_call({"winfo", "toplevel", grab}) : "";
  return top.empty() || is_open_box(top) ? master_below(box) : top;
}

// Records the answer and closes the box. A box opened on top of this one that was to hand the
// grab back here hands it on to what this one would have; the focus goes to the box below, if
// any, else to what had it before.
void answer(OpenBox* box, const std::string& name) {
  if (box->answered) return;
  box->answered = true;
  box->answer = name;
  stop_watching(*box);
  g_open.erase(std::remove(g_open.begin(), g_open.end(), box), g_open.end());
  for (OpenBox* other : g_open) {
    if (other->prev_grab == box->path) {
      other->prev_grab = box->prev_grab;
      other->prev_grab_status = box->prev_grab_status;
    }
    if (inside(other->prev_focus, box->path)) other->prev_focus = box->prev_focus;
    if (other->master == box->path) stand_over(*other, box->master);
  }
  if (!window_exists(box->path)) return;  // destroyed with its parent: nothing to hand back
  bool had_grab = quiet_call({"grab", "current"}) == box->path;
  // "" while another program has the keyboard: the focus is then only noted for when it returns.
  std::string focus = quiet_call({"focus"});
  bool had_focus = focus.empty() || inside(focus, box->path);
  hand_back(*box, had_grab, had_focus);
  quiet_call({"destroy", box->path});
}

char lower(char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); }

// The button whose underlined first letter is `keysym` ("o" for OK), if any.
const Button* button_for_key(const OpenBox& box, const std::string& keysym) {
  if (keysym.size() != 1) return nullptr;
  for (const auto& b : box.type.buttons) {
    if (lower(b.label[0]) == lower(keysym[0])) return &b;
  }
  return nullptr;
}

bool image_exists(const std::string& name) {
  auto names = call_list({"image", "names"});
  return std::find(names.begin(), names.end(), name) != names.end();
}

void build(OpenBox& box, const MessageBoxOptions& options) {
  const std::string& w = box.path;
  const std::string bg = call({"ttk::style", "lookup", ".", "-background"});
  call({"toplevel", w, "-class", "Dialog", "-background", bg});
  call({"wm", "withdraw", w});
  call({"wm", "title", w, options.title});
  call({"wm", "iconname", w, "Dialog"});
  OpenBox* self = &box;
  call({"wm", "protocol", w, "WM_DELETE_WINDOW", command(w, [self] { answer(self, self->type.cancel); })});
  box.home = call({"winfo", "toplevel", options.parent});
  stand_over(box, master_for(box));
  if (call({"tk", "windowingsystem"}) == "x11") quiet_call({"wm", "attributes", w, "-type", "dialog"});

  call({"ttk::frame", w + ".bot"});
  call({"grid", "anchor", w + ".bot", "center"});
  pack(w + ".bot", {"-side", "bottom", "-fill", "both"});
  call({"ttk::frame", w + ".top"});
  pack(w + ".top", {"-side", "top", "-fill", "both", "-expand", "1"});

  call({"ttk::label", w + ".msg", "-anchor", "nw", "-justify", "left", "-text", options.message, "-font",
        "TkCaptionFont", "-wraplength", "3i"});
  const std::string image = icon_image(options.icon);
  if (image_exists(image)) {
    call({"ttk::label", w + ".icon", "-image", image});
  } else {
    call({"label", w + ".icon", "-bitmap", options.icon, "-background", bg});
  }
  call({"grid", w + ".icon", w + ".msg", "-in", w + ".top", "-sticky", "news", "-padx", "2m", "-pady", "2m"});
  call({"grid", "configure", w + ".icon", "-sticky", "nw"});
  call({"grid", "columnconfigure", w + ".top", "1", "-weight", "1"});
  call({"grid", "rowconfigure", w + ".top", "0", "-weight", "1"});

  int column = 0;
  for (const auto& b : box.type.buttons) {
    const std::string name = b.name;
    call({"ttk::button", w + "." + name, "-text", b.label, "-underline", "0", "-default",
          column == 0 ? "active" : "normal", "-command", command(w, [self, name] { answer(self, name); })});
    call({"grid", w + "." + name, "-in", w + ".bot", "-row", "0", "-column", Arg(column), "-padx", "3m", "-pady",
          "2m", "-sticky", "ew"});
    call({"grid", "columnconfigure", w + ".bot", Arg(column), "-uniform", "buttons"});
    box.shown.buttons.push_back(name);
    // The default ring goes with the focus, so it marks the button Return presses.
    tk::bind(w + "." + name, "<FocusIn>", [self, name](const std::vector<std::string>&) {
      for (const auto& other : self->type.buttons)
        quiet_call({self->path + "." + other.name, "configure", "-default", other.name == name ? "active" : "normal"});
      return false;
    });
    ++column;
  }

  // Return presses the button that has the focus (the key goes to it), else the default; Escape
  // is the cancel answer.
  tk::bind(w, "<Return>", [self](const std::vector<std::string>& f) {
    for (const auto& b : self->type.buttons) {
      if (f.at(0) == self->path + "." + b.name) {
        answer(self, b.name);
        return true;
      }
    }
    answer(self, self->type.buttons.front().name);
    return true;
  }, {"%W"});
  call({"bind", w, "<KP_Enter>", call({"bind", w, "<Return>"})});
  tk::bind(w, "<Escape>", [self](const std::vector<std::string>&) {
    answer(self, self->type.cancel);
    return true;
  });
  // Alt with a button's underlined letter presses it.
  tk::bind(w, "<Alt-Key>", [self](const std::vector<std::string>& f) {
    if (const Button* b = button_for_key(*self, f.at(0))) answer(self, b->name);
    return true;
  }, {"%K"});
  // The parent (or the whole program) going away answers the box as closing it would.
  on_destroy(w, [self] { answer(self, self->type.cancel); });
}

// Where a toplevel stands on the screen: the corner of the frame a window manager puts around
// it (its title bar included), and how much wider and taller that frame makes it.
struct Spot {
  int x = 0, y = 0, extra_width = 0, extra_height = 0;
};

// Where the frame's outer corner is on the screen; false when it cannot be told (the frame gone
// with a window manager that ended, say: the X error is then ignored).
bool frame_corner(const std::string& top, int& x, int& y) {
  Display* d = Tk_Display(Tk_MainWindow(interp()));
  Window frame = std::stoul(call({"wm", "frame", top}), nullptr, 0), child = 0;
  XWindowAttributes a{};
  Tk_ErrorHandler ignore = Tk_CreateErrorHandler(d, -1, -1, -1, nullptr, nullptr);
  const bool found =
      XGetWindowAttributes(d, frame, &a) && XTranslateCoordinates(d, frame, root_window(), 0, 0, &x, &y, &child);
  Tk_DeleteErrorHandler(ignore);
  x -= a.border_width;
  y -= a.border_width;
  return found;
}

// Where `wm geometry` says a toplevel stands; false when it does not say.
bool geometry_corner(const std::string& top, int& x, int& y) {
  int width = 0, height = 0;
  return std::sscanf(call({"wm", "geometry", top}).c_str(), "%dx%d+%d+%d", &width, &height, &x, &y) == 4;
}

// A box stands where place() put it, which `wm geometry` says as soon as it is set; another
// window (the main window) stands where the window manager put it, which `wm geometry` does not
// say for a window the program never placed (+0+0), and its frame does.
Spot spot_of(const std::string& top) {
  const int inside_x = std::stoi(call({"winfo", "rootx", top}));
  const int inside_y = std::stoi(call({"winfo", "rooty", top}));
  Spot s;
  const bool known = is_open_box(top) ? geometry_corner(top, s.x, s.y) : frame_corner(top, s.x, s.y);
  if (!known) {
    s.x = inside_x;
    s.y = inside_y;
  }
  // The frame's left border is taken for its right and bottom ones too.
  const int side = std::max(0, inside_x - s.x);
  s.extra_width = 2 * side;
  s.extra_height = std::max(0, inside_y - s.y) + side;
  return s;
}

// Centres the box over its parent, or shows it a little below and right of the box it opens
// on, so both are seen; a cascade that would leave the screen starts again from the main
// window's top left. Kept on the screen, above every other window when `on_top`; else the window
// manager decides.
void place(const std::string& w, const std::string& parent, bool on_top) {
  call({"update", "idletasks"});
  auto num = [&](const std::string& what, const std::string& win) { return std::stoi(call({"winfo", what, win})); };
  int bw = num("reqwidth", w), bh = num("reqheight", w);
  int sw = num("screenwidth", w), sh = num("screenheight", w);
  int x = (sw - bw) / 2, y = (sh - bh) / 2;
  const std::string top = call({"winfo", "toplevel", parent});
  if (!g_open.empty() && window_exists(g_open.back()->path)) {
    // Frame to frame, so a title bar does not add to the step down.
    constexpr int kStackOffset = 32;
    const Spot below = spot_of(g_open.back()->path);
    x = below.x + kStackOffset;
    y = below.y + kStackOffset;
    if (x + bw + below.extra_width > sw || y + bh + below.extra_height > sh) {
      const Spot main = spot_of(".");
      x = main.x;
      y = main.y;
    }
  } else if (call({"winfo", "ismapped", top}) == "1") {
    x = num("rootx", top) + (num("width", top) - bw) / 2;
    y = num("rooty", top) + (num("height", top) - bh) / 2;
  }
  x = std::max(0, std::min(x, sw - bw));
  y = std::max(0, std::min(y, sh - bh));
  call({"wm", "geometry", w, "+" + std::to_string(x) + "+" + std::to_string(y)});
  call({"wm", "deiconify", w});
  if (on_top) call({"raise", w});
  // The toplevel is mapped from an idle handler; the focus and the grab want it mapped.
  call({"update", "idletasks"});
}

// A box that opens while another program has the keyboard: the window manager is told that no
// user action is behind it and that it takes the keyboard itself (ICCCM's globally active model,
// for a window manager that focuses every new window), which it does only once the user is back.
void keep_off_the_keyboard(OpenBox& box) {
  call({"update", "idletasks"});  // Tk makes the window the manager sees
  mark_opened_unasked(box.path);
  call({"wm", "focusmodel", box.path, "active"});
  OpenBox* self = &box;
  call({"wm", "protocol", box.path, "WM_TAKE_FOCUS", command(box.path, [self] {
          if (self->seen && quiet_call({"grab", "current"}) == self->path && in_sight(self->path))
            give_top_box_the_keyboard(self->path);
        })});
}

void take_grab_and_focus(OpenBox& box) {
  box.prev_focus = quiet_call({"focus"});
  box.prev_grab = quiet_call({"grab", "current"});
  if (!box.prev_grab.empty()) box.prev_grab_status = quiet_call({"grab", "status", box.prev_grab});
  try {
    call({"grab", "set", box.path});
  } catch (const TclError&) {
    // The grab needs the box mapped; a box that is not viewable yet takes it when it maps.
    OpenBox* self = &box;
    tk::bind(box.path, "<Map>", [self](const std::vector<std::string>& f) {
      if (f.at(0) == self->path && !g_open.empty() && g_open.back() == self) quiet_call({"grab", "set", self->path});
      return false;
    }, {"%W"});
  }
  quiet_call({"focus", box.path + "." + box.type.buttons.front().name});
}

}  // namespace

std::string message_box(const MessageBoxOptions& options) {
  OpenBox box;
  box.type = box_type(options.type);
  box.path = child_path(options.parent, "vestaloom_box");
  box.shown = {box.path, options.title, options.message, {}};
  // The user opened it from the program (a question after a button), or background work did
  // while the user works elsewhere.
  box.seen = program_has_keyboard();
  try {
    build(box, options);
    if (!box.seen) keep_off_the_keyboard(box);
    place(box.path, options.parent, box.seen);
  } catch (...) {
    box.answered = true;  // the destroy watch must not touch the box any more
    stop_watching(box);
    quiet_call({"destroy", box.path});
    throw;
  }
  g_open.push_back(&box);
  watch_events_once();
  take_grab_and_focus(box);
  // Nested event loop: posted work, timers and other boxes go on meanwhile.
  while (!box.answered && Tk_GetNumMainWindows() > 0) Tcl_DoOneEvent(TCL_ALL_EVENTS);
  // The main window was closed while the box was open: the program ends as it does when the
  // window closes at any other time. The code that asked would go on against a window that is
  // gone, and each of its steps would fail on stderr.
  if (Tk_GetNumMainWindows() == 0) exit_program(0);
  if (!box.answered) answer(&box, box.type.cancel);
  return box.answer;
}

std::vector<OpenMessageBox> open_message_boxes() {
  std::vector<OpenMessageBox> out;
  for (const OpenBox* b : g_open) out.push_back(b->shown);
  return out;
}

}  // namespace vestaloom::tk
