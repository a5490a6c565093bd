// Whether the X display that DISPLAY names answers, asked with a deadline: Xlib's own open waits
// for ever on a display that takes the connection and never speaks (a frozen or stale one).
#pragma once

#include <chrono>

namespace vestaloom::tk {

// How the display answered an open.
enum class DisplayAnswer {
  opens,    // it opened (and was closed again)
  refuses,  // no DISPLAY, or Xlib's open failed (no server there, no access): Tk's open fails too
  silent,   // nothing yet at the deadline
};

// How the display that DISPLAY names answers an open within `deadline`; refuses at once without
// DISPLAY. A display still silent then keeps a thread waiting on it for good: only a caller
// about to end the process with exit_program (which runs no destructors the thread could meet)
// may go on after that answer.
DisplayAnswer display_answer_within(std::chrono::milliseconds deadline);

}  // namespace vestaloom::tk
