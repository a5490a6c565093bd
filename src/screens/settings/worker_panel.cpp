/*
 * Builds one settings panel from top to bottom; since widgets are packed as they are made, the
 * order of statements is the order on screen. Handles needed after the build, such as variables,
 * the rows frame, the add button and the count label, are stored in the SettingsSection, while
 * other widget paths are dropped. Saved extra rows go through the same _add_cf_worker_row that the
 * add button calls, so both obey one limit and one numbering. The button callbacks hold references
 * to the section or the application, which must therefore outlive the widgets.
 */
#include "screens/settings/worker_panel.h"

#include <vector>

#include "app/ui_theme.h"
#include "app/vestaloom_app.h"
#include "screens/report_errors.h"
#include "screens/settings/layout.h"
#include "screens/settings/settings_screen.h"
#include "text/worker_protocol.h"

namespace vestaloom::screens::settings {

using layout::pad;

namespace {

// The names come out in the table's own iteration order, which is the order handed to the
// drop-down list.
std::vector<std::string> keys_of(const worker_protocol::ModelTable& table) {
  std::vector<std::string> keys;
  for (const auto& entry : table) keys.push_back(entry.first);
  return keys;
}

void separator(const std::string& body) {
  tk::pack(tk::make("ttk::separator", body, {"-orient", "horizontal"}), {"-fill", "x", "-pady", pad(10, 8)});
}

// A column head exactly as wide as an entry of `chars` characters, so it stands over that
// column of the rows below whatever the font's metrics.
void column_head(const std::string& heads, const std::string& text, int chars) {
  // An entry's -width counts characters but a frame's counts pixels, so a throwaway entry is made
  // to translate one into the other. It is never packed: winfo reqwidth gives the requested size
  // without the widget being shown.
  std::string probe = tk::make("ttk::entry", heads, {"-width", chars});
  std::string width = tk::call({"winfo", "reqwidth", probe});
  tk::destroy(probe);
  std::string cell = tk::make("ttk::frame", heads, {"-width", width});
  std::string head =
      tk::make("ttk::label", cell, {"-text", text, "-foreground", "#555555", "-font", layout::font("Segoe UI", 8)});
  tk::pack(head, {"-anchor", "w"});
  // With propagation off on the next line, the frame no longer takes its size from the label, so
  // the height must be set by hand. Without it the heading would be cut off.
  tk::configure(cell, {"-height", tk::call({"winfo", "reqheight", head})});
  // Keeps the cell at the measured width; otherwise it would shrink or grow to fit the heading
  // text and drift from the entries below.
  tk::call({"pack", "propagate", cell, 0});
  // The gap of 4 on the right matches the one each entry gets in _add_cf_worker_row. A different
  // gap here would shift every later heading.
  tk::pack(cell, {"-side", "left", "-padx", pad(0, 4)});
}

}  // namespace

void build_worker_panel(SettingsSection& s, const ScreenValues& shown) {
  const auto panel = ui_theme::group_panel(s.parent, "AI images (Cloudflare Worker)", "teal", "🖼", layout::BODY_BG);
  const std::string& body = panel.path;
  main::VestaloomApp& app = s.app;

  std::string setup = layout::row(body, pad(0, 6));
  // Capturing app by reference binds to the application object, not to the local name, so the
  // callback still works once this function has returned.
  tk::pack(ui_theme::accent_button(setup, "Set up Cloudflare Worker (one-time)",
                                   reporting(app, [&app] { app.run_worker_setup(false); }), "primary"),
           {"-side", "left"});
  // Runs the same set-up as the first button; only the flag differs, true here and false there.
  tk::pack(ui_theme::accent_button(setup, "Switch Cloudflare account",
                                   reporting(app, [&app] { app.run_worker_setup(true); }), "accent"),
           {"-side", "left", "-padx", 8});
  tk::pack(ui_theme::accent_button(setup, "Test Worker", reporting(app, [&s] { s._test_worker(); }), "neutral"),
           {"-side", "left"});
  layout::help(body,
               "First button: deploys a free image Worker under your Cloudflare account and fills in the URL + "
               "secret below automatically.\n"
               "Second button: use if this Cloudflare account is blocked and you want to deploy under a different "
               "one.",
               0, pad(0, 6));

  // The names given to these two fields are also keys of the default settings in config, so
  // renaming one means renaming it there too.
  s._field(body, "cloudflare_worker_url", "Worker URL (filled in automatically)");
  s._field(body, "cloudflare_worker_secret", "Worker shared secret (filled in automatically)", true);

  std::string model_row = layout::row(body, pad(2, 4));
  layout::side_label(model_row, "Image model:");
  // The variable is made before the combobox that is tied to it, and starts with the value to
  // show. The section keeps the variable because the combobox's own path is not stored.
  s.var_image_model = tk::new_var(s.parent, shown.image_model);
  tk::pack(layout::readonly_combobox(model_row, s.var_image_model, keys_of(worker_protocol::MODELS), 20),
           {"-side", "left", "-padx", 6});

  separator(body);
  tk::pack(tk::make("ttk::label", body,
                    {"-text", "Additional Cloudflare Workers (auto-failover on quota):", "-font", layout::bold_font()}),
           {"-anchor", "w"});
  layout::help(body,
               "Optional. Each one needs its own Cloudflare account and its own deployed Worker (run \"Set up "
               "Cloudflare Worker\" again after logging into a different Cloudflare account, or a teammate's) -- "
               "these are NOT extra API keys for the same Worker. When the currently-used Worker's daily allowance "
               "runs out mid-batch, the next one below is tried automatically, in order, before a pin fails.",
               560, pad(2, 6));

  std::string heads = layout::row(body);
  // An empty label of width 10 stands over the "Worker n:" captions, which have the same width, so
  // the first heading starts above the first entry.
  layout::side_label(heads, "", {"-width", 10});
  // The widths 12, 40 and 18 repeat those of the label, URL and secret entries in
  // _add_cf_worker_row. Change them in both places or the headings no longer line up.
  for (const auto& [text, width] :
       {std::pair{"Label (optional)", 12}, std::pair{"Worker URL (https://….workers.dev)", 40},
        std::pair{"Shared secret", 18}}) {
    column_head(heads, text, width);
  }

  s.cf_extra_rows_frame = tk::make("ttk::frame", body);
  tk::pack(s.cf_extra_rows_frame, {"-fill", "x", "-pady", pad(2, 0)});
  // Row numbers and the limit come from this list's size, so records left from an earlier build
  // would make the first new row start above "Worker 2:" and use up slots.
  s.cf_extra_rows.clear();

  std::string add_row = layout::row(body, pad(6, 4));
  // The button and the count label must both exist before any row is added, because adding a row
  // ends with a refresh that configures the two of them.
  s.cf_add_worker_btn = ui_theme::accent_button(add_row, "+ Add another Worker",
                                                reporting(app, [&s] { s._add_cf_worker_row(); }), "neutral");
  tk::pack(s.cf_add_worker_btn, {"-side", "left"});
  s.cf_worker_count_label = tk::make("ttk::label", add_row, {"-foreground", layout::GREY});
  tk::pack(s.cf_worker_count_label, {"-side", "left", "-padx", pad(10, 0)});

  for (const auto& saved : shown.extra_rows) s._add_cf_worker_row(saved.label, saved.url, saved.secret);
  // Each added row refreshes the count, but with no saved rows the loop does nothing and the label
  // would stay blank. This call then gives it the text for Worker 1 alone.
  s._refresh_cf_worker_count();

  separator(body);
  tk::pack(tk::make("ttk::label", body,
                    {"-text", "AI writing (same Worker, free — no extra signup):", "-font", layout::bold_font()}),
           {"-anchor", "w"});
  layout::help(body,
               "Uses this same Worker to reach free Workers AI text models. To actually write with this instead of "
               "Gemini, go to 'AI writing providers' above and set 'Write with:' to Cloudflare Worker — that "
               "switches it on demand, not just as a fallback. Shares Workers AI's daily free allowance with the "
               "free image models above.",
               560, pad(2, 6));

  std::string text_row = layout::row(body, pad(0, 4));
  layout::side_label(text_row, "Text model:");
  // Works as the image model does above: the section holds the variable, and the list offers the
  // keys of the text model table instead.
  s.var_cloudflare_text_model = tk::new_var(s.parent, shown.cloudflare_text_model);
  tk::pack(layout::readonly_combobox(text_row, s.var_cloudflare_text_model,
                                     keys_of(worker_protocol::CLOUDFLARE_TEXT_MODELS), 24),
           {"-side", "left", "-padx", 6});
  tk::pack(ui_theme::accent_button(text_row, "Test Cloudflare Text",
                                   reporting(app, [&s] { s._test_cloudflare_text(); }), "neutral"),
           {"-side", "left", "-padx", pad(8, 0)});
}

}  // namespace vestaloom::screens::settings
