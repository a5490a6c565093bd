// The open boxes' rules for sight, stacking, layers and the keyboard, their state in one place,
// and the one check that applies them once Tk has handled an event of the screen they watch.
#include "tk/box_stacking.h"

#include <tcl.h>
#include <tk.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <optional>
#include <utility>

#include <X11/Xlib.h>

#include "tk/interp.h"
#include "tk/wm_state.h"

namespace vestaloom::tk {

namespace box_rules {

bool stands_on_top(const Screen& screen, const std::string& path) {
  for (auto w = screen.ours.rbegin(); w != screen.ours.rend(); ++w) {
    if (w->in_sight) return w->path == path;
  }
  return false;
}

std::string answering_box(const Screen& screen, const TopBox& top) {
  if (screen.boxes.empty() || screen.grab != screen.boxes.back() || !top.seen || !top.settled) return "";
  return stands_on_top(screen, screen.grab) ? screen.grab : "";
}

bool not_before(unsigned long t, unsigned long since) {
  // CurrentTime (0) names no moment at all; else X times are 32 bits of milliseconds, and t is
  // not before when it is less than half the range ahead.
  if (t == 0) return false;
  return ((t - since) & 0xFFFFFFFFul) < 0x80000000ul;
}

std::string topmost_window(const Screen& screen, const std::string& leaving) {
  for (auto w = screen.ours.rbegin(); w != screen.ours.rend(); ++w) {
    if (w->in_sight && !w->box && !w->over_a_box && w->path != leaving) return w->path;
  }
  return "";
}

}  // namespace box_rules

namespace {

using Clock = std::chrono::steady_clock;
using box_rules::Screen;

// What the rules keep of one open box.
struct StackedBox {
  std::string path;
  std::string home;  // its parent's toplevel
  // The window the box is transient for: the box below, else the topmost window of the program
  // in sight, else `home`; but a window other than a box that holds the grab when the box opens
  // (a file dialog) comes first. A window manager keeps a transient above its master, so a click
  // on a lower window leaves this one on top.
  std::string master;
  // The master's window, watched for being shown and for going away; whether the box waits for it
  // to be shown before standing over it.
  Tk_Window watched = nullptr;
  bool waiting = false;
  // Whether the user has been at the program since the box opened. A box that opens while
  // another program has the keyboard (background work's result) stands on its own, leaves the
  // keyboard where it is and answers no key or click until the user comes back.
  bool seen = true;
  // Whether the box asked the window manager to keep it above the normal windows, and till when
  // it stands on its own while asking.
  bool lifted = false;
  std::optional<Clock::time_point> alone_until;
  // Whether it was in sight at the last look, whether it has been out of sight since it first
  // was, and when it came back into sight.
  bool in_sight = false;
  bool been_away = false;
  std::optional<Clock::time_point> back_in_sight;
  // The X server's time at the box's last mapping, 0 until known: the window manager's offer of
  // the keyboard for a user's action comes after it, its own offer as it maps the box before.
  unsigned long mapped_at = 0;
};

// All the rules' state. The boxes are oldest first; the newest holds the grab unless a window
// opened over it (a file dialog) does.
struct Stacking {
  std::vector<std::unique_ptr<StackedBox>> boxes;
  bool check_queued = false;
  bool user_back = false;       // since the last check
  bool showing = false;         // boxes shown again wait to be mapped before taking the keyboard
  bool press_dropped = false;   // the release of a dropped press is dropped too
  bool watching = false;
};

Stacking g_stacking;

bool inside(const std::string& widget, const std::string& box) {
  return widget == box || widget.rfind(box + ".", 0) == 0;
}

bool window_exists(const std::string& path) { return !path.empty() && quiet_call({"winfo", "exists", path}) == "1"; }

bool shown(const std::string& path) { return window_exists(path) && quiet_call({"winfo", "viewable", path}) == "1"; }

StackedBox* stacked(const std::string& path) {
  for (auto& b : g_stacking.boxes)
    if (b->path == path) return b.get();
  return nullptr;
}

StackedBox* top_box() { return g_stacking.boxes.empty() ? nullptr : g_stacking.boxes.back().get(); }

// The screen as the X server shows it now: the program's toplevels that Tk has mapped, and the
// boxes, in the order of their frames among the root's children.
Screen read_screen() {
  Screen screen;
  std::vector<std::string> paths;
  try {
    paths = call_list({"wm", "stackorder", "."});
  } catch (const TclError&) {
  }
  for (const auto& b : g_stacking.boxes) {
    screen.boxes.push_back(b->path);
    if (std::find(paths.begin(), paths.end(), b->path) == paths.end() && window_exists(b->path)) paths.push_back(b->path);
  }
  const std::vector<unsigned long> order = screen_stacking();
  std::vector<std::pair<std::ptrdiff_t, box_rules::ShownWindow>> placed;
  for (const auto& path : paths) {
    const auto at = std::find(order.begin(), order.end(), frame_window_of(path));
    if (at == order.end()) continue;
    const bool box = stacked(path) != nullptr;
    placed.push_back({at - order.begin(), {path, box, in_sight(path), !box && stacked(quiet_call({"wm", "transient", path}))}});
  }
  std::sort(placed.begin(), placed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  for (auto& p : placed) screen.ours.push_back(std::move(p.second));
  screen.grab = quiet_call({"grab", "current"});
  return screen;
}

// Notes each box coming back into sight: its first moments there count from then.
void note_sight(const Screen& screen) {
  for (auto& b : g_stacking.boxes) {
    const auto w = std::find_if(screen.ours.begin(), screen.ours.end(), [&](const auto& s) { return s.path == b->path; });
    const bool now = w != screen.ours.end() && w->in_sight;
    if (now && !b->in_sight && b->been_away) b->back_in_sight = Clock::now();
    if (!now && b->in_sight) b->been_away = true;
    b->in_sight = now;
  }
}

bool settled(const StackedBox& box) {
  return !box.back_in_sight || Clock::now() - *box.back_in_sight >= kBoxAnswersAfter;
}

// Whether another program's window of the normal layer, in sight, stands above `path`.
bool under_another_program(const std::string& path) {
  const std::vector<unsigned long> order = screen_stacking();
  auto at = std::find(order.begin(), order.end(), frame_window_of(path));
  if (at == order.end()) return false;
  return std::any_of(std::next(at), order.end(), [](unsigned long frame) { return holds_another_programs_window(frame); });
}

// --- Masters --------------------------------------------------------------------------------

void stand_over(StackedBox& box, const std::string& master);

// What the box stands over when nothing else holds the grab: the box below it, else the
// topmost window of the program, else its home.
std::string master_below(const StackedBox& box, const std::string& leaving = "") {
  auto self = std::find_if(g_stacking.boxes.begin(), g_stacking.boxes.end(), [&](const auto& b) { return b.get() == &box; });
  if (self != g_stacking.boxes.begin()) {
    const StackedBox& below = **std::prev(self);
    if (window_exists(below.path)) return below.path;
  }
  const std::string top = box_rules::topmost_window(read_screen(), leaving);
  if (!top.empty()) return top;
  return window_exists(box.home) ? box.home : ".";
}

// The master was shown (the main window restored, say): the box goes above it. The keyboard
// follows through the check. A master other than a box that goes away first (a file dialog
// destroyed) leaves the box over what is below; unstack_box() does that for boxes.
void master_event(ClientData cd, XEvent* ev) {
  auto* box = static_cast<StackedBox*>(cd);
  if (ev->type == DestroyNotify) {
    box->watched = nullptr;  // Tk drops the handler with the window
    box->waiting = false;
    if (!stacked(box->master)) stand_over(*box, master_below(*box, box->master));
    return;
  }
  if (ev->type != MapNotify || !box->waiting) return;
  box->waiting = false;
  if (!window_exists(box->path) || !window_exists(box->master)) return;
  quiet_call({"wm", "transient", box->path, box->master});
  quiet_call({"raise", box->path, box->master});
}

void stop_watching(StackedBox& box) {
  box.waiting = false;
  if (!box.watched) return;
  Tk_DeleteEventHandler(box.watched, StructureNotifyMask, master_event, &box);
  box.watched = nullptr;
}

// Makes the box transient for `master`. A window manager may keep a transient of a hidden
// window hidden too, and then the box could not take the grab: over a hidden master the box
// shows on its own until the master is shown again.
void stand_over(StackedBox& box, const std::string& master) {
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

// The toplevel a box opening now goes above: what holds the grab, which the user must answer
// first, when that is not a box; else the box below or the parent's toplevel.
std::string master_for(const StackedBox& box) {
  const std::string grab = quiet_call({"grab", "current"});
  const std::string top = window_exists(grab) ? quiet_call({"winfo", "toplevel", grab}) : "";
  return top.empty() || stacked(top) ? master_below(box) : top;
}

// --- Layers ---------------------------------------------------------------------------------

void check_boxes_soon(bool user_back);

// A window of the program the user keeps "always on top" stands in a higher layer than the
// boxes, and no raise lifts a box across layers: while the box holding the grab has such a
// window of its own program under it, the boxes are kept above the normal windows too. They drop
// back after, so they never stand over other programs' windows when none of ours does.
bool a_window_of_ours_kept_above(const Screen& screen) {
  return std::any_of(screen.ours.begin(), screen.ours.end(),
                     [](const box_rules::ShownWindow& w) { return !w.box && kept_above(w.path); });
}

// Asks the window manager to keep the box above the normal windows, or to stop. fluxbox keeps a
// transient window in its master's layer and ignores the request from it, reading whether it is
// transient only when it gets to the change: the box stands on its own until the window manager
// has taken the request, or a second has passed (Tk tells it of a new master only when idle).
void ask_for_layer(StackedBox& box, bool above) {
  box.lifted = above;
  if (!quiet_call({"wm", "transient", box.path}).empty()) {
    quiet_call({"wm", "transient", box.path, ""});
    quiet_call({"update", "idletasks"});
    box.alone_until = Clock::now() + std::chrono::seconds(1);
    Tcl_CreateTimerHandler(1000, [](ClientData) { check_boxes_soon(false); }, nullptr);
  }
  quiet_call({"wm", "attributes", box.path, "-topmost", above ? "1" : "0"});
}

// Whether the window manager has done as the box asked, or has had its second.
bool layer_request_done(const StackedBox& box) {
  return kept_above(box.path) == box.lifted || Clock::now() > *box.alone_until;
}

void keep_boxes_above_layers(const Screen& screen, bool holding_grab) {
  const bool above = holding_grab && a_window_of_ours_kept_above(screen);
  for (auto& b : g_stacking.boxes) {
    if (!window_exists(b->path)) continue;
    if (b->lifted != above) {
      ask_for_layer(*b, above);
    } else if (b->alone_until && layer_request_done(*b)) {
      b->alone_until.reset();
      stand_over(*b, b->master);
    }
  }
}

// --- The user's return and the keyboard -----------------------------------------------------

// A window manager may put another window of the program over the boxes: the one a user clicks
// (a second dialog open over the main window, which the boxes do not stand over), or the main
// window or a lower box while the box holding the grab is minimised or put away (i3's
// scratchpad), which hides it, and the boxes over a lower box put away with it. The program would
// ignore every click and key with no box in sight. Once Tk has handled what the window manager
// did, the boxes go back on top, and when the user comes back to the program (a click, the
// keyboard arriving at one of its windows, or the window manager offering a box the keyboard for
// the user's action) boxes out of sight are shown again and the box holding the grab takes the
// keyboard; Tk ignores the focus arriving outside the window holding the grab, and would drop
// every key.
void show_hidden_boxes() {
  for (const auto& b : g_stacking.boxes) {
    if (in_sight(b->path)) continue;
    // Put away by the window manager while Tk still takes it for shown (i3's scratchpad unmaps
    // only its frame): only mapping it anew brings it back.
    if (shown(b->path)) quiet_call({"wm", "withdraw", b->path});
    quiet_call({"wm", "deiconify", b->path});
    b->in_sight = false;
    b->been_away = true;
    g_stacking.showing = true;
  }
}

// The user is at the program: boxes opened meanwhile take the keyboard as any other window does,
// and stand over their masters once raised (stand_over_masters).
std::vector<StackedBox*> user_came_back() {
  std::vector<StackedBox*> newly_seen;
  for (auto& b : g_stacking.boxes) {
    if (b->seen) continue;
    b->seen = true;
    quiet_call({"wm", "focusmodel", b->path, "passive"});
    newly_seen.push_back(b.get());
  }
  return newly_seen;
}

// Raises the boxes, lowest first, when another window of the program stands above the top one.
// Each goes just above the window below it, never above every window of the screen: another
// program's window over the program's own stays over the boxes until the user comes back.
void raise_boxes(const Screen& screen) {
  std::string below = box_rules::topmost_window(screen);
  // A window manager may take `raise` over a window for a raise over every window (openbox
  // does): while another program's window stands over the program's, the boxes wait for the user.
  if (!below.empty() && under_another_program(below)) return;
  for (const auto& b : g_stacking.boxes) {
    if (!below.empty()) quiet_call({"raise", b->path, below});
    below = b->path;
  }
}

// Once raised, a box the user has just come back to stands over its master, and with `topmost`
// a box standing over a window other than a box goes over that window. Not before: icewm no
// longer raises a window above the one it was just made transient for.
void stand_over_masters(const std::vector<StackedBox*>& newly_seen, const std::string& topmost = "") {
  for (auto& b : g_stacking.boxes) {
    if (!topmost.empty() && !stacked(b->master) && b->master != topmost) stand_over(*b, topmost);
    else if (std::find(newly_seen.begin(), newly_seen.end(), b.get()) != newly_seen.end()) stand_over(*b, b->master);
  }
}

// The box holding the grab goes back above every window of the program, the boxes below it under
// it in order. The boxes are raised before standing over their masters, as icewm needs, and again
// after, as fluxbox does: it raises a box the user has just come back to only once it stands over
// its master.
void put_boxes_on_top(const Screen& screen, const std::vector<StackedBox*>& newly_seen) {
  if (box_rules::stands_on_top(screen, screen.boxes.back())) {
    stand_over_masters(newly_seen);
    return;
  }
  raise_boxes(screen);
  stand_over_masters(newly_seen, box_rules::topmost_window(screen));
  if (!newly_seen.empty()) raise_boxes(screen);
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
    g_stacking.showing = true;
    return;
  }
  quiet_call({"focus", "-force", target});
}

// The one check: run when idle after an event it watches, it decides from the screen as the X
// server shows it which box stands on top and who has the keyboard.
void check_boxes(ClientData) {
  g_stacking.check_queued = false;
  const bool back = std::exchange(g_stacking.user_back, false);
  // Boxes shown again take the keyboard once in sight, and only from that return of the user.
  const bool showing = std::exchange(g_stacking.showing, false);
  const StackedBox* top = top_box();
  if (!top || !window_exists(top->path)) return;
  const Screen screen = read_screen();
  note_sight(screen);
  // A file dialog opened over the box holds the grab, stands over it and keeps the keyboard.
  const bool holding_grab = screen.grab == top->path;
  keep_boxes_above_layers(screen, holding_grab);
  if (!holding_grab) return;
  std::vector<StackedBox*> newly_seen;
  if (back) {
    newly_seen = user_came_back();
    show_hidden_boxes();
  }
  if (!in_sight(top->path)) {
    stand_over_masters(newly_seen);
    g_stacking.showing = g_stacking.showing || showing;
    return;
  }
  put_boxes_on_top(screen, newly_seen);
  // The user may have gone to another program while the boxes were being shown again.
  if (back || (showing && program_has_keyboard())) give_top_box_the_keyboard(top->path);
}

void check_boxes_soon(bool user_back) {
  g_stacking.user_back = g_stacking.user_back || user_back;
  if (g_stacking.check_queued) return;
  g_stacking.check_queued = true;
  Tcl_DoWhenIdle(check_boxes, nullptr);
}

// --- Events ---------------------------------------------------------------------------------

Window root_window() { return RootWindowOfScreen(Tk_Screen(Tk_MainWindow(interp()))); }

Atom atom(const char* name) { return Tk_InternAtom(Tk_MainWindow(interp()), name); }

StackedBox* box_holding(const std::string& widget) {
  for (auto& b : g_stacking.boxes) {
    if (!widget.empty() && inside(widget, b->path)) return b.get();
  }
  return nullptr;
}

StackedBox* box_managed_as(Window w) {
  for (auto& b : g_stacking.boxes) {
    if (managed_window_of(b->path) == w) return b.get();
  }
  return nullptr;
}

// A key or a click meant for a box answers it only while that box is the one the rules say
// answers, seen on the screen as it is now; any other is dropped before Tk hands it on.
bool dropped(const std::string& widget) {
  const StackedBox* box = box_holding(widget);
  if (!box) return false;
  const StackedBox* top = top_box();
  const Screen screen = read_screen();
  note_sight(screen);
  return box_rules::answering_box(screen, {top->seen, settled(*top)}) != box->path;
}

// Where Tk sends a key: the program's focus, else the window it came to.
std::string key_target(const XEvent* ev) {
  const std::string focus = quiet_call({"focus"});
  return focus.empty() ? widget_of(ev->xkey.window) : focus;
}

// The box's mapping, timed by the X server: a change of a property of the box's own gives the
// time.
void note_mapping(const XEvent* ev) {
  if (StackedBox* box = box_managed_as(ev->xmap.window)) {
    box->mapped_at = 0;
    mark_the_time(box->path, atom("_VESTALOOM_MAPPED"));
  }
}

void note_property(const XEvent* ev) {
  const Atom what = ev->xproperty.atom;
  if (what == atom("_VESTALOOM_MAPPED")) {
    if (StackedBox* box = box_managed_as(ev->xproperty.window)) box->mapped_at = ev->xproperty.time;
  } else if (what == atom("_NET_WM_STATE") || what == atom("WM_STATE")) {
    // A window of the program put into another layer or taken out of it, minimised or shown.
    check_boxes_soon(false);
  }
}

// A window manager offers a box in ICCCM's globally active model the keyboard with WM_TAKE_FOCUS
// for a user's action (a click on its title bar, Alt+Tab, a task bar, i3's focus commands), timed
// by that action or by the last time the window manager knows, which after the box's mapping is
// that of the mapping itself at the least: such an offer is the user coming back to the box. The
// window manager's own offer as it maps the box (fluxbox offers every new window the keyboard)
// is timed before.
void note_client_message(const XEvent* ev) {
  const XClientMessageEvent& m = ev->xclient;
  if (m.message_type != atom("WM_PROTOCOLS") || static_cast<Atom>(m.data.l[0]) != atom("WM_TAKE_FOCUS")) return;
  const StackedBox* box = box_managed_as(m.window);
  if (box && box->mapped_at != 0 && box_rules::not_before(static_cast<unsigned long>(m.data.l[1]), box->mapped_at))
    check_boxes_soon(true);
}

int watch_events(ClientData, XEvent* ev) {
  if (g_stacking.boxes.empty()) return 0;
  switch (ev->type) {
    case KeyPress:
      return dropped(key_target(ev)) ? 1 : 0;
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
      if (!program_has_keyboard()) g_stacking.user_back = g_stacking.showing = false;
      break;
    case ButtonPress:
      check_boxes_soon(true);
      g_stacking.press_dropped = dropped(widget_of(ev->xbutton.window));
      return g_stacking.press_dropped ? 1 : 0;
    case ButtonRelease: {
      // The button under a dropped press may take itself for pressed once the window manager
      // hands the pointer back (Tk's Enter with the button down): its release presses nothing.
      if (!std::exchange(g_stacking.press_dropped, false)) return 0;
      const std::string widget = widget_of(ev->xbutton.window);
      if (!widget.empty()) quiet_call({widget, "state", "!pressed"});
      return 1;
    }
    case MapNotify:
      note_mapping(ev);
      check_boxes_soon(false);
      break;
    case UnmapNotify:
      // A window of the program put away; the root's children are the frames.
      check_boxes_soon(false);
      break;
    case ConfigureNotify:
      // A window of the screen restacked: the root's children are the window manager's frames.
      if (ev->xconfigure.event == root_window()) check_boxes_soon(false);
      break;
    case PropertyNotify:
      note_property(ev);
      break;
    case ClientMessage:
      note_client_message(ev);
      break;
    default:
      break;
  }
  return 0;
}

// Watches the program's events, and the stacking of the windows on the screen.
void watch_events_once() {
  if (g_stacking.watching) return;
  Tk_CreateGenericHandler(watch_events, nullptr);
  Display* d = Tk_Display(Tk_MainWindow(interp()));
  XWindowAttributes a{};
  if (XGetWindowAttributes(d, root_window(), &a))
    XSelectInput(d, root_window(), a.your_event_mask | SubstructureNotifyMask);
  g_stacking.watching = true;
}

// A box that opens while another program has the keyboard: the window manager is told that no
// user action is behind it and that it takes the keyboard itself (ICCCM's globally active model,
// for a window manager that focuses every new window), which it does only once the user is back.
void keep_off_the_keyboard(StackedBox& box) {
  call({"update", "idletasks"});  // Tk makes the window the manager sees
  mark_opened_unasked(box.path);
  call({"wm", "focusmodel", box.path, "active"});
  const std::string path = box.path;
  call({"wm", "protocol", path, "WM_TAKE_FOCUS", command(path, [path] {
          const StackedBox* self = stacked(path);
          if (self && self->seen && quiet_call({"grab", "current"}) == path && in_sight(path))
            give_top_box_the_keyboard(path);
        })});
}

}  // namespace

bool stack_box(const std::string& path, const std::string& home) {
  auto box = std::make_unique<StackedBox>();
  box->path = path;
  box->home = home;
  box->seen = program_has_keyboard();
  stand_over(*box, master_for(*box));
  if (!box->seen) keep_off_the_keyboard(*box);
  g_stacking.boxes.push_back(std::move(box));
  watch_events_once();
  return g_stacking.boxes.back()->seen;
}

void unstack_box(const std::string& path) {
  auto at = std::find_if(g_stacking.boxes.begin(), g_stacking.boxes.end(), [&](const auto& b) { return b->path == path; });
  if (at == g_stacking.boxes.end()) return;
  std::unique_ptr<StackedBox> box = std::move(*at);
  g_stacking.boxes.erase(at);
  stop_watching(*box);
  for (auto& other : g_stacking.boxes) {
    if (other->master == box->path) stand_over(*other, box->master);
  }
  check_boxes_soon(false);
}

}  // namespace vestaloom::tk
