// The Queue screen's pin list: what each pin's row shows (status label, colour tag, cut error)
// as plain functions, and the tree view widget that holds one row per pin.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "store/db.h"

namespace vestaloom::screens::queue {

// The display name of each pin status that has one, in table order.
const std::vector<std::pair<std::string, std::string>>& STATUS_LABELS();
// The status's label, or the status itself when it has none ("generating_meta").
std::string status_label(const std::string& status);
// The row's colour tag ("posted", "sent", "error", "ready"), or "" for none.
std::string status_tag(const std::string& status);
// The text colour of each tag.
const std::vector<std::pair<std::string, std::string>>& TAG_COLOURS();
// The Error cell: the error, cut to 80 characters and "…" when longer; "" when there is none.
std::string error_cell(const std::optional<std::string>& error);

// The status line when the store could not be read for a refresh.
std::string list_unreadable_status(const std::string& error);

struct ListRow {
  std::string item;  // the row's item id: the pin id in decimal
  std::vector<std::string> values;  // id, title, status label, provider, error cell
  std::string tag;
  bool operator==(const ListRow&) const = default;
};
ListRow list_row(const db::PinRow& pin);
std::vector<ListRow> list_rows(const std::vector<db::PinRow>& pins);

// The themed tree view in headings-only mode with the five columns; packed by the caller.
class PinList {
 public:
  explicit PinList(const std::string& parent);
  const std::string& path() const { return tree_; }
  // Makes the list one row per pin, in the order given, and drops the selection.
  void show(const std::vector<db::PinRow>& pins);
  // The same from rows worked out elsewhere (off the GUI thread).
  void show_rows(std::vector<ListRow> rows);
  // The ids of the selected rows from top to bottom; the first of them, or nullopt.
  std::vector<std::int64_t> selected() const;
  std::optional<std::int64_t> first_selected() const;

 private:
  void rebuild(const std::vector<ListRow>& rows);
  bool same_items(const std::vector<ListRow>& rows) const;

  std::string tree_;
  std::vector<ListRow> shown_;  // what the widget holds now, row for row
};

}  // namespace vestaloom::screens::queue
