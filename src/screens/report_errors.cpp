#include "screens/report_errors.h"

#include "app/vestaloom_app.h"
#include "support/errors.h"

namespace vestaloom::screens {

void report_error(main::VestaloomApp& app, const std::exception& e) {
  try {
    app.dialogs().show_error(ERROR_TITLE, error_text(e));
  } catch (const std::exception& shown) {
    // No box could be shown (the window is going away): stderr is all that is left.
    tk::report_background_error(error_text(e) + "\n(while reporting: " + error_text(shown) + ")");
  }
}

tk::Handler reporting(main::VestaloomApp& app, tk::Handler fn) {
  return [&app, fn = std::move(fn)] {
    try {
      fn();
    } catch (const std::exception& e) {
      report_error(app, e);
    }
  };
}

}  // namespace vestaloom::screens
