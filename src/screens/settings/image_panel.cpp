/*
 * Builds the panel from top to bottom: widgets are packed as they are made, so the order of the
 * statements is the order on screen. Each choice lives in a toolkit variable that starts at the
 * shown value, and the variable's name is kept on the section for its other methods, such as the
 * GPT test. The size and quality boxes feed one cost line, refreshed on each pick and once during
 * the build.
 */
#include "screens/settings/image_panel.h"

#include <vector>

#include "app/ui_theme.h"
#include "app/vestaloom_app.h"
#include "image/image_gen.h"
#include "screens/report_errors.h"
#include "screens/settings/layout.h"
#include "screens/settings/settings_screen.h"

namespace vestaloom::screens::settings {

using layout::pad;

namespace {

// Accepts a range of whatever element type a std::string can be built from, and copies it into the
// vector that the combobox helper takes.
std::vector<std::string> texts(const auto& list) { return std::vector<std::string>(list.begin(), list.end()); }

// The columns are lined up with spaces, so the text needs a fixed-width font. It is plain text,
// separate from estimate_gpt_image_cost, so a price change has to be made in both places.
const char* const kPriceTable =
    "Published per-image pricing:\n"
    "              1024x1024   1024x1536   1536x1024\n"
    "  low            $0.006      $0.005      $0.005\n"
    "  medium         $0.053      $0.041      $0.041\n"
    "  high           $0.211      $0.165      $0.165\n"
    "Low is 7-40x cheaper than medium/high and is the default here for exactly that reason.";

}  // namespace

void build_image_panel(SettingsSection& s, const ScreenValues& shown) {
  const auto panel = ui_theme::group_panel(s.parent, "Image Generator", "rose", "🖼", layout::BODY_BG);
  const std::string& body = panel.path;

  tk::pack(tk::make("ttk::label", body, {"-text", "Which service generates your pin images:"}), {"-anchor", "w"});
  s.var_image_provider = tk::new_var(s.parent, shown.image_provider);
  // The first of each pair is the label, the second the value the shared variable takes when that
  // button is picked. A shown value that matches neither leaves both buttons unselected.
  for (const auto& [text, value] : {std::pair{"Cloudflare Worker — free (Workers AI, daily allowance)", "cloudflare"},
                                    std::pair{"GPT Image 2 — PAID (OpenAI, priced per image below)", "gpt_image_2"}}) {
    std::string radio =
        tk::make("ttk::radiobutton", body, {"-text", text, "-value", value, "-variable", s.var_image_provider});
    tk::pack(radio, {"-anchor", "w"});
  }
  layout::help(body,
               "GPT Image 2 costs real money per image, billed directly to the OpenAI API key below (the same one "
               "used for AI text, if you've set that up). It is NEVER used unless you select it here — the free "
               "Cloudflare Worker stays the default.",
               560, pad(4, 6), "#b0466b");

  std::string model_row = layout::row(body, pad(0, 4));
  layout::side_label(model_row, "GPT Image model:");
  s.var_gpt_image_model = tk::new_var(s.parent, shown.gpt_image_model);
  tk::pack(tk::make("ttk::entry", model_row, {"-textvariable", s.var_gpt_image_model, "-width", 16}),
           {"-side", "left", "-padx", 6});

  std::string size_row = layout::row(body, pad(4, 0));
  layout::side_label(size_row, "Size:");
  s.var_gpt_size = tk::new_var(s.parent, shown.gpt_size);
  std::string size = layout::readonly_combobox(size_row, s.var_gpt_size, texts(image_gen::GPT_IMAGE_SIZES), 12);
  tk::pack(size, {"-side", "left", "-padx", pad(6, 16)});
  layout::side_label(size_row, "Quality:");
  s.var_gpt_quality = tk::new_var(s.parent, shown.gpt_quality);
  std::string quality =
      layout::readonly_combobox(size_row, s.var_gpt_quality, texts(image_gen::GPT_IMAGE_QUALITIES), 10);
  tk::pack(quality, {"-side", "left", "-padx", 6});

  // A classic label rather than a themed one, because it takes the panel tint directly as its
  // background. It stays empty until the first cost update below.
  s.lbl_gpt_cost =
      tk::make("label", body, {"-text", "", "-bg", panel.tint, "-fg", "#3f8a4f", "-font", layout::bold_font()});
  tk::pack(s.lbl_gpt_cost, {"-anchor", "w", "-pady", pad(6, 0)});
  layout::on_event(size, "<<ComboboxSelected>>", [&s] { s._update_gpt_cost_label(); });
  layout::on_event(quality, "<<ComboboxSelected>>", [&s] { s._update_gpt_cost_label(); });
  // The combobox event fires when the user picks an entry, not for the starting value, so the
  // first cost text needs this direct call. It comes after the label and both variables have been
  // set on the section.
  s._update_gpt_cost_label();

  // Wrap 0 leaves the line breaks to the text itself; a wrap length could split a table line and
  // ruin the columns.
  layout::help(body, kPriceTable, 0, pad(6, 6), layout::GREY, {"-font", layout::mono_font(8)});

  std::string buttons = tk::make("frame", body, {"-bg", panel.tint});
  tk::pack(buttons, {"-fill", "x"});
  tk::pack(
      ui_theme::accent_button(buttons, "Test GPT Image 2", reporting(s.app, [&s] { s._test_gpt_image(); }), "neutral"),
      {"-side", "left"});
  tk::pack(ui_theme::accent_button(buttons, "Save Image Generator choice",
                                   reporting(s.app, [&s] { s._save_image_provider(); }), "neutral"),
           {"-side", "left", "-padx", pad(8, 0)});
}

}  // namespace vestaloom::screens::settings
