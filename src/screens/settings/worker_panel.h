// The "AI images (Cloudflare Worker)" panel of the Settings screen: the set-up launch, Worker 1,
// the image model, the extra Worker rows and the Worker's text model with their tests.
#pragma once

#include "screens/settings/saving.h"

namespace vestaloom::screens::settings {

class SettingsSection;

// Builds the panel into the screen's page and sets the screen's attributes for what it shows.
void build_worker_panel(SettingsSection& s, const ScreenValues& shown);

}  // namespace vestaloom::screens::settings
