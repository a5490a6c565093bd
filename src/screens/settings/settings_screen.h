// The Settings screen: built by the main window each time its card is chosen.
#pragma once

namespace vestaloom::main {
class VestaloomApp;
}

namespace vestaloom::screens::settings {

// Registers the Settings screen's factory with `app`.
void install(main::VestaloomApp& app);

}  // namespace vestaloom::screens::settings
