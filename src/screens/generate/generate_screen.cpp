/*
 * Builds the Generate screen as five panels and gives them their shared helpers for Tk variables,
 * text boxes and settings. The main window calls the factory for each visit; the constructor then
 * fills the titles and prompt panels from the saved draft. Button commands and event bindings run
 * through the error reporter, so an exception ends in a message box instead of going on into Tk.
 */
#include "screens/generate/generate_screen.h"

#include <memory>

#include "app/ui_theme.h"
#include "app/vestaloom_app.h"
#include "screens/generate/titles_panel.h"
#include "screens/report_errors.h"
#include "support/pystr.h"

namespace vestaloom::screens::generate {

bool var_true(const std::string& var) {
  std::string v = tk::get_var(var);
  // Just the empty string and "0" count as off; other text, even "false", counts as on.
  return !v.empty() && v != "0";
}

std::string text_content(const std::string& text_widget) {
  // A Tk text widget keeps a newline of its own after the last character; end-1c leaves it out.
  return tk::call({text_widget, "get", "1.0", "end-1c"});
}

tk::Arg pad(int before, int after) {
  return tk::Arg(std::vector<std::string>{std::to_string(before), std::to_string(after)});
}

std::string setting_text(main::VestaloomApp& app, const char* key, const std::string& fallback) {
  return app.cfg.with([&](config::Config& c) {
    auto it = c.find(key);
    // The fallback stands in for a missing key only. A stored empty string is returned as it is.
    if (it == c.end()) return fallback;
    return it->is_string() ? it->get<std::string>() : pystr::str(*it);
  });
}

bool setting_flag(main::VestaloomApp& app, const char* key) {
  return app.cfg.with([&](config::Config& c) {
    auto it = c.find(key);
    return it != c.end() && pystr::truthy(*it);
  });
}

main::ScreenFactory screen_factory(Options options) {
  // The options are captured by value, so the factory can outlive its caller and build one screen
  // after another.
  return [options](const std::string& parent, main::VestaloomApp& app) -> std::shared_ptr<main::Screen> {
    return std::make_shared<GenerateSection>(parent, app, options);
  };
}

void install(main::VestaloomApp& app) { app.set_screen_factory("generate", screen_factory()); }

GenerateSection::GenerateSection(const std::string& parent_frame, main::VestaloomApp& main_window, Options options)
    : app(main_window), parent(parent_frame), alive(tk::liveness_of(parent_frame)), options_(std::move(options)) {
  // An empty std::function throws when called, so the real renderer is put in before the style
  // panel is built.
  if (!options_.render_thumbnail) {
    options_.render_thumbnail = [](std::string_view style, std::string_view niche, overlay::Size size) {
      return overlay::render_style_thumbnail(style, niche, size);
    };
  }
  const main::GenerateDraft draft = app.generate_draft;
  app._active_generate_section = this;
  // The calls run in the order in which the panels appear, from top to bottom.
  build_titles_panel(draft);
  build_link_board_panel();
  build_style_panel();
  build_prompt_panel(draft);
  build_help_panel();
}

tk::Handler GenerateSection::command(void (GenerateSection::*method)()) {
  // The handler holds a bare this pointer, so it may run only while the screen exists.
  return reporting(app, [this, method] { (this->*method)(); });
}

void GenerateSection::reporting_call(const std::function<void()>& fn) { reporting(app, fn)(); }

void GenerateSection::build_help_panel() {
  ui_theme::Panel p = ui_theme::group_panel(parent, "How it works", "slate", "\u2139", PANEL_BG);
  std::string label = tk::make("ttk::label", p.path, {"-text", HOW_IT_WORKS_TEXT, "-justify", "left"});
  tk::pack(label, {"-anchor", "w"});
  // Its first paragraph is wider than the window: it wraps at the panel's width instead of
  // running off the right edge.
  tk::bind(p.path, "<Configure>", [label](const std::vector<std::string>& f) {
    int width = std::stoi(f.at(0));
    // Very small widths are ignored, since subtracting the margin could give a useless wrap
    // length. A panel 1000 pixels wide wraps its text at 996.
    if (width > 40) tk::configure(label, {"-wraplength", width - 4});
    return false;
  }, {"%w"}, label);
}

}  // namespace vestaloom::screens::generate
