#include "titles/csv_reader.h"

#include <utility>

#include "support/errors.h"

namespace vestaloom::csv_reader {

bool RowReader::feed(std::string_view line) {
  for (char c : line) step(c);
  end_of_line();
  return state_ == State::StartRecord;
}

bool RowReader::finish() {
  if (state_ == State::StartRecord) return false;
  save_field();
  state_ = State::StartRecord;
  return true;
}

Row RowReader::take_row() { return std::exchange(row_, {}); }

void RowReader::add(char c) {
  if ((static_cast<unsigned char>(c) & 0xC0) != 0x80 && ++field_chars_ > FIELD_LIMIT)
    throw ValueError("field larger than field limit (" + std::to_string(FIELD_LIMIT) + ")");
  field_ += c;
}

void RowReader::save_field() {
  row_.push_back(std::exchange(field_, {}));
  field_chars_ = 0;
}

void RowReader::step(char c) {
  switch (state_) {
    case State::StartRecord:
    case State::StartField:
      state_ = State::StartField;
      if (c == d_.quotechar) state_ = State::InQuotedField;
      else if (c == ' ' && d_.skipinitialspace) {}
      else if (c == d_.delimiter) save_field();
      else { add(c); state_ = State::InField; }
      break;
    case State::InField:
      if (c == d_.delimiter) { save_field(); state_ = State::StartField; }
      else add(c);
      break;
    case State::InQuotedField:
      if (c == d_.quotechar) state_ = d_.doublequote ? State::QuoteInQuotedField : State::InField;
      else add(c);
      break;
    case State::QuoteInQuotedField:
      if (c == d_.quotechar) { add(c); state_ = State::InQuotedField; }
      else if (c == d_.delimiter) { save_field(); state_ = State::StartField; }
      else { add(c); state_ = State::InField; }
      break;
  }
}

void RowReader::end_of_line() {
  switch (state_) {
    case State::StartRecord:  // an empty line: a row with no cells
      break;
    case State::InQuotedField:  // the cell goes on in the next line
      break;
    default:
      save_field();
      state_ = State::StartRecord;
  }
}

std::vector<Row> read_rows(const std::vector<std::string>& lines, const csv_dialect::Dialect& dialect) {
  std::vector<Row> rows;
  RowReader p(dialect);
  for (const auto& line : lines)
    if (p.feed(line)) rows.push_back(p.take_row());
  if (p.finish()) rows.push_back(p.take_row());
  return rows;
}

}  // namespace vestaloom::csv_reader
