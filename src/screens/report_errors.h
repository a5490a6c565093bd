// What a screen does with an error that escapes one of its commands: the user sees it in an
// error box with the error's own text, instead of a line on stderr nobody reads.
#pragma once

#include <exception>
#include <string>

#include "tk/interp.h"

namespace vestaloom::main {
class VestaloomApp;
}

namespace vestaloom::screens {

// The box's title for such errors.
inline const std::string ERROR_TITLE = "Vestaloom — Error";

// Shows `e` as "Kind: message" in an error box of `app`'s dialogs.
void report_error(main::VestaloomApp& app, const std::exception& e);

// Wraps a button's or binding's handler: anything it throws is reported through report_error
// and goes no further; the steps after the failing one do not run.
tk::Handler reporting(main::VestaloomApp& app, tk::Handler fn);

}  // namespace vestaloom::screens
