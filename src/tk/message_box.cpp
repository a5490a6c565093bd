#include "tk/message_box.h"

#include <tcl.h>
#include <tk.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <utility>

#include <X11/Xlib.h>

#include "tk/box_stacking.h"
#include "tk/interp.h"
#include "tk/post.h"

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
  bool answered = false;
  std::string answer;
  bool waiting = false;  // unmapped until the user comes back
};

std::vector<OpenBox*> g_open;

bool inside(const std::string& widget, const std::string& box) {
  return widget == box || widget.rfind(box + ".", 0) == 0;
}

bool window_exists(const std::string& path) { return !path.empty() && quiet_call({"winfo", "exists", path}) == "1"; }

// The grab goes back to what had it; the keyboard stays in the program: the box below, else the
// widget that had it, else the window the box stood over (`stood_over`), else the main window.
void hand_back(const OpenBox& box, bool had_grab, bool had_focus, const std::string& stood_over) {
  if (had_grab) {
    quiet_call({"grab", "release", box.path});
    if (window_exists(box.prev_grab)) {
      if (box.prev_grab_status == "global") quiet_call({"grab", "set", "-global", box.prev_grab});
      else quiet_call({"grab", "set", box.prev_grab});
    }
  }
  if (!had_focus) return;
  auto shown_below = std::find_if(g_open.rbegin(), g_open.rend(), [](const OpenBox* b) { return !b->waiting; });
  std::string below = shown_below == g_open.rend() ? "" : quiet_call({"focus", "-lastfor", (*shown_below)->path});
  if (window_exists(below)) {
    quiet_call({"focus", below});
  } else if (window_exists(box.prev_focus) && !inside(box.prev_focus, box.path)) {
    quiet_call({"focus", box.prev_focus});
  } else {
    const std::string over = window_exists(stood_over) ? stood_over : ".";
    if (window_exists(over)) quiet_call({"focus", quiet_call({"focus", "-lastfor", over})});
  }
}

bool is_open_box(const std::string& path) {
  return std::any_of(g_open.begin(), g_open.end(), [&](const OpenBox* b) { return b->path == path; });
}

// Records the answer and closes the box. A box opened on top of this one that was to hand the
// grab back here hands it on to what this one would have; the focus goes to the box below, if
// any, else to what had it before.
void answer(OpenBox* box, const std::string& name) {
  if (box->answered) return;
  box->answered = true;
  box->answer = name;
  g_open.erase(std::remove(g_open.begin(), g_open.end(), box), g_open.end());
  const std::string stood_over = unstack_box(box->path);
  for (OpenBox* other : g_open) {
    if (other->prev_grab == box->path) {
      other->prev_grab = box->prev_grab;
      other->prev_grab_status = box->prev_grab_status;
    }
    if (inside(other->prev_focus, box->path)) other->prev_focus = box->prev_focus;
  }
  if (!window_exists(box->path)) return;  // destroyed with its parent: nothing to hand back
  bool had_grab = quiet_call({"grab", "current"}) == box->path;
  // "" while another program has the keyboard: the focus is then only noted for when it returns.
  std::string focus = quiet_call({"focus"});
  bool had_focus = focus.empty() || inside(focus, box->path);
  hand_back(*box, had_grab, had_focus, stood_over);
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
      XGetWindowAttributes(d, frame, &a) && XTranslateCoordinates(d, frame, DefaultRootWindow(d), 0, 0, &x, &y, &child);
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

// The newest box in sight that opened before box `path`, if any.
const OpenBox* shown_box_below(const std::string& path) {
  const OpenBox* below = nullptr;
  for (const OpenBox* b : g_open) {
    if (b->path == path) break;
    if (window_exists(b->path) && quiet_call({"winfo", "viewable", b->path}) == "1") below = b;
  }
  return below;
}

// Centres the box over its parent, or shows it a little below and right of the box it opens
// on, so both are seen; a cascade that would leave the screen starts again from the main
// window's top left. Kept on the screen, above the program's other windows.
void place(const std::string& w, const std::string& parent) {
  call({"update", "idletasks"});
  auto num = [&](const std::string& what, const std::string& win) { return std::stoi(call({"winfo", what, win})); };
  int bw = num("reqwidth", w), bh = num("reqheight", w);
  int sw = num("screenwidth", w), sh = num("screenheight", w);
  int x = (sw - bw) / 2, y = (sh - bh) / 2;
  const std::string top = call({"winfo", "toplevel", parent});
  if (const OpenBox* on = shown_box_below(w)) {
    // Frame to frame, so a title bar does not add to the step down.
    constexpr int kStackOffset = 32;
    const Spot below = spot_of(on->path);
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
  call({"raise", w});
  // The toplevel is mapped from an idle handler; the focus and the grab want it mapped.
  call({"update", "idletasks"});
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

// A box shown under a newer one that holds the grab already (one the user asked for meanwhile)
// leaves it the grab and the keyboard: the newer hands them to this one when answered, and this
// one on to what the newer one would have. False where no newer box holds them yet: one being
// opened takes them from this one as from any box below it.
bool go_under_newer(OpenBox& box) {
  auto self = std::find(g_open.begin(), g_open.end(), &box);
  const auto shown = [](const OpenBox* b) { return !b->waiting; };
  auto newer = self == g_open.end() ? self : std::find_if(std::next(self), g_open.end(), shown);
  if (newer == g_open.end()) return false;
  OpenBox& above = **newer;
  box.prev_grab = std::exchange(above.prev_grab, box.path);
  box.prev_grab_status = std::exchange(above.prev_grab_status, "local");
  box.prev_focus = std::exchange(above.prev_focus, box.path + "." + box.type.buttons.front().name);
  return true;
}

// Shows a box that waited for the user to come back to the program.
void show_waiting(OpenBox& box, const std::string& parent) {
  try {
    box.waiting = false;
    place(box.path, parent);
    if (!go_under_newer(box)) take_grab_and_focus(box);
  } catch (const TclError&) {
    // Its parent went meanwhile: the box is answered as closed.
    answer(&box, box.type.cancel);
  }
}

}  // namespace

std::string message_box(const MessageBoxOptions& options) {
  OpenBox box;
  box.type = box_type(options.type);
  box.path = child_path(options.parent, "vestaloom_box");
  box.shown = {box.path, options.title, options.message, {}};
  bool now = false;
  try {
    build(box, options);
    // Shown now when the user opened it from the program, or is at the program; background work's
    // box for a user who is elsewhere waits for the user's return.
    OpenBox* self = &box;
    const std::string parent = options.parent;
    now = stack_box(box.path, call({"winfo", "toplevel", options.parent}), [self, parent] { show_waiting(*self, parent); },
                    options.costly);
    box.waiting = !now;
    if (now) place(box.path, options.parent);
  } catch (...) {
    box.answered = true;  // the destroy watch must not touch the box any more
    unstack_box(box.path);
    quiet_call({"destroy", box.path});
    throw;
  }
  g_open.push_back(&box);
  if (now) take_grab_and_focus(box);
  // Nested event loop: posted work, timers and other boxes go on meanwhile, and what the user
  // does in it is the user's own.
  OwnEventLoop own;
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
