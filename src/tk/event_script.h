// Window tests' steps run from the event loop itself, so a test goes on while a message box or a
// file dialog waits for its answer (and the call that opened it has not returned).
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "tk/message_box.h"

namespace vestaloom::tk::testing {

class EventScript {
 public:
  // A step that waits longer than `step_seconds` for its condition fails the script.
  explicit EventScript(double step_seconds = 10);
  ~EventScript();
  EventScript(const EventScript&) = delete;
  EventScript& operator=(const EventScript&) = delete;

  // Adds a step: once `ready` holds, `act` runs. `what` names it in a failure.
  EventScript& when(const std::string& what, std::function<bool()> ready, std::function<void()> act);
  EventScript& then(const std::string& what, std::function<void()> act);
  // Starts polling from the event loop; the steps run in order.
  void start();
  // Starts the script, runs `wait` (the call whose box or dialog the steps answer) under it, and
  // returns once the script is done. A `wait` still waiting `step_seconds` after the last step
  // fails the script as a stuck step does, named kWaitReturns, so the test ends with a message.
  void run(const std::function<void()>& wait);
  bool done() const;
  // The step that timed out, "" while none has. On a time-out every open box and file dialog is
  // closed, so the waits below the script unwind.
  std::string failure() const;
  static inline const std::string kWaitReturns = "the call under the script returns";

 private:
  struct State;
  std::shared_ptr<State> state_;
};

// The newest open message box, and the number open.
std::optional<OpenMessageBox> top_box();
std::size_t open_boxes();
// Presses a box's button by name ("ok", "cancel", "yes", "no").
void press(const OpenMessageBox& box, const std::string& button);
// Closes a box as its window's close button does.
void close_box(const OpenMessageBox& box);

// The open Tk file dialog (tk_getOpenFile, tk_getSaveFile over ".") answered with `file`, as
// typing it and pressing OK does.
inline const std::string kFileDialog = ".__tk_filedialog";
void choose_in_file_dialog(const std::string& file);

}  // namespace vestaloom::tk::testing
