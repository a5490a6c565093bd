// Whether the X display that DISPLAY names answers, asked with a deadline: Xlib's own open waits
// for ever on a display that takes the connection and never speaks (a frozen or stale one).
#pragma once

#include <chrono>

namespace vestaloom::tk {

// Whether the display that DISPLAY names opens within `deadline`; false at once without DISPLAY.
// A display still silent then keeps a thread waiting on it for good: only a caller about to end
// the process with exit_program (which runs no destructors the thread could meet) may ask.
bool display_opens_within(std::chrono::milliseconds deadline);

}  // namespace vestaloom::tk
