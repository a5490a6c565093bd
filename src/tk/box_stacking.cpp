// The open boxes' rules for showing, sight, stacking, layers and the keyboard, their state in one
// place, and the one check that applies them once Tk has handled an event of the screen.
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
#include "tk/post.h"
#include "tk/wm_state.h"

namespace vestaloom::tk {

namespace box_rules {

bool shows_at_once(bool asked, bool program_has_keyboard, bool boxes_waiting) {
  return asked || (program_has_keyboard && !boxes_waiting);
}

bool windows_inert(bool boxes_waiting, bool boxes_shown, const std::string& grab) {
  return boxes_waiting || (boxes_shown && grab.empty());
}

bool has_keyboard(Focus focus, bool focus_in_ours, bool pointer_over_ours) {
  switch (focus) {
    case Focus::OnWindow:
      return focus_in_ours;
    case Focus::FollowsPointer:
      return pointer_over_ours;
    case Focus::Nowhere:
      break;
  }
  return false;
}

bool stands_on_top(const Screen& screen, const std::string& path) {
  for (auto w = screen.ours.rbegin(); w != screen.ours.rend(); ++w) {
    if (w->in_sight) return w->path == path;
  }
  return false;
}

std::string answering_box(const Screen& screen, bool settled) {
  if (screen.boxes.empty() || screen.grab != screen.boxes.back() || !settled) return "";
  return stands_on_top(screen, screen.grab) ? screen.grab : "";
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
  // Set while the box waits for the user to come back, unmapped: places and maps it.
  std::function<void()> show;
  // Whether the user's own action opened it: it answers from its first moment in sight, and
  // takes the keyboard even where the program had none (the start-up failure's box).
  bool asked = false;
  bool claims_keyboard = false;
  // A costly question: whether it had the keyboard at the last look, and from when keys answer it.
  bool costly = false;
  bool had_keyboard = false;
  Clock::time_point keys_from{};
  // The window the box is transient for: the box below, else the window the user is at; but a
  // window other than a box that holds the grab when the box shows (a file dialog) comes first.
  // A window manager keeps a transient above its master.
  std::string master;
  // The master's window, watched for being shown and for going away; whether the box waits for it
  // to be shown before standing over it.
  Tk_Window watched = nullptr;
  bool waiting_for_master = false;
  // Whether the box asked the window manager to keep it above the normal windows, and till when
  // it stands on its own while asking.
  bool lifted = false;
  std::optional<Clock::time_point> alone_until;
  // Whether it was in sight at the last look, whether it has been out of sight since it first
  // was, and when it came into sight for its first moments there.
  bool in_sight = false;
  bool been_away = false;
  std::optional<Clock::time_point> back_in_sight;
};

bool waits(const StackedBox& box) { return static_cast<bool>(box.show); }

// All the rules' state. The boxes are oldest first; the newest shown holds the grab unless a
// window opened over it (a file dialog) does.
struct Stacking {
  std::vector<std::unique_ptr<StackedBox>> boxes;
  bool check_queued = false;
  bool checking = false;         // a check under way; one asked for meanwhile runs after it
  bool check_again = false;
  bool user_back = false;        // since the last check
  std::string came_back_to;      // the toplevel the user's return went to
  bool showing = false;          // boxes shown wait to be mapped before taking the keyboard
  bool press_dropped = false;    // the release of a dropped press is dropped too
  bool watching = false;
  bool asking_attention = false;
};

Stacking g_stacking;

bool inside(const std::string& widget, const std::string& box) {
  return widget == box || widget.rfind(box + ".", 0) == 0;
}

bool window_exists(const std::string& path) { return !path.empty() && quiet_call({"winfo", "exists", path}) == "1"; }

bool shown(const std::string& path) { return window_exists(path) && quiet_call({"winfo", "viewable", path}) == "1"; }

// A window the window manager does not manage (a posted list, a menu, a tooltip): no box can be
// put over it, and none needs to be.
bool unmanaged(const std::string& path) { return quiet_call({"wm", "overrideredirect", path}) == "1"; }

StackedBox* stacked(const std::string& path) {
  for (auto& b : g_stacking.boxes)
    if (b->path == path) return b.get();
  return nullptr;
}

bool any_waiting() {
  return std::any_of(g_stacking.boxes.begin(), g_stacking.boxes.end(), [](const auto& b) { return waits(*b); });
}

// The newest box shown: the one that holds the grab.
StackedBox* top_box() {
  for (auto b = g_stacking.boxes.rbegin(); b != g_stacking.boxes.rend(); ++b)
    if (!waits(**b)) return b->get();
  return nullptr;
}

bool program_has_keyboard() {
  const KeyboardFocus k = keyboard_focus();
  return box_rules::has_keyboard(k.focus, k.in_ours, k.pointer_over_ours);
}

// The screen as the X server shows it now: the program's managed toplevels that Tk has mapped,
// and the boxes shown, in the order of their frames among the root's children.
Screen read_screen() {
  Screen screen;
  std::vector<std::string> paths;
  try {
    paths = call_list({"wm", "stackorder", "."});
  } catch (const TclError&) {
  }
  for (const auto& b : g_stacking.boxes) {
    if (waits(*b)) continue;
    screen.boxes.push_back(b->path);
    if (std::find(paths.begin(), paths.end(), b->path) == paths.end() && window_exists(b->path)) paths.push_back(b->path);
  }
  const std::vector<unsigned long> order = screen_stacking();
  std::vector<std::pair<std::ptrdiff_t, box_rules::ShownWindow>> placed;
  for (const auto& path : paths) {
    if (unmanaged(path)) continue;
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

// Notes each box coming into sight for its first moments there: a box the user asked for from
// then only after being away, any other from its first sight on.
void note_sight(const Screen& screen) {
  for (auto& b : g_stacking.boxes) {
    const auto w = std::find_if(screen.ours.begin(), screen.ours.end(), [&](const auto& s) { return s.path == b->path; });
    const bool now = w != screen.ours.end() && w->in_sight;
    if (now && !b->in_sight && (b->been_away || !b->asked)) b->back_in_sight = Clock::now();
    if (!now && b->in_sight) b->been_away = true;
    b->in_sight = now;
  }
}

bool settled(const StackedBox& box) {
  if (!box.asked && !box.back_in_sight) return false;  // never in sight yet
  return !box.back_in_sight || Clock::now() - *box.back_in_sight >= kBoxAnswersAfter;
}

// The main window asks for attention while a box waits for the user, and stops once none does.
void ask_attention_while_waiting() {
  const bool want = any_waiting();
  if (want == g_stacking.asking_attention || !window_exists(".")) return;
  g_stacking.asking_attention = want;
  ask_for_attention(".", want);
}

// --- Masters --------------------------------------------------------------------------------

void stand_over(StackedBox& box, const std::string& master);

// The window the user is at: the one the return went to, else the topmost of the program.
std::string window_the_user_is_at(const std::string& leaving = "") {
  const std::string& back_to = g_stacking.came_back_to;
  if (back_to != leaving && shown(back_to) && !stacked(back_to) && !unmanaged(back_to)) return back_to;
  return box_rules::topmost_window(read_screen(), leaving);
}

// What the box stands over when nothing else holds the grab: the box shown below it, else the
// window the user is at, else its home.
std::string master_below(const StackedBox& box, const std::string& leaving = "") {
  auto self = std::find_if(g_stacking.boxes.begin(), g_stacking.boxes.end(), [&](const auto& b) { return b.get() == &box; });
  for (auto below = self; below != g_stacking.boxes.begin();) {
    --below;
    if (!waits(**below) && window_exists((*below)->path)) return (*below)->path;
  }
  const std::string at = window_the_user_is_at(leaving);
  if (!at.empty()) return at;
  return window_exists(box.home) ? box.home : ".";
}

// Maps a box in sight anew, now transient for its master: a window manager maps a transient
// above its master, where a change of the hint on a window it shows already may restack nothing.
void map_again(StackedBox& box) {
  if (!shown(box.path)) return;
  quiet_call({"wm", "withdraw", box.path});
  quiet_call({"wm", "deiconify", box.path});
  box.in_sight = false;
  box.been_away = true;
}

// The master was shown (the main window restored, say): the box goes above it, mapped anew as its
// transient. The keyboard follows through the check. A master other than a box that goes away
// first (a file dialog destroyed) leaves the box over what is below; unstack_box() does that for
// boxes.
void master_event(ClientData cd, XEvent* ev) {
  auto* box = static_cast<StackedBox*>(cd);
  if (ev->type == DestroyNotify) {
    box->watched = nullptr;  // Tk drops the handler with the window
    box->waiting_for_master = false;
    if (!stacked(box->master)) stand_over(*box, master_below(*box, box->master));
    return;
  }
  if (ev->type != MapNotify || !box->waiting_for_master) return;
  box->waiting_for_master = false;
  if (!window_exists(box->path) || !window_exists(box->master)) return;
  quiet_call({"wm", "transient", box->path, box->master});
  map_again(*box);
}

void stop_watching(StackedBox& box) {
  box.waiting_for_master = false;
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
  if (shown(master)) {
    quiet_call({"wm", "transient", box.path, master});
    return;
  }
  quiet_call({"wm", "transient", box.path, ""});
  box.waiting_for_master = box.watched != nullptr;
}

// The toplevel a box showing now goes above: what holds the grab, which the user must answer
// first, when that is not a box; else the box below or the window the user is at.
std::string master_for(const StackedBox& box) {
  const std::string grab = quiet_call({"grab", "current"});
  const std::string top = window_exists(grab) ? quiet_call({"winfo", "toplevel", grab}) : "";
  return top.empty() || stacked(top) || unmanaged(top) ? master_below(box) : top;
}

// A posted list or menu holds the grab and stands over every window: it closes before a box takes
// the grab, as it would for a click elsewhere, and one posted over a box that holds it (by Tk's
// idle work) closes too. A menu of a window over a box (a file dialog's folder menu) is the
// user's answer to that window and stays. True when one was closed.
bool close_popup() {
  const std::string grab = quiet_call({"grab", "current"});
  if (!window_exists(grab)) return false;
  const std::string kind = quiet_call({"winfo", "class", grab});
  // The window the list or menu belongs to: a combobox or a menubutton; a menu's parent.
  std::string owner = grab;
  if (kind == "ComboboxPopdown" || kind == "Menu") owner = quiet_call({"winfo", "parent", grab});
  else if (kind != "Menubutton") return false;
  const std::string top = window_exists(owner) ? quiet_call({"winfo", "toplevel", owner}) : "";
  if (stacked(top) || stacked(quiet_call({"wm", "transient", top}))) return false;
  if (kind == "ComboboxPopdown") {
    quiet_call({"ttk::combobox::Unpost", owner});
  } else {
    // Tk's own unposting puts back the grab and the focus the menu found.
    quiet_call({"::tk::MenuUnpost", kind == "Menu" ? grab : ""});
    if (kind == "Menu") quiet_call({grab, "unpost"});
  }
  if (quiet_call({"grab", "current"}) == grab) quiet_call({"grab", "release", grab});
  return true;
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
    if (waits(*b) || !window_exists(b->path)) continue;
    if (b->lifted != above) {
      ask_for_layer(*b, above);
    } else if (b->alone_until && layer_request_done(*b)) {
      b->alone_until.reset();
      stand_over(*b, b->master);
    }
  }
}

// --- The user's return and the keyboard -----------------------------------------------------

// The user is back: the boxes that waited are shown, oldest first, each made transient for what
// it stands over before it maps, so that every window manager maps it above that window.
// A box the user asked for may be shown already over what the user is at: an older box shown
// after it goes under it, where it stood, and leaves it the grab.
void show_waiting_boxes() {
  close_popup();
  for (std::size_t i = 0; i < g_stacking.boxes.size(); ++i) {
    StackedBox& box = *g_stacking.boxes[i];
    if (!waits(box)) continue;
    const std::function<void()> show = std::exchange(box.show, nullptr);
    const auto later = g_stacking.boxes.begin() + static_cast<std::ptrdiff_t>(i) + 1;
    const auto shown_later = std::find_if(later, g_stacking.boxes.end(), [](const auto& b) { return !waits(*b); });
    StackedBox* newer = shown_later == g_stacking.boxes.end() ? nullptr : shown_later->get();
    stand_over(box, newer ? newer->master : master_for(box));
    show();
    if (newer) stand_over(*newer, box.path);
    g_stacking.showing = true;
  }
  ask_attention_while_waiting();
}

// A window manager may put another window of the program over the boxes: the one a user clicks
// (a second dialog open over the main window, which the boxes do not stand over), or the main
// window or a lower box while the box holding the grab is minimised or put away (i3's
// scratchpad, another desktop), which hides it. The program would ignore every click and key with
// no box in sight. When the user comes back to the program boxes out of sight are shown again.
void show_hidden_boxes() {
  for (const auto& b : g_stacking.boxes) {
    if (waits(*b) || in_sight(b->path)) continue;
    // Put away by the window manager while Tk still takes it for shown (i3's scratchpad unmaps
    // only its frame): only mapping it anew brings it back.
    if (shown(b->path)) quiet_call({"wm", "withdraw", b->path});
    quiet_call({"wm", "deiconify", b->path});
    b->in_sight = false;
    b->been_away = true;
    g_stacking.showing = true;
  }
}

// The boxes shown go back above every window of the program once another of its windows came
// over the top one: each just above the window below it, never above every window of the screen,
// and the lowest made transient for the window now on top, which keeps it above that window.
void put_boxes_on_top(const Screen& screen) {
  if (box_rules::stands_on_top(screen, screen.boxes.back())) return;
  const std::string topmost = box_rules::topmost_window(screen);
  std::string below = topmost;
  for (const auto& b : g_stacking.boxes) {
    if (waits(*b)) continue;
    if (!below.empty()) quiet_call({"raise", b->path, below});
    below = b->path;
  }
  for (auto& b : g_stacking.boxes) {
    if (!waits(*b) && !topmost.empty() && !stacked(b->master) && b->master != topmost) stand_over(*b, topmost);
  }
}

// The same while the user is in another program, without raising anything: a window manager
// may take a raise for one over every window, the other program's too. The program's windows
// over the boxes (a dialog it mapped meanwhile) go just under the lowest box instead; a window
// manager that takes that for a lowering under every window leaves them under the boxes too.
void put_windows_under_boxes(const Screen& screen) {
  if (box_rules::stands_on_top(screen, screen.boxes.back())) return;
  const auto lowest = std::find_if(screen.ours.begin(), screen.ours.end(), [](const auto& w) { return w.box && w.in_sight; });
  if (lowest == screen.ours.end()) return;
  for (auto w = std::next(lowest); w != screen.ours.end(); ++w) {
    if (w->in_sight && !w->box && !w->over_a_box) quiet_call({"lower", w->path, lowest->path});
  }
}

// A costly question is answered by keys only once it has had the keyboard for a moment with
// nothing typed, as browsers re-arm their install prompts each time their window gets the focus:
// keys typed for another program that the keyboard left for it answer nothing.
void note_keyboard(StackedBox& box) {
  const bool has = inside(quiet_call({"focus"}), box.path) && program_has_keyboard();
  if (has && !box.had_keyboard) box.keys_from = Clock::now() + kBoxAnswersAfter;
  box.had_keyboard = has;
}

void note_keyboard_of_costly_boxes() {
  for (auto& b : g_stacking.boxes)
    if (b->costly && !waits(*b)) note_keyboard(*b);
}

// Whether a key for costly box `box` comes too soon; a key too soon restarts the moment.
bool key_too_soon(StackedBox& box) {
  note_keyboard(box);
  if (Clock::now() >= box.keys_from) return false;
  box.keys_from = Clock::now() + kBoxAnswersAfter;
  return true;
}

// Tk puts off a focus asked for a window it does not yet take for mapped (a box just shown, in
// sight before Tk has its map) until the window is mapped, when the user may have gone on to
// another program: the check run at the box's mapping gives it the keyboard instead. True once it
// has it.
bool give_top_box_the_keyboard(const std::string& top) {
  if (inside(quiet_call({"focus"}), top) && program_has_keyboard()) return true;
  const std::string last = quiet_call({"focus", "-lastfor", top});
  const std::string target = window_exists(last) ? last : top;
  if (quiet_call({"winfo", "viewable", target}) != "1") {
    g_stacking.showing = true;
    return false;
  }
  quiet_call({"focus", "-force", target});
  return true;
}

// The one check: run when idle after an event it watches, it decides from the screen as the X
// server shows it which boxes show, which stands on top and who has the keyboard.
void check_boxes_now() {
  const bool back = std::exchange(g_stacking.user_back, false);
  // Boxes shown take the keyboard once in sight, and only while the program has it.
  const bool showing = std::exchange(g_stacking.showing, false);
  if (g_stacking.boxes.empty()) return;
  const bool at_program = program_has_keyboard();
  if (at_program && any_waiting()) show_waiting_boxes();
  StackedBox* top = top_box();
  if (!top || !window_exists(top->path)) return;
  note_keyboard_of_costly_boxes();
  // A list or menu posted over the box once it was shown gives the grab back to it.
  if (close_popup() && quiet_call({"grab", "current"}).empty() && shown(top->path))
    quiet_call({"grab", "set", top->path});
  const Screen screen = read_screen();
  note_sight(screen);
  // A file dialog opened over the box holds the grab, stands over it and keeps the keyboard.
  const bool holding_grab = screen.grab == top->path;
  keep_boxes_above_layers(screen, holding_grab);
  if (!holding_grab) return;
  if (back && at_program) show_hidden_boxes();
  if (!in_sight(top->path)) {
    g_stacking.showing = g_stacking.showing || showing;
    return;
  }
  // The user's own box where the program had no keyboard (the start-up failure's) takes it.
  if (top->claims_keyboard) {
    top->claims_keyboard = !give_top_box_the_keyboard(top->path);
    return;
  }
  if (!at_program) {
    put_windows_under_boxes(screen);
    return;
  }
  put_boxes_on_top(screen);
  if (back || showing) give_top_box_the_keyboard(top->path);
}

void check_boxes(ClientData) {
  g_stacking.check_queued = false;
  // Showing a box runs Tk's idle work, this check among it: it comes again after this one.
  if (g_stacking.checking) {
    g_stacking.check_again = true;
    return;
  }
  g_stacking.checking = true;
  check_boxes_now();
  g_stacking.checking = false;
  if (std::exchange(g_stacking.check_again, false)) check_boxes_soon(false);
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

// While a box waits, or boxes are shown before one holds the grab, the program's windows take no
// click and no key: the one that brings the user back shows the boxes and does nothing else.
bool windows_inert() {
  return box_rules::windows_inert(any_waiting(), top_box() != nullptr, quiet_call({"grab", "current"}));
}

// A key or a click meant for a box answers it only while that box is the one the rules say
// answers, seen on the screen as it is now; any other is dropped before Tk hands it on, and so is
// one for another window of the program while its windows are inert.
bool dropped(const std::string& widget, bool key) {
  StackedBox* box = box_holding(widget);
  if (!box) return windows_inert();
  const StackedBox* top = top_box();
  if (!top) return true;
  const Screen screen = read_screen();
  note_sight(screen);
  if (box_rules::answering_box(screen, settled(*top)) != box->path) return true;
  return key && box->costly && key_too_soon(*box);
}

// Where Tk sends a key: the program's focus, else the window it came to.
std::string key_target(const XEvent* ev) {
  const std::string focus = quiet_call({"focus"});
  return focus.empty() ? widget_of(ev->xkey.window) : focus;
}

// The user came to the program through window `window` (a click, or the keyboard arriving).
void user_came_to(unsigned long window) {
  const std::string widget = widget_of(window);
  if (!widget.empty()) g_stacking.came_back_to = quiet_call({"winfo", "toplevel", widget});
  check_boxes_soon(true);
}

void note_property(const XEvent* ev) {
  const Atom what = ev->xproperty.atom;
  // A window of the program put into another layer or taken out of it, minimised or shown.
  if (what == atom("_NET_WM_STATE") || what == atom("WM_STATE")) check_boxes_soon(false);
}

int watch_events(ClientData, XEvent* ev) {
  if (g_stacking.boxes.empty()) return 0;
  switch (ev->type) {
    case KeyPress:
      return dropped(key_target(ev), true) ? 1 : 0;
    case KeyRelease: {
      const std::string target = key_target(ev);
      return !box_holding(target) && windows_inert() ? 1 : 0;
    }
    case FocusIn: {
      const int detail = ev->xfocus.detail;
      if (detail == NotifyVirtual || detail == NotifyNonlinearVirtual || detail == NotifyPointerRoot ||
          detail == NotifyInferior)
        return 0;
      user_came_to(ev->xfocus.window);
      break;
    }
    case FocusOut:
      // The user went on to another program: a return before that no longer moves the keyboard.
      if (!program_has_keyboard()) g_stacking.user_back = g_stacking.showing = false;
      // X has moved the keyboard already: a costly question that lost it waits its moment again
      // when it comes back.
      note_keyboard_of_costly_boxes();
      break;
    case ButtonPress:
      user_came_to(ev->xbutton.window);
      g_stacking.press_dropped = dropped(widget_of(ev->xbutton.window), false);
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
    case UnmapNotify:
      // A window of the program shown or put away; the root's children are the frames.
      check_boxes_soon(false);
      break;
    case ConfigureNotify:
      // A window of the screen restacked: the root's children are the window manager's frames.
      if (ev->xconfigure.event == root_window()) check_boxes_soon(false);
      break;
    case PropertyNotify:
      note_property(ev);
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

}  // namespace

bool stack_box(const std::string& path, const std::string& home, std::function<void()> show, bool costly) {
  auto box = std::make_unique<StackedBox>();
  box->path = path;
  box->home = home;
  box->costly = costly;
  box->asked = !running_handed_work();
  const bool at_program = program_has_keyboard();
  const bool now = box_rules::shows_at_once(box->asked, at_program, any_waiting());
  if (now) {
    close_popup();
    stand_over(*box, master_for(*box));
    box->claims_keyboard = box->asked && !at_program;
  } else {
    box->show = std::move(show);
  }
  g_stacking.boxes.push_back(std::move(box));
  watch_events_once();
  ask_attention_while_waiting();
  // Queued behind boxes that wait while the user is back already: the check shows them in turn.
  if (!now && at_program) check_boxes_soon(false);
  return now;
}

std::string unstack_box(const std::string& path) {
  auto at = std::find_if(g_stacking.boxes.begin(), g_stacking.boxes.end(), [&](const auto& b) { return b->path == path; });
  if (at == g_stacking.boxes.end()) return "";
  std::unique_ptr<StackedBox> box = std::move(*at);
  g_stacking.boxes.erase(at);
  stop_watching(*box);
  for (auto& other : g_stacking.boxes) {
    if (other->master == box->path) stand_over(*other, box->master);
  }
  ask_attention_while_waiting();
  check_boxes_soon(false);
  return box->master;
}

}  // namespace vestaloom::tk
