// What the window manager says of a toplevel's state, read from X rather than from Tk's own
// record of what the program asked for.
#pragma once

#include <string>

namespace vestaloom::tk {

// Whether the window manager keeps toplevel `path` above the normal windows ("always on top",
// set by the user or the program). False for a window never shown.
bool kept_above(const std::string& path);

}  // namespace vestaloom::tk
