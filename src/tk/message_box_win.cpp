// On Windows the system's own message boxes: each is a window of its own with its own answer,
// so nothing more is needed there.
#include "tk/message_box.h"

#include "tk/interp.h"

namespace vestaloom::tk {

std::string message_box(const MessageBoxOptions& options) {
  return call({"tk_messageBox", "-parent", options.parent, "-icon", options.icon, "-type", options.type,
               "-title", options.title, "-message", options.message});
}

std::vector<OpenMessageBox> open_message_boxes() { return {}; }

}  // namespace vestaloom::tk
