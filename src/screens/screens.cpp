/*
 * Passes the one app object to each section screen's own install, so a new screen needs its call
 * added here.
 */
#include "screens/screens.h"

#include "app/vestaloom_app.h"
#include "screens/generate/generate_screen.h"
#include "screens/queue/queue_screen.h"
#include "screens/settings/settings_screen.h"

namespace vestaloom::screens {

void install(main::VestaloomApp& app) {
  generate::install(app);
  queue::install(app);
  settings::install(app);
}

}  // namespace vestaloom::screens
