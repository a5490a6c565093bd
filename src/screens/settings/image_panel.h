// The "Image Generator" panel of the Settings screen: the image service, OpenAI's model, size
// and quality with the price line and table, its test and its own save.
#pragma once

#include "screens/settings/saving.h"

namespace vestaloom::screens::settings {

class SettingsSection;

// Builds the panel into the screen's page and sets the screen's attributes for what it shows.
void build_image_panel(SettingsSection& s, const ScreenValues& shown);

}  // namespace vestaloom::screens::settings
