/*
 * Lays out the panel from top to bottom: the provider choice, the Gemini key with its model, limit
 * and usage line, then the other two keys and the fallback tick. Starting texts come from the
 * given ScreenValues, while the Tk variables and the usage label are left in the SettingsSection
 * for its later saves and refreshes to read. Choosing a provider saves at once, whereas changing
 * the model or the limit only redraws the usage line. The first redraw runs while the panel is
 * still being built, so it has to follow the creation of both variables and the label it uses.
 */
#include "screens/settings/providers_panel.h"

#include <vector>

#include "app/main.h"
#include "app/ui_theme.h"
#include "app/vestaloom_app.h"
#include "screens/report_errors.h"
#include "screens/settings/layout.h"
#include "screens/settings/settings_screen.h"

namespace vestaloom::screens::settings {

using layout::pad;

// The event handlers hold s by reference and run long after this function returns, so s must
// outlive the widgets made here.
void build_providers_panel(SettingsSection& s, const ScreenValues& shown) {
  const auto panel = ui_theme::group_panel(s.parent, "AI writing providers", "purple", "✍", layout::BODY_BG);
  const std::string& body = panel.path;

  std::string choice = layout::row(body, pad(0, 10));
  layout::side_label(choice, "Write with:", {"-font", layout::bold_font()});
  std::vector<std::string> labels;
  // The list and its variable carry the label text, not the stored key. Saving turns the label
  // back into a key through the same table, so a text that is not in the table would be saved as
  // the automatic choice.
  for (const auto& entry : s._preferred_provider_labels) labels.push_back(entry.second);
  s.var_preferred_provider = tk::new_var(s.parent, shown.preferred_label);
  std::string provider = layout::readonly_combobox(choice, s.var_preferred_provider, labels, 42);
  tk::pack(provider, {"-side", "left", "-padx", pad(8, 0)});
  layout::on_event(provider, "<<ComboboxSelected>>", reporting(s.app, [&s] { s._save_preferred_provider(); }));

  layout::help(body,
               "Pick a specific provider to always use it — e.g. select Cloudflare Worker to write with the free "
               "Workers AI model instead of Gemini, even while Gemini still has quota left. Takes effect "
               "immediately — no need to also click 'Save Settings' below. 'Auto' is the only option that falls "
               "back to another provider on failure.",
               560, pad(0, 10));

  s._field(body, "gemini_api_key", "Gemini API key (free tier)", true);

  std::string model_row = layout::row(body, pad(2, 6));
  layout::side_label(model_row, "Free Gemini model:");
  // The stored model name is shown without being checked against the list. A name missing from
  // GEMINI_FREE_MODELS still appears in the read-only box and stays until the user picks another.
  s.var_gemini_model = tk::new_var(s.parent, shown.gemini_model);
  std::string model = layout::readonly_combobox(model_row, s.var_gemini_model, main::GEMINI_FREE_MODELS(), 24);
  tk::pack(model, {"-side", "left", "-padx", pad(6, 12)});
  // A failing counter read leaves the line as it was; the button says why.
  layout::on_event(model, "<<ComboboxSelected>>", [&s] { s._refresh_quota_label(); });
  std::string check = ui_theme::accent_button(model_row, "Check Gemini usage",
                                              reporting(s.app, [&s] { s._check_gemini_quota(); }), "neutral");
  tk::pack(check, {"-side", "left"});
  std::string test =
      ui_theme::accent_button(model_row, "Test Gemini key", reporting(s.app, [&s] { s._test_gemini_key(); }), "accent");
  tk::pack(test, {"-side", "left", "-padx", 6});

  std::string limit_row = layout::row(body, pad(0, 4));
  layout::side_label(limit_row, "Daily limit override (0 = auto):");
  // The variable holds raw text, so half-typed input such as "-" is fine here. It becomes a number
  // in daily_limit_reading, where "-" counts as 0.
  s.var_gemini_rpd = tk::new_var(s.parent, shown.gemini_rpd);
  std::string limit = tk::make("ttk::entry", limit_row, {"-textvariable", s.var_gemini_rpd, "-width", 8});
  tk::pack(limit, {"-side", "left", "-padx", pad(6, 0)});
  // Key release comes after the entry has taken the character, so the line is worked out from the
  // new text. Nothing is saved by typing.
  layout::on_event(limit, "<KeyRelease>", [&s] { s._refresh_quota_label(); });
  layout::side_label(limit_row, "  set this to your account's real per-day limit if the auto value is wrong",
                     {"-foreground", layout::HINT_GREY});

  // Made empty and filled just below, because _refresh_quota_label writes into this label and
  // needs its path first.
  s.quota_lbl =
      tk::make("label", body, {"-text", "", "-bg", panel.tint, "-fg", "#2563EB", "-font", layout::bold_font()});
  tk::pack(s.quota_lbl, {"-anchor", "w", "-pady", pad(0, 4)});
  try {
    s._refresh_quota_label();
  } catch (const std::exception&) {
    // An unreadable counter must not cost the user the rest of the screen: the line stays empty.
  }

  s._field(body, "anthropic_api_key", "Anthropic API key (optional text fallback)", true);
  s._field(body, "openai_api_key", "OpenAI API key (for GPT Image 2 images, and optionally text below)", true);

  // The starting text must be one of the -onvalue and -offvalue texts below for the tick to match
  // the stored setting. No handler is attached, so ticking the box does not save by itself.
  s.var_openai_text_fallback = tk::new_var(s.parent, shown.openai_text_fallback ? "1" : "0");
  std::string fallback =
      tk::make("ttk::checkbutton", body,
               {"-variable", s.var_openai_text_fallback, "-onvalue", "1", "-offvalue", "0", "-text",
                "Allow OpenAI as a text-writing fallback (spends OpenAI credits on titles/descriptions)"});
  tk::pack(fallback, {"-anchor", "w", "-pady", pad(2, 0)});
  layout::help(body,
               "Off by default: this key can still generate your PIN IMAGES (GPT Image 2, configured below) without "
               "ever being used for text. That's what stops a Gemini hiccup or a used-up free daily quota from "
               "silently falling through to OpenAI and spending money on text you didn't ask for.",
               560, pad(0, 4), layout::HINT_GREY, {"-font", layout::font("Segoe UI", 8)});
}

}  // namespace vestaloom::screens::settings
