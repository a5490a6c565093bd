// The Settings screen: built by the main window each time its card is chosen, it shows and
// saves every setting, tests each service live and connects a Pinterest app.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "app/screen.h"
#include "screens/settings/saving.h"
#include "tk/post.h"

namespace vestaloom::main {
class VestaloomApp;
}

namespace vestaloom::screens::settings {

// Registers the Settings screen's factory with `app`.
void install(main::VestaloomApp& app);

// One extra Worker row on the screen (Workers 2 to 10).
struct WorkerRow {
  std::string frame;        // holds the whole row
  std::string index_label;  // "Worker {n}:"
  std::string label_var, url_var, secret_var;
};

// The screen's text fields: settings key -> text variable, in the order they were made.
using FieldVars = std::vector<std::pair<std::string, std::string>>;

// Every save the screen makes: saves the window's settings, then, while `screen` stands, shows
// in the Worker 1 fields the address and secret the save kept.
void save_settings(main::VestaloomApp& app, const tk::Liveness& screen, const FieldVars& vars);

// The screen's widgets and variables (Tcl variable names and widget paths), and its actions.
// Panels are built by providers_panel, image_panel, worker_panel and pinterest_panel; the
// actions live in saving, worker_rows, live_tests and pinterest_panel.
class SettingsSection : public main::Screen {
 public:
  SettingsSection(const std::string& parent, main::VestaloomApp& app);

  main::VestaloomApp& app;
  std::string parent;
  tk::Liveness alive;  // dies with the page, so late updates for a gone screen are dropped

  FieldVars vars;
  ProviderLabels _preferred_provider_labels;
  std::string var_preferred_provider, var_gemini_model, var_gemini_rpd, quota_lbl, var_openai_text_fallback;
  std::string var_image_provider, var_gpt_image_model, var_gpt_size, var_gpt_quality, lbl_gpt_cost;
  std::string var_image_model, cf_extra_rows_frame;
  std::vector<WorkerRow> cf_extra_rows;
  std::string cf_add_worker_btn, cf_worker_count_label, var_cloudflare_text_model, pinterest_status;

  // A labelled entry for one settings key, entered in vars.
  void _field(const std::string& panel, const std::string& key, const std::string& label, bool secret = false);
  // The current text of a field in vars ("" when the screen has none).
  std::string field_text(const std::string& key) const;
  // What the screen shows right now.
  ScreenValues values() const;

  // Extra Worker rows (worker_rows).
  void _add_cf_worker_row(const std::string& label = "", const std::string& url = "", const std::string& secret = "");
  void _remove_cf_worker_row(const std::string& frame);
  void _refresh_cf_worker_count();

  // Saving and the live lines (saving).
  void _save();
  void _save_preferred_provider();
  void _save_image_provider();
  void _update_gpt_cost_label();
  void _refresh_quota_label();
  void _check_gemini_quota();

  // Live tests (live_tests).
  void _test_gemini_key();
  void _test_worker();
  void _test_gpt_image();
  void _test_cloudflare_text();

  // Pinterest (pinterest_panel).
  void _connect_pinterest();
  std::string _pin_status() const;
};

}  // namespace vestaloom::screens::settings
