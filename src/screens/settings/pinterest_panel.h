// The "Pinterest publishing" panel's rules: the connection line's texts and colours, the
// one-time app question, and how a finished connect's tokens reach the settings.
#pragma once

#include <string>

#include "store/config.h"

namespace vestaloom::screens::settings {

struct StatusLine {
  std::string text, colour;
};
inline const StatusLine CONNECTED_STORED{"Connected", "#3f8a4f"};
inline const StatusLine NOT_CONNECTED{"Not connected", "#b0466b"};
inline const StatusLine CONNECTING{"Connecting… complete the browser step", "#d98c1a"};
inline const StatusLine CONNECTED_NOW{"Connected ✓", "#3f8a4f"};

// The line a freshly built screen shows for the stored access token.
StatusLine stored_status(const config::Config& cfg);

inline const std::string APP_QUESTION_TITLE = "One-time Pinterest app needed";
inline const std::string DEVELOPER_APPS_URL = "https://developers.pinterest.com/apps/";
// The question's text; it names port 8721, the port of the set-up instructions.
std::string app_question();
// The grey note under the connect button.
std::string redirect_note();

class SettingsSection;
// Builds the panel into the screen's page: the app's two fields, Connect and its line, the note.
void build_pinterest_panel(SettingsSection& s);

// Writes the token answer's access and refresh tokens (empty when absent) into cfg.
void store_tokens(config::Config& cfg, const config::Config& tokens);

}  // namespace vestaloom::screens::settings
