// Reads rows of cells from lines that are already split and carry no line breaks, the way the
// standard CSV reader does: quoted cells may hold the delimiter and doubled quotes, and a quoted
// cell still open at the end of a line continues on the next one, joined with nothing between.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "titles/csv_dialect.h"

namespace vestaloom::csv_reader {

using Row = std::vector<std::string>;

// The longest cell the reader accepts, in characters; a longer one is a ValueError.
inline constexpr std::size_t FIELD_LIMIT = 131072;

// One row per record; an empty line gives a row with no cells.
std::vector<Row> read_rows(const std::vector<std::string>& lines, const csv_dialect::Dialect& dialect);

}  // namespace vestaloom::csv_reader
