// The Generate screen: built by the main window each time its card is chosen.
#pragma once

namespace vestaloom::main {
class VestaloomApp;
}

namespace vestaloom::screens::generate {

// Registers the Generate screen's factory with `app`.
void install(main::VestaloomApp& app);

}  // namespace vestaloom::screens::generate
