// The "AI writing providers" panel of the Settings screen: which provider writes, the three
// keys, the Gemini model with its usage line and daily limit, and the OpenAI text fallback.
#pragma once

#include "screens/settings/saving.h"

namespace vestaloom::screens::settings {

class SettingsSection;

// Builds the panel into the screen's page and sets the screen's attributes for what it shows.
void build_providers_panel(SettingsSection& s, const ScreenValues& shown);

}  // namespace vestaloom::screens::settings
