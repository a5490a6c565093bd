// The Titles panel's "Import CSV" and "Export CSV": file dialogs and message boxes around the
// CSV reader and writer; the export replaces its target only once the new file is complete.

#include "app/vestaloom_app.h"
#include "screens/generate/generate_screen.h"
#include "screens/generate/titles_panel.h"
#include "titles/csv_import.h"

namespace vestaloom::screens::generate {

namespace {

tk::Dialogs::Filters filters(const csv_import::FileFilter* begin, const csv_import::FileFilter* end) {
  tk::Dialogs::Filters out;
  for (auto* f = begin; f != end; ++f) out.emplace_back(std::string(f->first), std::string(f->second));
  return out;
}

}  // namespace

void GenerateSection::import_csv() {
  auto path = app.dialogs().ask_open_filename(
      "", filters(std::begin(csv_import::IMPORT_FILTERS), std::end(csv_import::IMPORT_FILTERS)));
  if (!path || path->empty()) return;
  csv_import::ImportOutcome outcome = csv_import::import_file(*path);
  switch (outcome.box) {
    case csv_import::Box::Warning:
      app.dialogs().show_warning("Vestaloom", outcome.message);
      return;
    case csv_import::Box::Error:
      app.dialogs().show_error("Vestaloom", outcome.message);
      return;
    case csv_import::Box::Info:
      break;
  }
  append_title_lines(text, outcome.lines);
  app.dialogs().show_info("Vestaloom", outcome.message);
}

void GenerateSection::export_csv() {
  title_lines::ParsedLines entries = _parse_lines();
  if (entries.titles.empty()) {
    app.dialogs().show_info("Vestaloom", std::string(csv_import::NOTHING_TO_EXPORT_MESSAGE));
    return;
  }
  auto path = app.dialogs().ask_save_filename(
      "", filters(std::begin(csv_import::EXPORT_FILTERS), std::end(csv_import::EXPORT_FILTERS)),
      std::string(csv_import::EXPORT_DEFAULT_EXTENSION), std::string(csv_import::EXPORT_INITIAL_NAME));
  if (!path || path->empty()) return;
  csv_import::export_file(*path, entries);  // a failure reaches the error box of the button's handler
  app.dialogs().show_info("Vestaloom", csv_import::saved_message(entries.titles.size(), *path));
}

}  // namespace vestaloom::screens::generate
