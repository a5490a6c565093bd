// The vestaloom executable: the program entry with the screens plugged into the window.
#include "app/main.h"
#include "app/vestaloom_app.h"
#include "screens/screens.h"

int main() {
  vestaloom::main::run([](vestaloom::main::VestaloomApp& app) { vestaloom::screens::install(app); });
}
