// The entry of the section screens: plugs the Generate, Queue and Settings screens into the
// main window, so its cards build them.
#pragma once

namespace vestaloom::main {
class VestaloomApp;
}

namespace vestaloom::screens {

// Registers the three screen factories with `app`.
void install(main::VestaloomApp& app);

}  // namespace vestaloom::screens
