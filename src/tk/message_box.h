// Modal message boxes, each a window of its own with its own answer: a box that background work
// shows while another is open stacks on top of it, and neither replaces nor answers the other.
#pragma once

#include <string>
#include <vector>

namespace vestaloom::tk {

struct MessageBoxOptions {
  std::string parent = ".";
  std::string icon = "info";  // info, warning, error or question
  std::string type = "ok";    // ok, okcancel or yesno
  std::string title;
  std::string message;
  // Its OK spends the user's money or changes their accounts: keys answer it only once it has had
  // the keyboard for a moment with nothing typed, so keys typed for another program never do.
  bool costly = false;
};

// Shows the box over `parent` and runs the event loop until it is answered; background work's
// box for a user who is in another program waits unmapped until the user comes back, the main
// window asking for attention meanwhile. Returns the name of
// the button pressed ("ok", "cancel", "yes", "no"). The first button is the default; closing the
// box, and Escape, answer "ok" for an ok box, "cancel" and "no" for the questions. Throws
// TclError for a type or icon it does not know.
std::string message_box(const MessageBoxOptions& options);

// The boxes open now, oldest first. Button widgets are "<path>.<name>", the text "<path>.msg".
struct OpenMessageBox {
  std::string path, title, message;
  std::vector<std::string> buttons;
};
std::vector<OpenMessageBox> open_message_boxes();

}  // namespace vestaloom::tk
