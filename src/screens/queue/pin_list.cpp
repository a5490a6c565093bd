/*
 * Works out what each pin's row shows and keeps a Tk tree view in step with it. Pins become
 * ListRow values through plain functions, which need no widget, and PinList::show_rows compares
 * those with the rows it showed last. When the ids and their order are unchanged it rewrites only
 * the rows that differ, otherwise it rebuilds the list. The selection is dropped either way, and
 * because the item ids are the pin ids, a selection can be turned straight back into pins.
 */
#include "screens/queue/pin_list.h"

#include "support/pystr.h"
#include "tk/interp.h"

namespace vestaloom::screens::queue {

namespace {

// One column of the tree. The order of kColumns must match the order of the values that list_row
// builds, since Tk assigns the cells by position.
struct Column {
  const char* id;
  const char* heading;
  int width;
};
const Column kColumns[] = {
    {"id", "Id", 40}, {"title", "Title", 360}, {"status", "Status", 130}, {"provider", "Provider", 90},
    {"error", "Error", 260},
};

// Counted in characters and not in bytes; the ellipsis comes on top, so a cut error is 81
// characters long.
constexpr std::size_t kErrorCut = 80;

}  // namespace

const std::vector<std::pair<std::string, std::string>>& STATUS_LABELS() {
  static const std::vector<std::pair<std::string, std::string>> labels = {
      {"pending", "Pending"},
      {"ready", "Ready to post"},
      {"error", "Error"},
      {"quick_post_sent", "Sent (confirm & Mark Posted)"},
      {"posted", "\u2713 Posted"},
  };
  return labels;
}

// Unknown statuses come back unchanged, so a status without a label is still readable in the list.
std::string status_label(const std::string& status) {
  for (const auto& [s, label] : STATUS_LABELS()) {
    if (s == status) return label;
  }
  return status;
}

// Pending and the generating statuses get no tag, so their rows keep the tree's normal text
// colour.
std::string status_tag(const std::string& status) {
  if (status == "posted") return "posted";
  if (status == "quick_post_sent") return "sent";
  if (status == "error") return "error";
  if (status == "ready") return "ready";
  return "";
}

const std::vector<std::pair<std::string, std::string>>& TAG_COLOURS() {
  static const std::vector<std::pair<std::string, std::string>> colours = {
      {"posted", "#2e7d32"}, {"sent", "#b26a00"}, {"error", "#c62828"}, {"ready", "#1565c0"}};
  return colours;
}

// The byte count is the cheap test and settles most short errors. Eighty two-byte letters are 160
// bytes and go on to the character count, which finds 80 and keeps them whole.
std::string error_cell(const std::optional<std::string>& error) {
  if (!error || error->empty()) return "";
  // No more bytes than the cut means no more characters either.
  if (error->size() <= kErrorCut || pystr::length(*error) <= kErrorCut) return *error;
  return pystr::cut(*error, kErrorCut) + "\u2026";
}

std::string list_unreadable_status(const std::string& error) {
  return "The pin list could not be read, so it still shows the last pins read: " + error;
}

ListRow list_row(const db::PinRow& pin) {
  std::string id = std::to_string(pin.id);
  return ListRow{id,
                 {id, pin.title, status_label(pin.status), pin.provider_used.value_or(""), error_cell(pin.error)},
                 status_tag(pin.status)};
}

PinList::PinList(const std::string& parent) {
  std::vector<std::string> ids;
  for (const auto& c : kColumns) ids.emplace_back(c.id);
  tree_ = tk::make("ttk::treeview", parent,
                   {"-columns", tk::Arg(ids), "-show", "headings", "-height", 15, "-selectmode", "extended"});
  for (const auto& c : kColumns) {
    tk::call({tree_, "heading", c.id, "-text", c.heading});
    tk::call({tree_, "column", c.id, "-width", c.width, "-anchor", "w"});
  }
  for (const auto& [tag, colour] : TAG_COLOURS()) tk::call({tree_, "tag", "configure", tag, "-foreground", colour});
}

std::vector<ListRow> list_rows(const std::vector<db::PinRow>& pins) {
  std::vector<ListRow> rows;
  rows.reserve(pins.size());
  for (const auto& pin : pins) rows.push_back(list_row(pin));
  return rows;
}

void PinList::show(const std::vector<db::PinRow>& pins) { show_rows(list_rows(pins)); }

// The comparison uses shown_, so the widget's rows must not be changed anywhere but here and in
// rebuild, or a stale row would be taken for a current one.
void PinList::show_rows(std::vector<ListRow> rows) {
  for (const auto& [tag, colour] : TAG_COLOURS()) tk::call({tree_, "tag", "configure", tag, "-foreground", colour});
  if (!same_items(rows)) {
    rebuild(rows);
  } else {
    // The same pins in the same order: only the rows whose cells changed are rewritten, which
    // shows the same list as a rebuild at a fraction of its cost during a run.
    for (std::size_t i = 0; i < rows.size(); ++i) {
      if (rows[i] == shown_[i]) continue;
      // An empty list is passed on purpose when the row has no tag: it takes the old tag away.
      // Otherwise a pin going from error to pending would stay in the error colour.
      std::vector<std::string> tags;
      if (!rows[i].tag.empty()) tags.push_back(rows[i].tag);
      tk::call({tree_, "item", rows[i].item, "-values", tk::Arg(rows[i].values), "-tags", tk::Arg(tags)});
    }
    // A rebuild loses the selection along with the deleted items. This path keeps the items, so it
    // has to clear the selection itself to end in the same state.
    if (!tk::call({tree_, "selection"}).empty()) tk::call({tree_, "selection", "set", tk::Arg(std::vector<std::string>{})});
  }
  // Comes last because the steps above need both the old and the new rows.
  shown_ = std::move(rows);
}

// Compares item ids and their order only; changed cells are left to the caller. The size check
// also keeps the indexing of shown_ within range.
bool PinList::same_items(const std::vector<ListRow>& rows) const {
  if (rows.size() != shown_.size()) return false;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (rows[i].item != shown_[i].item) return false;
  }
  return true;
}

void PinList::rebuild(const std::vector<ListRow>& rows) {
  // One delete for all rows and inserts at the top in reverse order: the same list as deleting
  // one by one and appending, without walking the whole list for every row.
  tk::call({tree_, "delete", tk::Arg(tk::call_list({tree_, "children", ""}))});
  const tk::Arg tree(tree_), insert("insert"), root(""), top(0), id_opt("-id"), values_opt("-values"),
      tags_opt("-tags");
  for (auto it = rows.rbegin(); it != rows.rend(); ++it) {
    // Each insert goes to index 0. For rows 9, 8, 7 the loop inserts 7, then 8 above it, then 9 on
    // top, which gives the wanted order.
    tk::Args words{tree, insert, root, top, id_opt, it->item, values_opt, tk::Arg(it->values)};
    if (!it->tag.empty()) {
      words.push_back(tags_opt);
      words.emplace_back(std::vector<std::string>{it->tag});
    }
    tk::call(words);
  }
}

std::vector<std::int64_t> PinList::selected() const {
  // Tk lists the selection in the list's order, top to bottom, whatever the clicking order.
  std::vector<std::int64_t> ids;
  // The number parses because list_row uses the pin id in decimal as the item id.
  for (const auto& item : tk::call_list({tree_, "selection"})) ids.push_back(std::stoll(item));
  return ids;
}

std::optional<std::int64_t> PinList::first_selected() const {
  auto ids = selected();
  if (ids.empty()) return std::nullopt;
  return ids.front();
}

}  // namespace vestaloom::screens::queue
