#include "screens/settings/settings_screen.h"

#include <memory>

#include "app/ui_theme.h"
#include "app/vestaloom_app.h"
#include "screens/report_errors.h"
#include "screens/settings/image_panel.h"
#include "screens/settings/layout.h"
#include "screens/settings/pinterest_panel.h"
#include "screens/settings/providers_panel.h"
#include "screens/settings/worker_panel.h"
#include "tk/interp.h"

namespace vestaloom::screens::settings {

void install(main::VestaloomApp& app) {
  app.set_screen_factory("settings", [](const std::string& parent, main::VestaloomApp& a) {
    return std::make_shared<SettingsSection>(parent, a);
  });
}

SettingsSection::SettingsSection(const std::string& parent_frame, main::VestaloomApp& main_window)
    : app(main_window), parent(parent_frame), alive(tk::liveness_of(parent_frame)) {
  // The set-up script writes the Worker address and secret into the file: show them.
  app.reload_cfg();
  _preferred_provider_labels = PROVIDER_LABELS();
  const ScreenValues shown = shown_values(app.cfg.snapshot());

  build_providers_panel(*this, shown);
  build_image_panel(*this, shown);
  build_worker_panel(*this, shown);
  build_pinterest_panel(*this);

  std::string bar = tk::make("frame", parent, {"-bg", ui_theme::LANDING_BG});
  tk::pack(bar, {"-fill", "x", "-pady", 12});
  std::string save = ui_theme::accent_button(bar, "Save Settings", reporting(app, [this] { _save(); }), "primary");
  tk::pack(save, {"-side", "left", "-padx", 10});
}

void SettingsSection::_field(const std::string& panel, const std::string& key, const std::string& label, bool secret) {
  std::string caption = tk::make("ttk::label", panel, {"-text", label + ":"});
  tk::pack(caption, {"-anchor", "w"});
  std::string text = app.cfg.with([&](Config& cfg) { return shown_text(cfg, key); });
  std::string var = tk::new_var(parent, text);
  tk::Args options{"-textvariable", var};
  if (secret) options.insert(options.end(), {"-show", "*"});
  std::string entry = tk::make("ttk::entry", panel, options);
  tk::pack(entry, {"-fill", "x", "-pady", layout::pad(0, 6)});
  vars.emplace_back(key, var);
}

std::string SettingsSection::field_text(const std::string& key) const {
  for (const auto& [k, var] : vars) {
    if (k == key) return tk::get_var(var);
  }
  return "";
}

ScreenValues SettingsSection::values() const {
  ScreenValues v;
  for (const auto& [key, var] : vars) v.fields.emplace_back(key, tk::get_var(var));
  v.preferred_label = tk::get_var(var_preferred_provider);
  v.gemini_model = tk::get_var(var_gemini_model);
  v.gemini_rpd = tk::get_var(var_gemini_rpd);
  v.openai_text_fallback = tk::get_var(var_openai_text_fallback) == "1";
  v.image_provider = tk::get_var(var_image_provider);
  v.gpt_image_model = tk::get_var(var_gpt_image_model);
  v.gpt_size = tk::get_var(var_gpt_size);
  v.gpt_quality = tk::get_var(var_gpt_quality);
  v.image_model = tk::get_var(var_image_model);
  for (const auto& row : cf_extra_rows) {
    v.extra_rows.push_back({tk::get_var(row.label_var), tk::get_var(row.url_var), tk::get_var(row.secret_var)});
  }
  v.cloudflare_text_model = tk::get_var(var_cloudflare_text_model);
  return v;
}

}  // namespace vestaloom::screens::settings
