// The program entry: start-up in its fixed order, the main window, the event loop, the end;
// and the list of free Gemini models the Settings screen offers.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "tk/dialogs.h"

namespace vestaloom::main {

class VestaloomApp;

const std::vector<std::string>& GEMINI_FREE_MODELS();

// The start-up steps before the event loop: the Windows app id, the data folder, the
// constants, the main window on its home page. Errors pass on. An X display that does not
// answer within a few seconds ends the program (status 1) with a word on stderr before the
// window would wait on it for good.
std::unique_ptr<VestaloomApp> start_up(std::unique_ptr<tk::Dialogs> dialogs = nullptr);

// Runs the program: data folder, main window, event loop until the window is closed. Never
// returns: the process ends with status 0, or 1 when start-up fails, after the report went to
// stderr and, where a display can be opened, into an error box the user answers. A display that
// does not answer within a few seconds ends it with status 1 and a word on stderr, whichever
// step would open it first.
// `setup` runs on the new window before the loop (the entry plugs the screens in there).
[[noreturn]] void run(const std::function<void(VestaloomApp&)>& setup = {});

}  // namespace vestaloom::main
