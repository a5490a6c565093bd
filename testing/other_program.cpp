// Another program on the window tests' desktop: a plain X window, as a user's editor or browser
// is, that writes each line typed into it to a file, so a test can tell which keys reached it.
// Usage: other_program LINES_FILE [WIDTHxHEIGHT+X+Y [dock]]: "dock" makes it a panel, as a desktop's
// task bar is. Prints its window's id once it is mapped. Ends when the window manager asks it to
// close, or on its own, as a notice does, when told so by a VESTALOOM_CLOSE_NOW message.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

namespace {

struct Program {
  Display* display = nullptr;
  Window window = 0;
  std::vector<std::string> lines;  // typed so far, the last one still being typed
};

void draw(const Program& w) {
  XClearWindow(w.display, w.window);
  GC gc = DefaultGC(w.display, DefaultScreen(w.display));
  const std::string title = "Other program";
  XDrawString(w.display, w.window, gc, 10, 20, title.c_str(), static_cast<int>(title.size()));
  int y = 40;
  for (const std::string& line : w.lines) {
    const std::string shown = "> " + line;
    XDrawString(w.display, w.window, gc, 10, y, shown.c_str(), static_cast<int>(shown.size()));
    y += 16;
  }
}

// A finished line goes to the file at once, so the test reads it while this program runs.
void key_pressed(Program& w, XKeyEvent& ev, std::ofstream& out) {
  char text[16];
  KeySym sym = NoSymbol;
  const int n = XLookupString(&ev, text, sizeof text, &sym, nullptr);
  if (sym == XK_Return || sym == XK_KP_Enter) {
    out << w.lines.back() << '\n' << std::flush;
    w.lines.emplace_back();
  } else if (n > 0 && static_cast<unsigned char>(text[0]) >= ' ') {
    w.lines.back().append(text, static_cast<std::size_t>(n));
  }
  draw(w);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: other_program LINES_FILE [WIDTHxHEIGHT+X+Y [dock]]\n");
    return 2;
  }
  std::ofstream out(argv[1], std::ios::trunc);
  Program w;
  w.display = XOpenDisplay(nullptr);
  if (!w.display || !out) return 1;
  w.lines.emplace_back();

  int x = 300, y = 200;
  unsigned width = 500, height = 300;
  if (argc > 2) XParseGeometry(argv[2], &x, &y, &width, &height);
  const int screen = DefaultScreen(w.display);
  w.window = XCreateSimpleWindow(w.display, RootWindow(w.display, screen), x, y, width, height, 0,
                                 BlackPixel(w.display, screen), WhitePixel(w.display, screen));
  XStoreName(w.display, w.window, "Other program");
  XClassHint cls{const_cast<char*>("other_program"), const_cast<char*>("OtherProgram")};
  XSetClassHint(w.display, w.window, &cls);
  XWMHints hints{};
  hints.flags = InputHint | StateHint;
  hints.input = True;
  hints.initial_state = NormalState;
  XSetWMHints(w.display, w.window, &hints);
  // Placed where asked, as a program that remembers its place is.
  XSizeHints size{};
  size.flags = USPosition | USSize;
  size.x = x;
  size.y = y;
  size.width = static_cast<int>(width);
  size.height = static_cast<int>(height);
  XSetWMNormalHints(w.display, w.window, &size);
  Atom close = XInternAtom(w.display, "WM_DELETE_WINDOW", False);
  const Atom close_now = XInternAtom(w.display, "VESTALOOM_CLOSE_NOW", False);
  XSetWMProtocols(w.display, w.window, &close, 1);
  if (argc > 3 && std::string(argv[3]) == "dock") {
    const Atom type = XInternAtom(w.display, "_NET_WM_WINDOW_TYPE", False);
    const Atom dock = XInternAtom(w.display, "_NET_WM_WINDOW_TYPE_DOCK", False);
    XChangeProperty(w.display, w.window, type, XA_ATOM, 32, PropModeReplace, reinterpret_cast<const unsigned char*>(&dock),
                    1);
  }
  XSelectInput(w.display, w.window, KeyPressMask | ExposureMask | StructureNotifyMask);
  XMapWindow(w.display, w.window);

  for (;;) {
    XEvent ev;
    XNextEvent(w.display, &ev);
    switch (ev.type) {
      case MapNotify:
        std::printf("0x%lx\n", w.window);
        std::fflush(stdout);
        break;
      case Expose:
        if (ev.xexpose.count == 0) draw(w);
        break;
      case KeyPress:
        key_pressed(w, ev.xkey, out);
        break;
      case ClientMessage:
        if (ev.xclient.message_type == close_now || static_cast<Atom>(ev.xclient.data.l[0]) == close) return 0;
        break;
      default:
        break;
    }
  }
}
