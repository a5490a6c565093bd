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

// The reader a line at a time, for input too large to hold as rows as well.
class RowReader {
 public:
  explicit RowReader(const csv_dialect::Dialect& dialect) : d_(dialect) {}
  // Feeds one line; true when it completed a row, to be taken with take_row.
  bool feed(std::string_view line);
  // At the end of the input: true when a quoted cell still open makes one last row, kept as
  // the lenient reader keeps it.
  bool finish();
  Row take_row();

 private:
  enum class State { StartRecord, StartField, InField, InQuotedField, QuoteInQuotedField };
  void add(char c);
  void save_field();
  void step(char c);
  void end_of_line();

  csv_dialect::Dialect d_;
  State state_ = State::StartRecord;
  Row row_;
  std::string field_;
  std::size_t field_chars_ = 0;
};

// One row per record; an empty line gives a row with no cells.
std::vector<Row> read_rows(const std::vector<std::string>& lines, const csv_dialect::Dialect& dialect);

}  // namespace vestaloom::csv_reader
