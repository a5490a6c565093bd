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
};
ListRow list_row(const db::PinRow& pin);

// The themed tree view in headings-only mode with the five columns; packed by the caller.
class PinList {
 public:
  explicit PinList(const std::string& parent);
  const std::string& path() const { return tree_; }
  // Replaces every row with one per pin, in the order given; drops the selection.
  void show(const std::vector<db::PinRow>& pins);
  // The ids of the selected rows from top to bottom; the first of them, or nullopt.
  std::vector<std::int64_t> selected() const;
  std::optional<std::int64_t> first_selected() const;

 private:
  std::string tree_;
};

}  // namespace vestaloom::screens::queue
