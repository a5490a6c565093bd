/*
 * Turns the lines of the titles box into pins and carries the screen's unsent input from one visit
 * to the next. Both add buttons go through add_titles_from_box, which parses, saves the options,
 * inserts the pins and only then empties the box; they differ in what follows, a message or a
 * generation run. The draft lives in the app object, so it outlasts the screen that wrote it.
 */
#include "screens/generate/adding.h"

#include "app/vestaloom_app.h"
#include "screens/generate/generate_screen.h"
#include "store/db.h"
#include "support/pystr.h"

namespace vestaloom::screens::generate {

std::string added_message(std::size_t n) { return "Added " + std::to_string(n) + " title(s) to the queue."; }

main::GenerateDraft make_draft(std::string_view titles_text, bool use_custom_prompt, bool skip_style_overlay,
                               std::string_view custom_prompt_text, const std::set<std::string>& toggles) {
  main::GenerateDraft d = main::GenerateDraft::object();
  d["titles_text"] = pystr::strip(titles_text);
  d["use_custom_prompt"] = use_custom_prompt;
  d["skip_style_overlay"] = skip_style_overlay;
  d["custom_prompt_text"] = pystr::strip(custom_prompt_text);
  // Set even when nothing is ticked: an empty array means no toggles were chosen, which a restored
  // screen tells apart from a missing key.
  d["custom_prompt_toggles"] = main::GenerateDraft::array();
  for (const auto& k : toggles) d["custom_prompt_toggles"].push_back(k);
  return d;
}

std::string text_after_add(std::string_view parsed, std::string_view now) {
  // A box now shorter than the parsed text fails this test too, since substr stops at the end.
  // Past this line the parsed length fits within now.
  if (now.substr(0, parsed.size()) != parsed) return std::string(now);
  std::string_view rest = now.substr(parsed.size());
  while (!rest.empty() && (rest.front() == '\n' || rest.front() == '\r')) rest.remove_prefix(1);
  return std::string(rest);
}

void GenerateSection::snapshot_draft() {
  std::string titles = titles_text();
  bool use = var_true(var_use_custom_prompt);
  bool skip = var_true(var_skip_style_overlay);
  std::string description = text_content(txt_custom_prompt);
  std::vector<std::string> ticked = ticked_toggles();
  app.generate_draft = make_draft(titles, use, skip, description, {ticked.begin(), ticked.end()});
}

void GenerateSection::_clear_draft() { app.generate_draft = main::GenerateDraft::object(); }

bool GenerateSection::add_titles_from_box(std::vector<std::int64_t>& ids) {
  // Taken before the saves, because their message box lets other events run and lines may be
  // appended meanwhile. With "Soup" here and "Soup\nLate" after the insert, "Late" stays in the
  // box.
  const std::string parsed = titles_text();
  title_lines::ParsedLines lines = _resolve();
  if (lines.titles.empty()) {
    app.dialogs().show_info("Vestaloom", ENTER_TITLE_MESSAGE);
    return false;
  }
  _save_options();
  _save_style_options_silent();
  auto [custom_prompt, toggles] = _current_custom_prompt();
  std::vector<std::optional<std::string>> links(lines.links.begin(), lines.links.end());
  std::vector<std::optional<std::string>> boards(lines.boards.begin(), lines.boards.end());
  // An insert that throws leaves here with the box and the draft as they were, so the titles can
  // be added again.
  ids = db::add_titles(lines.titles, links, boards, _effective_style(), tk::get_var(var_niche), custom_prompt,
                       toggles);
  std::string keep = text_after_add(parsed, titles_text());
  tk::call({text, "delete", "1.0", "end"});
  if (!keep.empty()) tk::call({text, "insert", "1.0", keep});
  _clear_draft();
  return true;
}

void GenerateSection::add_to_queue() {
  std::vector<std::int64_t> ids;
  if (!add_titles_from_box(ids)) return;
  app.dialogs().show_info("Vestaloom", added_message(ids.size()));
}

void GenerateSection::add_and_generate() {
  std::vector<std::int64_t> ids;
  if (!add_titles_from_box(ids)) return;
  // This screen is torn down here: nothing of it may be touched afterwards.
  app.start_generation_in_queue(ids);
}

}  // namespace vestaloom::screens::generate
