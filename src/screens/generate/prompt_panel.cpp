/*
 * Turns a description, a niche and a set of ticked extras into the text of an image prompt, and
 * lets the user see it before any pins are made. The free functions take plain values and make the
 * decisions, while the GenerateSection methods read the widgets, call those functions and write
 * the result back. Edits to the description or the toggles lead to _update_prompt_preview, which
 * rebuilds the template text locally. The AI build instead runs on a worker thread and posts its
 * outcome back to the GUI thread. build_prompt_panel has to run first, because the other methods
 * read the variables and text boxes it creates.
 */
#include "screens/generate/prompt_panel.h"

#include <thread>

#include "app/ui_theme.h"
#include "app/vestaloom_app.h"
#include "screens/generate/generate_screen.h"
#include "screens/report_errors.h"
#include "support/errors.h"
#include "support/pystr.h"
#include "text/prompt_builder.h"

namespace vestaloom::screens::generate {

// The marker line is part of the returned text, not a separate label, so it lands in the preview
// box and is copied along with the prompt.
PromptPreview prompt_preview(bool use_custom, std::string_view description, const std::string& niche,
                             const std::vector<std::string>& ticked) {
  if (!use_custom) return {OFF_TEXT, PREVIEW_FG};
  std::string prompt = prompt_builder::build_custom_image_prompt(pystr::strip(description), niche, ticked);
  return {TEMPLATE_MARKER + "\n" + prompt, TEMPLATE_FG};
}

// The toggle keys travel as one comma-joined string: ticks on "a" and "b" give "a,b". When the
// custom prompt is off, both halves are empty even if text and ticks remain in the panel.
std::pair<std::string, std::string> current_custom_prompt(bool use_custom, std::string_view description,
                                                          const std::vector<std::string>& ticked) {
  if (!use_custom) return {"", ""};
  return {pystr::strip(description), pystr::join(ticked, ",")};
}

// Both flags are needed to get "plain". A skip tick left on while the custom prompt is off has no
// effect, and the chosen style passes through unchanged.
std::string effective_style(bool use_custom, bool skip_overlay, const std::string& style) {
  return use_custom && skip_overlay ? "plain" : style;
}

// The result has one entry per TOGGLE_LABELS row, in that order, so keys in the draft that are no
// longer known drop out. A saved empty array counts as a real choice and turns every toggle off;
// only a missing or non-array value falls back to the default of "space_for_text" alone.
std::vector<std::pair<std::string, bool>> initial_toggles(const nlohmann::ordered_json& draft) {
  auto saved = draft.find("custom_prompt_toggles");
  const bool from_draft = saved != draft.end() && saved->is_array();
  std::vector<std::pair<std::string, bool>> out;
  for (const auto& [key, label] : prompt_builder::TOGGLE_LABELS) {
    bool on = key == "space_for_text";
    if (from_draft) {
      on = false;
      // The is_string test must come before get, which throws on another JSON type; such entries
      // are just skipped.
      for (const auto& k : *saved) on = on || (k.is_string() && k.get<std::string>() == key);
    }
    out.emplace_back(key, on);
  }
  return out;
}

// Takes the part before the first bar on each line and returns the first that isn't blank. The
// lines "| oak" and "Pine shelf | kitchen" give "Pine shelf", since the first has nothing before
// its bar. With no bar, find returns npos and substr keeps the whole line.
std::string sample_title(std::string_view titles_text) {
  for (const std::string& line : pystr::splitlines(titles_text)) {
    std::string title = pystr::strip(std::string_view(line).substr(0, line.find('|')));
    if (!title.empty()) return title;
  }
  return SAMPLE_PLACEHOLDER;
}

// A missing, non-string or blank key all come back as "", so callers need a single emptiness test.
std::string gemini_key(const nlohmann::ordered_json& cfg) {
  auto it = cfg.find("gemini_api_key");
  if (it == cfg.end() || !it->is_string()) return "";
  return pystr::strip(it->get<std::string>());
}

void GenerateSection::build_prompt_panel(const main::GenerateDraft& draft) {
  ui_theme::Panel p = ui_theme::group_panel(parent, "Custom Image Prompt", "teal", "\u270e", PANEL_BG);
  auto label = [&](const std::string& text, bool wrap) {
    tk::Args opts{"-text", text, "-justify", "left"};
    if (wrap) opts.insert(opts.end(), {"-wraplength", 560});
    return tk::make("ttk::label", p.path, opts);
  };
  auto draft_flag = [&](const char* key) {
    auto it = draft.find(key);
    return it != draft.end() && pystr::truthy(*it);
  };
  // The same refresh is kept in two forms: a callable for the key binding and a command name for
  // the checkbuttons' -command option.
  const tk::Handler refresh = command(&GenerateSection::_update_prompt_preview);
  const std::string refresh_cmd = tk::command(parent, refresh);

  tk::pack(label("By default, the AI invents the image composition on its own. If a style's color band or splash "
                 "keeps cutting into your photo's real subject, describe the image yourself here instead — the AI "
                 "still writes your title/description/alt text as usual, it just won't guess the image content "
                 "for pins in this batch.",
                 true),
           {"-anchor", "w", "-pady", pad(0, 8)});

  var_use_custom_prompt = tk::new_var(parent, draft_flag("use_custom_prompt") ? "1" : "0");
  var_skip_style_overlay = tk::new_var(parent, draft_flag("skip_style_overlay") ? "1" : "0");
  std::string use_cb = tk::make("ttk::checkbutton", p.path,
                                {"-text", USE_CUSTOM_PROMPT_LABEL, "-variable", var_use_custom_prompt, "-onvalue", "1",
                                 "-offvalue", "0", "-command", refresh_cmd});
  tk::pack(use_cb, {"-anchor", "w"});
  // This checkbutton has no -command because the preview text doesn't depend on it;
  // _effective_style reads the variable when asked.
  std::string skip_cb = tk::make("ttk::checkbutton", p.path,
                                 {"-text", SKIP_OVERLAY_LABEL, "-variable", var_skip_style_overlay, "-onvalue", "1",
                                  "-offvalue", "0"});
  tk::pack(skip_cb, {"-anchor", "w", "-pady", pad(2, 0)});

  tk::pack(label("Describe the image you want:", false), {"-anchor", "w", "-pady", pad(8, 0)});
  txt_custom_prompt = tk::make("text", p.path,
                               {"-height", 3, "-font", tk::Arg(std::vector<std::string>{"Segoe UI", "9"}), "-wrap",
                                "word"});
  tk::pack(txt_custom_prompt, {"-fill", "x", "-pady", pad(0, 6)});
  auto saved_text = draft.find("custom_prompt_text");
  if (saved_text != draft.end() && saved_text->is_string() && !saved_text->get<std::string>().empty())
    tk::call({txt_custom_prompt, "insert", "1.0", saved_text->get<std::string>()});
  // The release event is used because by then Tk has already put the typed character in the box,
  // so the preview reads the current text.
  tk::bind(txt_custom_prompt, "<KeyRelease>", [refresh](const std::vector<std::string>&) {
    refresh();
    return false;
  });
  ui_theme::bind_local_mousewheel(txt_custom_prompt);

  tk::pack(label("Add to the prompt (uses the niche selected above):", false), {"-anchor", "w", "-pady", pad(4, 2)});
  std::string toggles_frame = tk::make("frame", p.path, {"-bg", p.tint});
  tk::pack(toggles_frame, {"-fill", "x"});
  int i = 0;
  for (const auto& [key, on] : initial_toggles(draft)) {
    std::string var = tk::new_var(parent, on ? "1" : "0");
    // The order stored here is the order in which ticked_toggles later reports its keys.
    _prompt_toggle_vars.emplace_back(key, var);
    std::string toggle_label;
    for (const auto& [k, l] : prompt_builder::TOGGLE_LABELS) {
      if (k == key) toggle_label = l;
    }
    std::string cb = tk::make("ttk::checkbutton", toggles_frame,
                              {"-text", toggle_label, "-variable", var, "-onvalue", "1", "-offvalue", "0", "-command",
                               refresh_cmd});
    // Fills two columns row by row: the fourth toggle, i = 3, goes to row 1, column 1.
    tk::grid(cb, {"-row", i / 2, "-column", i % 2, "-sticky", "w", "-padx", pad(0, 12), "-pady", 1});
    ++i;
  }

  tk::pack(label("This runs automatically per pin at generation time too — using each pin's own title, so a batch "
                 "gets topic-relevant images, not one photo repeated everywhere. Click below to see Gemini actually "
                 "build one right now, using the first title in the box above (or a generic sample topic if that's "
                 "empty).",
                 true),
           {"-anchor", "w", "-pady", pad(8, 2)});
  std::string build_row = tk::make("frame", p.path, {"-bg", p.tint});
  tk::pack(build_row, {"-fill", "x", "-pady", pad(0, 4)});
  btn_build_ai_prompt = ui_theme::accent_button(build_row, BUILD_WITH_AI_BUTTON,
                                                command(&GenerateSection::_build_ai_prompt_preview), "primary");
  tk::pack(btn_build_ai_prompt, {"-side", "left"});

  tk::pack(label("Preview (click inside to select text, or use Copy):", false), {"-anchor", "w", "-pady", pad(8, 2)});
  std::string preview_wrap = tk::make("frame", p.path, {"-bg", p.tint});
  tk::pack(preview_wrap, {"-fill", "x"});
  txt_prompt_preview = tk::make("text", preview_wrap,
                                {"-height", 4, "-wrap", "word", "-font", tk::Arg(std::vector<std::string>{"Consolas", "8"}),
                                 "-bg", "#ffffff", "-fg", PREVIEW_FG, "-relief", "solid", "-bd", 1, "-padx", 8, "-pady",
                                 6});
  tk::pack(txt_prompt_preview, {"-fill", "x"});
  ui_theme::bind_local_mousewheel(txt_prompt_preview);
  std::string copy = ui_theme::accent_button(p.path, COPY_PROMPT_BUTTON,
                                             command(&GenerateSection::_copy_prompt_preview), "neutral");
  tk::pack(copy, {"-anchor", "w", "-pady", pad(4, 0)});

  // Comes last because it needs the description box, toggles and preview box in place. With the
  // custom prompt on it also reads var_niche, so that variable must exist before this panel is
  // built.
  _update_prompt_preview();
}

// Keys come out in panel order, whatever order the user ticked them in.
std::vector<std::string> GenerateSection::ticked_toggles() const {
  std::vector<std::string> out;
  for (const auto& [key, var] : _prompt_toggle_vars) {
    if (var_true(var)) out.push_back(key);
  }
  return out;
}

// The preview box is left in Tk's normal state; a disabled text widget would ignore both the
// delete and the insert.
void GenerateSection::_set_prompt_preview(const std::string& preview, const std::string& fg) {
  tk::call({txt_prompt_preview, "delete", "1.0", "end"});
  tk::call({txt_prompt_preview, "insert", "1.0", preview});
  tk::configure(txt_prompt_preview, {"-fg", fg});
}

void GenerateSection::_update_prompt_preview() {
  // The path is empty until the panel has created the preview box, so an earlier refresh does
  // nothing.
  if (txt_prompt_preview.empty()) return;
  // While the custom prompt is off, the description and the toggles are not read at all.
  PromptPreview p = var_true(var_use_custom_prompt)
                        ? prompt_preview(true, text_content(txt_custom_prompt), tk::get_var(var_niche), ticked_toggles())
                        : prompt_preview(false, "", "", {});
  _set_prompt_preview(p.text, p.fg);
}

// Copies whatever the box holds at that moment, be it the template, an AI result or the text shown
// while the option is off.
void GenerateSection::_copy_prompt_preview() {
  std::string txt = pystr::strip(text_content(txt_prompt_preview));
  if (txt.empty()) {
    app.dialogs().show_info("Vestaloom", NOTHING_TO_COPY_MESSAGE);
    return;
  }
  app.clipboard_clear();
  app.clipboard_append(txt);
  app.dialogs().show_info("Vestaloom", COPIED_MESSAGE);
}

std::pair<std::string, std::string> GenerateSection::_current_custom_prompt() const {
  if (!var_true(var_use_custom_prompt)) return {"", ""};
  return current_custom_prompt(true, text_content(txt_custom_prompt), ticked_toggles());
}

std::string GenerateSection::_effective_style() const {
  return effective_style(var_true(var_use_custom_prompt), var_true(var_skip_style_overlay), tk::get_var(var_style));
}

// Every widget is read here on the GUI thread, and the worker gets its own values, so later edits
// don't alter a running request. The custom prompt checkbox isn't consulted, so a build can be
// tried while it is off.
void GenerateSection::_build_ai_prompt_preview() {
  std::string description = pystr::strip(text_content(txt_custom_prompt));
  std::vector<std::string> toggles = ticked_toggles();
  // Either a description or a single tick is enough to go on.
  if (description.empty() && toggles.empty()) {
    app.dialogs().show_info("Vestaloom", NOTHING_TO_EXPAND_MESSAGE);
    return;
  }
  std::string sample = sample_title(titles_text());
  std::string niche = tk::get_var(var_niche);
  config::Config cfg = app.cfg.snapshot();
  if (gemini_key(cfg).empty()) {
    app.dialogs().show_warning("Vestaloom", NO_GEMINI_KEY_MESSAGE);
    return;
  }
  // Stays disabled until the posted callback runs, which keeps a second request from overlapping
  // the first.
  tk::configure(btn_build_ai_prompt, {"-state", "disabled"});
  _set_prompt_preview(CALLING_GEMINI, TEMPLATE_FG);
  std::thread([this, token = alive, description = std::move(description), sample = std::move(sample),
               niche = std::move(niche), toggles = std::move(toggles), cfg = std::move(cfg)] {
    std::string result, failure;
    // An exception leaving a thread's function would end the program, so it is carried back as
    // text; an empty failure string stands for success.
    try {
      result = prompt_builder::build_ai_image_prompt(description, sample, niche, toggles, cfg);
    } catch (const std::exception& e) {
      failure = error_text(e);
    }
    // Only `token` is touched here; `this` is used on the GUI thread while the token lives.
    tk::post(token, [this, result = std::move(result), failure = std::move(failure)] {
      // Typing or ticking during the call redraws the template over the waiting text, and the
      // result then replaces it. The next such edit after that puts the template back. On failure
      // the refresh clears the waiting text.
      if (failure.empty()) _set_prompt_preview(result, PREVIEW_FG);
      else _update_prompt_preview();
      tk::configure(btn_build_ai_prompt, {"-state", "normal"});
      // Shown last, so the preview and the button are already restored while the error is on
      // screen.
      if (!failure.empty()) app.dialogs().show_error(ERROR_TITLE, failure);
    });
  }).detach();
}

}  // namespace vestaloom::screens::generate
