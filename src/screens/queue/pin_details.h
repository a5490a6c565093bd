// The details window of one pin: every text the pin has, whole and read-only, as it was when
// the window opened.
#pragma once

#include <string>
#include <vector>

#include "store/db.h"

namespace vestaloom::screens::queue {

struct DetailField {
  std::string label;
  std::string value;  // "(none)" for an empty or missing value
};
// The fields in their order; the error only when the pin has one.
std::vector<DetailField> detail_fields(const db::PinRow& pin);
std::string details_title(std::int64_t pin_id);

// Opens a new, non-modal window of the main window with the pin's fields; returns its path.
std::string show_pin_details(const db::PinRow& pin);

}  // namespace vestaloom::screens::queue
