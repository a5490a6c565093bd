#include "screens/generate/generate_screen.h"

#include "app/vestaloom_app.h"

namespace vestaloom::screens::generate {

// Until the screen is built its card shows the empty scrolling page.
void install(main::VestaloomApp&) {}

}  // namespace vestaloom::screens::generate
