/*
 * Shows the two app credentials, a connect button and a status line, and carries the connect from
 * click to stored tokens. The click saves the credentials and starts the OAuth connect, whose
 * callback arrives on another thread. The callback only queues work: on the GUI thread the tokens
 * are stored and saved, and then the status line and a dialog report the result. The screen may be
 * closed in the meantime, so the queued steps hold copies and check that it is alive before they
 * touch its label.
 */
#include "screens/settings/pinterest_panel.h"

#include <memory>

#include "app/ui_theme.h"
#include "app/vestaloom_app.h"
#include "net/browser.h"
#include "pinterest/oauth_pinterest.h"
#include "screens/report_errors.h"
#include "screens/settings/layout.h"
#include "screens/settings/saving.h"
#include "screens/settings/settings_screen.h"
#include "support/pystr.h"
#include "support/redact.h"
#include "tk/interp.h"

namespace vestaloom::screens::settings {

namespace {

// Appears only in the instruction texts; the connect itself takes its port from the config.
constexpr int kDocumentedPort = 8721;

// A missing key and a value that is not a string both read as empty, so a null token counts as no
// token.
std::string token_text(const config::Config& cfg, const char* key) {
  auto it = cfg.find(key);
  return it != cfg.end() && it->is_string() ? it->get<std::string>() : "";
}

// The connect opens its page through the program's browser opener, like every other page.
class ProgramBrowser : public browser::Browser {
 public:
  void open(const std::string& url) override { browser::open(url); }
};

void set_line(const tk::Liveness& alive, const std::string& label, const StatusLine& line) {
  // Configuring a label that has been destroyed is a toolkit error, so a closed screen is skipped
  // silently.
  if (alive.alive()) tk::configure(label, {"-text", line.text, "-fg", line.colour});
}

}  // namespace

// Only the presence of an access token is checked, with no call to the service, so an expired
// token still shows as connected.
StatusLine stored_status(const config::Config& cfg) {
  return token_text(cfg, "pinterest_access_token").empty() ? NOT_CONNECTED : CONNECTED_STORED;
}

std::string app_question() {
  return "To connect automatically, Vestaloom needs a free Pinterest app's Client ID and Secret (a one-time step, "
         "like signing into Cloudflare).\n\n1. Create an app at developers.pinterest.com/apps\n2. Set its redirect "
         "URI to:  " +
         oauth_pinterest::redirect_uri(kDocumentedPort) +
         "\n3. Copy the Client ID and Secret into the fields here and Save Settings\n\nOpen the Pinterest developer "
         "page now?";
}

std::string redirect_note() {
  return "OAuth is the recommended one-click connect. No Pinterest password ever touches Vestaloom.\n"
         "Set your Pinterest app's redirect URI to  " +
         oauth_pinterest::redirect_uri(kDocumentedPort);
}

// Both tokens are overwritten even when the answer lacks one, so a new access token is never
// paired with an older refresh token.
void store_tokens(config::Config& cfg, const config::Config& tokens) {
  cfg["pinterest_access_token"] = token_text(tokens, "access_token");
  cfg["pinterest_refresh_token"] = token_text(tokens, "refresh_token");
}

void build_pinterest_panel(SettingsSection& s) {
  const auto panel = ui_theme::group_panel(s.parent, "Pinterest publishing", "rose", "📌", layout::BODY_BG);
  const std::string& body = panel.path;
  s._field(body, "pinterest_client_id", "Pinterest Client ID");
  s._field(body, "pinterest_client_secret", "Pinterest Client Secret", true);

  std::string connect_row = layout::row(body, layout::pad(2, 4));
  tk::pack(ui_theme::accent_button(connect_row, "Connect Pinterest (OAuth)",
                                   reporting(s.app, [&s] { s._connect_pinterest(); }), "primary"),
           {"-side", "left"});
  // The line is returned as a copy, so the config is not held while the widgets are built.
  const StatusLine line = s.app.cfg.with([](config::Config& cfg) { return stored_status(cfg); });
  s.pinterest_status =
      tk::make("label", connect_row,
               {"-text", s._pin_status(), "-bg", panel.tint, "-fg", line.colour, "-font", layout::bold_font()});
  tk::pack(s.pinterest_status, {"-side", "left", "-padx", 10});
  layout::help(body, redirect_note(), 0, layout::pad(4, 0));
}

std::string SettingsSection::_pin_status() const {
  return app.cfg.with([](config::Config& cfg) { return stored_status(cfg).text; });
}

void SettingsSection::_connect_pinterest() {
  const std::string client_id = pystr::strip(field_text("pinterest_client_id"));
  const std::string client_secret = pystr::strip(field_text("pinterest_client_secret"));
  // Without both credentials no connect can start, so the user is offered the developer page and
  // nothing is saved.
  if (client_id.empty() || client_secret.empty()) {
    if (app.dialogs().ask_yes_no(APP_QUESTION_TITLE, app_question())) browser::open(DEVELOPER_APPS_URL);
    return;
  }
  // The trimmed credentials enter the config before the browser step, so they remain there if the
  // connect fails or is abandoned.
  app.cfg.with([&](config::Config& cfg) {
    cfg["pinterest_client_id"] = client_id;
    cfg["pinterest_client_secret"] = client_secret;
  });
  save_settings(app, alive, vars);
  set_line(alive, pinterest_status, CONNECTING);
  // The port is passed on as the JSON value the config holds, whatever its type. The default
  // applies only when the key is absent, not when it is null.
  const config::Config port = app.cfg.with([](config::Config& cfg) {
    auto it = cfg.find("pinterest_oauth_redirect_port");
    return it == cfg.end() ? config::Config(oauth_pinterest::DEFAULT_PORT) : *it;
  });

  // The callback may run after this section is gone, so it captures these copies instead of the
  // section itself. Only the app is held by reference and has to outlive the connect.
  main::VestaloomApp& window = app;
  const tk::Liveness screen_alive = alive;
  const std::string label = pinterest_status;
  const FieldVars fields = vars;
  auto on_complete = [&window, screen_alive, label, fields, client_secret](const std::optional<config::Config>& tokens,
                                                                           const std::optional<std::string>& error) {
    // Runs on the connect thread: everything it does happens on the GUI thread, the tokens too.
    if (error || !tokens) {
      // A result with neither tokens nor an error counts as a failure too and reads "Connection
      // failed: unknown_error". The secret is stripped because the error text may repeat it.
      std::string text =
          redact::remove_secrets("Connection failed: " + error.value_or("unknown_error"), {client_secret});
      window.after(0, [&window, screen_alive, label, text] {
        set_line(screen_alive, label, NOT_CONNECTED);
        window.dialogs().show_error("Pinterest", text);
      });
      return;
    }
    // The tokens are copied into the queued step, since the callback's reference need not stay
    // valid once the callback returns.
    window.after(0, [&window, screen_alive, label, fields, tokens = *tokens, client_secret] {
      try {
        window.cfg.with([&](config::Config& cfg) { store_tokens(cfg, tokens); });
        save_settings(window, screen_alive, fields);
      } catch (const std::exception& e) {
        // A failed store or save is reported like a failed connect, and the return keeps the
        // success text below from appearing.
        set_line(screen_alive, label, NOT_CONNECTED);
        window.dialogs().show_error(
            "Pinterest", redact::remove_secrets(std::string("Connection failed: ") + e.what(), {client_secret}));
        return;
      }
      // Comes after the save, so the user is told of a connection only when saving did not throw.
      set_line(screen_alive, label, CONNECTED_NOW);
      window.dialogs().show_info("Pinterest", "Pinterest connected successfully.");
    });
  };
  oauth_pinterest::ConnectOptions options;
  // Shared ownership keeps the browser object available to the connect after this handler has
  // returned.
  options.browser = std::make_shared<ProgramBrowser>();
  oauth_pinterest::connect_pinterest(client_id, client_secret, port, on_complete, options);
}

}  // namespace vestaloom::screens::settings
