/*
 * Builds the Pin Style panel and keeps its parts in step. The niche and style keys live in two Tk
 * variables, while the drop-downs show labels, so a choice is turned back into a key before it is
 * stored. A pick from a drop-down or a thumbnail first sets the variable, then refreshes the
 * preview line and the highlight, which read it. A new niche also redraws the thumbnails and the
 * prompt preview. The choices reach the config when the save methods run.
 */
#include "screens/generate/style_panel.h"

#include "app/ui_theme.h"
#include "app/vestaloom_app.h"
#include "screens/generate/generate_screen.h"
#include "support/pystr.h"

namespace vestaloom::screens::generate {

// "auto" is left out because it stands for one of the other styles and has no picture of its own.
// The table's order becomes the gallery's order.
std::vector<std::string> thumbnail_styles() {
  std::vector<std::string> out;
  for (const auto& [key, label] : overlay::STYLE_LABELS) {
    if (key != "auto") out.push_back(key);
  }
  return out;
}

// Returns "" for a key the table lacks; the callers below use that to choose their own fallback.
std::string label_of(const overlay::Labels& table, const std::string& key) {
  for (const auto& [k, label] : table) {
    if (k == key) return label;
  }
  return "";
}

// A key the table does not know, say from an old setting, shows the table's first label. The table
// must not be empty.
std::string shown_label(const overlay::Labels& table, const std::string& key) {
  std::string label = label_of(table, key);
  return label.empty() ? table.front().second : label;
}

// For "auto" the line names the style the niche leads to. A style without a label is shown by its
// key, so the line still says what is set.
std::string style_preview_text(const std::string& style, const std::string& niche) {
  if (style == "auto") {
    return "Auto will use: " + label_of(overlay::STYLE_LABELS, overlay::resolve_style_and_accent(style, niche).first);
  }
  std::string label = label_of(overlay::STYLE_LABELS, style);
  return "Using: " + (label.empty() ? style : label);
}

// Turns "auto" into the style it stands for, as the gallery has no "auto" thumbnail to highlight.
std::string style_in_effect(const std::string& style, const std::string& niche) {
  return style == "auto" ? overlay::resolve_style_and_accent(style, niche).first : style;
}

namespace {

std::vector<std::string> labels(const overlay::Labels& table) {
  std::vector<std::string> out;
  for (const auto& kv : table) out.push_back(kv.second);
  return out;
}

}  // namespace

tk::Photo GenerateSection::thumbnail_photo(const std::string& style, const std::string& niche) {
  try {
    overlay::RgbImage img = options_.render_thumbnail(style, niche, THUMB_SIZE);
    return tk::Photo::from_rgb(img.pixels, img.width, img.height);
  } catch (const std::exception& e) {
    // One style that cannot be drawn must not take the rest of the screen with it.
    tk::report_background_error("style thumbnail " + style + ": " + e.what());
    // Three bytes per pixel, all 0xdc, make a light grey picture of the normal size, so the
    // gallery keeps its layout. At 100 by 150 that would be 45,000 bytes. The cast makes the
    // multiplication run in size_t.
    std::vector<std::uint8_t> grey(static_cast<std::size_t>(THUMB_SIZE.width) * THUMB_SIZE.height * 3, 0xdc);
    return tk::Photo::from_rgb(grey, THUMB_SIZE.width, THUMB_SIZE.height);
  }
}

// The order matters: the label maps come before the widgets whose commands look things up in them,
// and the highlight and preview line are refreshed after the thumbnails and both variables exist.
void GenerateSection::build_style_panel() {
  ui_theme::Panel p = ui_theme::group_panel(parent, "Pin Style", "green", "\U0001f3a8", PANEL_BG);
  std::string help = tk::make(
      "ttk::label", p.path,
      {"-text",
       "Choose a niche and a visual style for the pins you generate below. 'Auto' picks a look that fits the "
       "niche (see the preview images you shared).",
       "-justify", "left", "-wraplength", 520});
  tk::pack(help, {"-anchor", "w", "-pady", pad(0, 8)});

  // A drop-down gives back the label, so the way from label to key is needed as well. This relies
  // on labels being distinct within a table; a repeated one would lead to the later key.
  for (const auto& [key, label] : overlay::NICHE_LABELS) {
    _niche_key_by_label[label] = key;
    _niche_label_by_key[key] = label;
  }
  for (const auto& [key, label] : overlay::STYLE_LABELS) {
    _style_key_by_label[label] = key;
    _style_label_by_key[key] = label;
  }

  std::string niche_row = tk::make("frame", p.path, {"-bg", p.tint});
  tk::pack(niche_row, {"-fill", "x", "-pady", pad(0, 6)});
  tk::pack(tk::make("ttk::label", niche_row, {"-text", "Niche:"}), {"-side", "left"});
  var_niche = tk::new_var(parent, setting_text(app, "default_niche", "general"));
  niche_cb = tk::make("ttk::combobox", niche_row,
                      {"-state", "readonly", "-width", 26, "-values", tk::Arg(labels(overlay::NICHE_LABELS))});
  // Sets just the text shown. The drop-down is not bound to var_niche, so each has to be updated
  // by hand when the other changes.
  tk::call({niche_cb, "set", shown_label(overlay::NICHE_LABELS, tk::get_var(var_niche))});
  tk::pack(niche_cb, {"-side", "left", "-padx", pad(8, 0)});

  std::string style_row = tk::make("frame", p.path, {"-bg", p.tint});
  tk::pack(style_row, {"-fill", "x", "-pady", pad(0, 6)});
  tk::pack(tk::make("ttk::label", style_row, {"-text", "Pin style:"}), {"-side", "left"});
  var_style = tk::new_var(parent, setting_text(app, "default_style", "auto"));
  style_cb = tk::make("ttk::combobox", style_row,
                      {"-state", "readonly", "-width", 26, "-values", tk::Arg(labels(overlay::STYLE_LABELS))});
  tk::call({style_cb, "set", shown_label(overlay::STYLE_LABELS, tk::get_var(var_style))});
  tk::pack(style_cb, {"-side", "left", "-padx", pad(8, 0)});

  tk::bind(niche_cb, "<<ComboboxSelected>>", [this](const std::vector<std::string>&) {
    reporting_call([this] {
      // Stored first, because the three updates below read the variable and would otherwise show
      // the earlier niche.
      tk::set_var(var_niche, _niche_key_by_label.at(tk::call({niche_cb, "get"})));
      _update_style_preview();
      _regen_thumbnails();
      _update_prompt_preview();
    });
    return false;
  });
  tk::bind(style_cb, "<<ComboboxSelected>>", [this](const std::vector<std::string>&) {
    reporting_call([this] {
      // No thumbnail is redrawn here: a picture depends on its own style and the niche, not on
      // which style is picked.
      tk::set_var(var_style, _style_key_by_label.at(tk::call({style_cb, "get"})));
      _update_style_preview();
      _refresh_thumb_highlight();
    });
    return false;
  });

  lbl_style_preview = tk::make("ttk::label", p.path, {"-text", "", "-foreground", "#2e7d32"});
  tk::pack(lbl_style_preview, {"-anchor", "w", "-pady", pad(4, 0)});
  std::string gallery_label = tk::make("ttk::label", p.path, {"-text", "Preview (click one to select it):"});
  tk::pack(gallery_label, {"-anchor", "w", "-pady", pad(10, 4)});

  std::string gallery = tk::make("frame", p.path, {"-bg", p.tint});
  tk::pack(gallery, {"-fill", "x"});
  const std::string niche = tk::get_var(var_niche);
  int col = 0;
  for (const std::string& style : thumbnail_styles()) {
    // The Photo must be kept for as long as the label shows it, since its picture is deleted with
    // it. _thumb_imgs and _thumb_frames grow together, and _regen_thumbnails() relies on equal
    // indexes.
    _thumb_imgs.emplace_back(style, thumbnail_photo(style, niche));
    std::string cell = tk::make("frame", gallery, {"-bg", p.tint});
    tk::grid(cell, {"-row", 0, "-column", col++, "-padx", 6, "-sticky", "n"});
    // The image is packed with a margin of 2 inside this frame, so the frame's background shows as
    // a ring. Recolouring it is the whole highlight.
    std::string border = tk::make("frame", cell, {"-bg", HIGHLIGHT_OFF, "-bd", 0});
    tk::pack(border);
    _thumb_frames.emplace_back(style, border);
    std::string image = tk::make("label", border,
                                 {"-image", _thumb_imgs.back().second.name(), "-bd", 0, "-cursor", "hand2"});
    tk::pack(image, {"-padx", 2, "-pady", 2});
    std::string caption = tk::make("label", cell,
                                   {"-text", _style_label_by_key.at(style), "-wraplength", 110, "-justify", "center",
                                    "-font", tk::Arg(std::vector<std::string>{"Segoe UI", "8"}), "-bg", p.tint});
    tk::pack(caption, {"-pady", pad(2, 0)});
    // The style key and the drop-down's name are copied, as the click comes long after this loop
    // has ended. The drop-down's text is set too, because changing var_style does not move it.
    auto pick = [this, skey = style, cb = style_cb](const std::vector<std::string>&) {
      reporting_call([this, &skey, &cb] {
        tk::set_var(var_style, skey);
        tk::call({cb, "set", _style_label_by_key.at(skey)});
        _update_style_preview();
        _refresh_thumb_highlight();
      });
      return false;
    };
    tk::bind(image, "<Button-1>", pick);
    tk::bind(caption, "<Button-1>", pick);
  }
  _refresh_thumb_highlight();
  _update_style_preview();

  // Kept as "1" or "0" to match the checkbutton's on and off values below.
  var_watermark_enabled = tk::new_var(parent, setting_flag(app, "watermark_enabled") ? "1" : "0");
  var_watermark_text = tk::new_var(parent, setting_text(app, "watermark_text", ""));
  std::string wm_row = tk::make("frame", p.path, {"-bg", p.tint});
  tk::pack(wm_row, {"-fill", "x", "-pady", pad(10, 0)});
  std::string wm_check = tk::make("ttk::checkbutton", wm_row,
                                  {"-text", "Add a small watermark in the corner", "-variable", var_watermark_enabled,
                                   "-onvalue", "1", "-offvalue", "0"});
  tk::pack(wm_check, {"-side", "left"});
  std::string wm_entry = tk::make("ttk::entry", wm_row, {"-textvariable", var_watermark_text, "-width", 24});
  tk::pack(wm_entry, {"-side", "left", "-padx", pad(8, 0)});
  std::string note = tk::make(
      "ttk::label", p.path,
      {"-text",
       "Off by default. This is the only watermark control in Vestaloom now — styles never add their own domain "
       "text, so it can never appear twice.",
       "-foreground", "#666666"});
  tk::pack(note, {"-anchor", "w", "-pady", pad(2, 0)});
  std::string save = ui_theme::accent_button(p.path, "Save Pin Style options",
                                             command(&GenerateSection::_save_style_options), "neutral");
  tk::pack(save, {"-anchor", "w", "-pady", pad(8, 0)});
}

void GenerateSection::_update_style_preview() {
  tk::configure(lbl_style_preview, {"-text", style_preview_text(tk::get_var(var_style), tk::get_var(var_niche))});
}

// Redraws each style for the current niche and keeps the widgets, so their click bindings stay in
// place.
void GenerateSection::_regen_thumbnails() {
  const std::string niche = tk::get_var(var_niche);
  for (std::size_t i = 0; i < _thumb_frames.size(); ++i) {
    const auto& [style, border] = _thumb_frames[i];
    tk::Photo photo = thumbnail_photo(style, niche);
    // The label is pointed at the new picture before the old one is replaced below; the other way
    // round it would for a moment name a deleted picture.
    for (const auto& child : tk::children(border)) tk::configure(child, {"-image", photo.name()});
    _thumb_imgs[i].second = std::move(photo);  // the earlier picture is deleted here
  }
  // With "auto" a new niche can lead to another style, so the ring may have to move although
  // var_style has not changed.
  _refresh_thumb_highlight();
}

// Recolours every border, which also clears the earlier highlight. If the style in effect has no
// thumbnail, none is lit.
void GenerateSection::_refresh_thumb_highlight() {
  const std::string in_effect = style_in_effect(tk::get_var(var_style), tk::get_var(var_niche));
  for (const auto& [style, border] : _thumb_frames)
    tk::configure(border, {"-bg", style == in_effect ? HIGHLIGHT_ON : HIGHLIGHT_OFF});
}

// Saves without a message, for callers that must not interrupt the user. The widgets are read
// first, the four settings are then changed in one with() call, and the file is saved after that
// call has returned. The watermark text is stored trimmed.
void GenerateSection::_save_style_options_silent() {
  const std::string niche = tk::get_var(var_niche);
  const std::string style = tk::get_var(var_style);
  const bool enabled = var_true(var_watermark_enabled);
  const std::string wm_text = pystr::strip(tk::get_var(var_watermark_text));
  app.cfg.with([&](config::Config& c) {
    c["default_niche"] = niche;
    c["default_style"] = style;
    c["watermark_enabled"] = enabled;
    c["watermark_text"] = wm_text;
  });
  app.cfg.save();
}

// The message comes after the save, so it is not shown if saving throws.
void GenerateSection::_save_style_options() {
  _save_style_options_silent();
  app.dialogs().show_info("Vestaloom", STYLE_SAVED_MESSAGE);
}

}  // namespace vestaloom::screens::generate
