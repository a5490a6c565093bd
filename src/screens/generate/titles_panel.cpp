/*
 * Builds the Titles and Link & Board panels and turns what is typed there into parsed lines and
 * options. The text box and three Tk variables hold the state and are read afresh at each call, so
 * both panels must be built before _resolve runs. Stored settings seed the variables, and
 * _save_options writes them back. Lines from other work go into the box on show or, without one,
 * into the draft that build_titles_panel loads later.
 */
#include "screens/generate/titles_panel.h"

#include "app/ui_theme.h"
#include "app/vestaloom_app.h"
#include "screens/generate/generate_screen.h"
#include "titles/csv_import.h"
#include "titles/sitemap_fetch.h"

namespace vestaloom::screens::generate {

std::string titles_help_text() {
  return "One title per line. Optionally add a link and/or board on the same line, separated by a pipe |  :\n"
         "   Fluffy Pancake Recipe | https://" +
         std::string(title_lines::EXAMPLE_HOST) + "/pancakes | Breakfast Recipes";
}

void append_title_lines(const std::string& titles_box, const std::vector<std::string>& lines) {
  // Tk keeps a newline of its own at the end of a text widget; "end-1c" is the place just before
  // it. The present content is passed along because what has to be inserted depends on how that
  // content ends.
  tk::call({titles_box, "insert", "end-1c", title_lines::text_to_append(text_content(titles_box), lines)});
  tk::call({titles_box, "see", "end"});
}

void append_title_lines_to_next_screen(main::VestaloomApp& app, const std::vector<std::string>& lines) {
  // The cast gives null both when no section is active and when the active one is of another type;
  // either way the lines go to the draft.
  if (auto* shown = dynamic_cast<GenerateSection*>(app._active_generate_section)) {
    append_title_lines(shown->text, lines);
    return;
  }
  main::GenerateDraft& draft = app.generate_draft;
  auto saved = draft.find("titles_text");
  // A missing entry or one that is not a string counts as empty text, so the typed read is never
  // tried on a wrong type.
  const std::string titles = saved != draft.end() && saved->is_string() ? saved->get<std::string>() : "";
  // The entry holds the whole text, old and new, because the next screen fills its box from this
  // one value.
  draft["titles_text"] = titles + title_lines::text_to_append(titles, lines);
}

void GenerateSection::build_titles_panel(const main::GenerateDraft& draft) {
  ui_theme::Panel p = ui_theme::group_panel(parent, "Titles", "purple", "\u270d", PANEL_BG);
  std::string help = tk::make("ttk::label", p.path, {"-text", titles_help_text(), "-justify", "left"});
  tk::pack(help, {"-anchor", "w", "-pady", pad(0, 4)});

  text = tk::make("text", p.path,
                  {"-height", 10, "-font", tk::Arg(std::vector<std::string>{"Segoe UI", "10"}), "-wrap", "char"});
  tk::pack(text, {"-fill", "both", "-expand", 1});
  auto saved = draft.find("titles_text");
  if (saved != draft.end() && saved->is_string() && !saved->get<std::string>().empty())
    tk::call({text, "insert", "1.0", saved->get<std::string>()});
  ui_theme::bind_local_mousewheel(text);

  std::string row = tk::make("frame", p.path, {"-bg", p.tint});
  tk::pack(row, {"-fill", "x", "-pady", pad(8, 0)});
  struct ButtonSpec {
    std::string label;
    const char* kind;
    int padx;
    void (GenerateSection::*method)();
  };
  // Table order is the order from left to right. Tk puts padx on both sides of a button, so the
  // gaps between the five are 8, 16, 16 and 8 pixels: the first is 0 + 8, the second 8 + 8.
  const ButtonSpec buttons[] = {
      {std::string(csv_import::IMPORT_BUTTON), "neutral", 0, &GenerateSection::import_csv},
      {std::string(sitemap_fetch::BUTTON), "neutral", 8, &GenerateSection::fetch_from_sitemap},
      {std::string(csv_import::EXPORT_BUTTON), "neutral", 8, &GenerateSection::export_csv},
      {ADD_TO_QUEUE_BUTTON, "accent", 8, &GenerateSection::add_to_queue},
      {ADD_AND_GENERATE_BUTTON, "primary", 0, &GenerateSection::add_and_generate},
  };
  for (const auto& b : buttons) {
    std::string btn = ui_theme::accent_button(row, b.label, command(b.method), b.kind);
    tk::pack(btn, {"-side", "left", "-padx", b.padx});
  }
}

void GenerateSection::build_link_board_panel() {
  ui_theme::Panel p = ui_theme::group_panel(parent, "Link & Board", "amber", "\U0001f517", PANEL_BG);
  std::string link_label =
      tk::make("ttk::label", p.path, {"-text", std::string(title_lines::DEFAULT_LINK_LABEL)});
  tk::pack(link_label, {"-anchor", "w"});
  var_default_link = tk::new_var(parent, setting_text(app, "default_link", ""));
  std::string link = tk::make("ttk::entry", p.path, {"-textvariable", var_default_link});
  tk::pack(link, {"-fill", "x", "-pady", pad(0, 8)});

  std::string board_label =
      tk::make("ttk::label", p.path, {"-text", std::string(title_lines::BOARD_SELECTION_LABEL)});
  tk::pack(board_label, {"-anchor", "w"});
  var_board_mode = tk::new_var(parent, setting_text(app, "board_mode", "auto"));
  std::string modes = tk::make("frame", p.path, {"-bg", p.tint});
  tk::pack(modes, {"-fill", "x"});
  // The buttons share one variable, so choosing one clears the others. A stored mode that matches
  // none of the values leaves them all unselected.
  for (const auto& m : title_lines::BOARD_MODES) {
    std::string rb = tk::make("ttk::radiobutton", modes,
                              {"-text", std::string(m.label), "-value", std::string(m.value), "-variable",
                               var_board_mode});
    tk::pack(rb, {"-anchor", "w"});
  }
  var_board_fixed = tk::new_var(parent, setting_text(app, "board_fixed", ""));
  std::string fixed = tk::make("ttk::entry", p.path, {"-textvariable", var_board_fixed});
  tk::pack(fixed, {"-fill", "x", "-pady", pad(2, 4)});

  std::string save = ui_theme::accent_button(p.path, std::string(title_lines::SAVE_OPTIONS_BUTTON),
                                             command(&GenerateSection::_save_options), "neutral");
  tk::pack(save, {"-anchor", "w", "-pady", pad(4, 0)});
}

std::string GenerateSection::titles_text() const { return text_content(text); }

title_lines::ParsedLines GenerateSection::_parse_lines() const { return title_lines::parse_lines(titles_text()); }

title_lines::ParsedLines GenerateSection::_resolve() const {
  // Takes the options as they stand in the fields, so a change counts for these titles even before
  // it is saved.
  title_lines::LinkBoardOptions typed{tk::get_var(var_default_link), tk::get_var(var_board_mode),
                                      tk::get_var(var_board_fixed)};
  return title_lines::resolve(titles_text(), typed);
}

void GenerateSection::_save_options() {
  title_lines::LinkBoardOptions stored = title_lines::stored_options(
      {tk::get_var(var_default_link), tk::get_var(var_board_mode), tk::get_var(var_board_fixed)});
  // The three keys change within one call and are saved before the message shows, so the options
  // are already stored while the box waits for its answer.
  app.cfg.with([&](config::Config& c) {
    c["default_link"] = stored.default_link;
    c["board_mode"] = stored.board_mode;
    c["board_fixed"] = stored.board_fixed;
  });
  app.cfg.save();
  app.dialogs().show_info("Vestaloom", std::string(title_lines::OPTIONS_SAVED_MESSAGE));
}

}  // namespace vestaloom::screens::generate
