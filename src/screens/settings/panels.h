// The builders of the Settings screen's four panels, each filling in the screen's attributes
// for what it shows; the screen calls them top to bottom.
#pragma once

#include "screens/settings/saving.h"

namespace vestaloom::screens::settings {

class SettingsSection;

void build_providers_panel(SettingsSection& s, const ScreenValues& shown);
void build_image_panel(SettingsSection& s, const ScreenValues& shown);
void build_worker_panel(SettingsSection& s, const ScreenValues& shown);
void build_pinterest_panel(SettingsSection& s);

}  // namespace vestaloom::screens::settings
