#include "titles/csv_import.h"

#include <cstdio>
#include <functional>

#include "support/errors.h"
#include "support/files.h"
#include "support/pystr.h"
#include "titles/csv_decoding.h"
#include "titles/csv_dialect.h"
#include "titles/csv_reader.h"
#include "titles/csv_writer.h"

namespace vestaloom::csv_import {

namespace {

using Status = ImportOutcome::Status;

bool ascii_blank(std::string_view raw) {
  // A byte-order mark alone counts as nothing too: such a file has no line to read.
  raw = files::skip_bom(raw);
  return raw.find_first_not_of(" \t\n\r\v\f") == std::string_view::npos;
}

std::string norm(std::string_view s) { return pystr::lower(pystr::strip(s)); }

// The column a header names: the rightmost of that name (trimmed, lower-cased), as a reader
// keyed by name keeps the last column of a repeated name; npos when the header lacks it.
std::size_t column_of(const csv_reader::Row& header, std::string_view name) {
  for (std::size_t i = header.size(); i-- > 0;) {
    if (norm(header[i]) == name) return i;
  }
  return std::string::npos;
}

// Each row of text as soon as the reader completes it: a file of many rows is never held as
// lines or rows besides its text.
void each_row(std::string_view text, const csv_dialect::Dialect& d, const std::function<void(csv_reader::Row&&)>& fn) {
  csv_reader::RowReader reader(d);
  pystr::for_each_line(text, [&](std::string_view line) {
    if (reader.feed(line)) fn(reader.take_row());
  });
  if (reader.finish()) fn(reader.take_row());
}

// A row too short to reach a column has that cell empty.
std::string cell(const csv_reader::Row& row, std::size_t i) { return i < row.size() ? pystr::strip(row[i]) : ""; }

void add_line(std::vector<std::string>& lines, const std::string& title, const std::string& link,
              const std::string& board) {
  if (!title.empty()) lines.push_back(title_lines::make_line(title, link, board));
}

std::vector<std::string> lines_by_header(std::string_view text, const csv_dialect::Dialect& d) {
  std::vector<std::string> lines;
  bool header = true;
  std::size_t title = std::string::npos, link = std::string::npos, board = std::string::npos;
  each_row(text, d, [&](csv_reader::Row&& row) {
    if (header) {
      title = column_of(row, "title"), link = column_of(row, "link"), board = column_of(row, "board");
      header = false;
    } else if (!row.empty()) {
      add_line(lines, cell(row, title), cell(row, link), cell(row, board));
    }
  });
  return lines;
}

std::vector<std::string> lines_by_position(std::string_view text, const csv_dialect::Dialect& d) {
  std::vector<std::string> lines;
  each_row(text, d, [&](csv_reader::Row&& row) {
    if (!row.empty()) add_line(lines, cell(row, 0), cell(row, 1), cell(row, 2));
  });
  return lines;
}

ImportOutcome unreadable(const std::string& what) {
  ImportOutcome o;
  o.status = Status::Unreadable;
  o.box = Box::Error;
  o.message = "Couldn't read that file:\n\n" + what;
  return o;
}

ImportOutcome empty_file() {
  ImportOutcome o;
  o.status = Status::Empty;
  o.box = Box::Warning;
  o.message = std::string(EMPTY_FILE_MESSAGE);
  return o;
}

ImportOutcome read_titles(std::string_view text) {
  ImportOutcome o;
  std::string sample = pystr::cut(text, SAMPLE_CHARS);
  std::vector<std::string> sample_lines = pystr::splitlines(sample);
  if (sample_lines.empty()) throw ValueError("the file holds no line of text");
  o.header_line = sample_lines.front();
  csv_dialect::Dialect dialect = csv_dialect::sniff(sample, ",;\t").value_or(csv_dialect::EXCEL);
  auto first = csv_reader::read_rows({o.header_line}, dialect);
  bool has_header = !first.empty() && !first.front().empty() && norm(first.front().front()) == "title";
  o.lines = has_header ? lines_by_header(text, dialect) : lines_by_position(text, dialect);
  return o;
}

// The import of the decoded text.
ImportOutcome import_text(std::string_view text) {
  ImportOutcome o;
  try {
    o = read_titles(text);
  } catch (const std::exception& e) {
    return unreadable(e.what());
  }
  if (o.lines.empty()) {
    o.status = Status::NoTitles;
    o.box = Box::Warning;
    o.message = "No titles found in that file.\n\nHeader row detected: " + quoted_literal(o.header_line) +
                "\n\nMake sure it has a 'Title' column (Link and Board are optional), and that it's actually "
                "comma- or semicolon-separated.";
    return o;
  }
  o.message = "Imported " + std::to_string(o.lines.size()) + " title(s) from CSV.";
  return o;
}

// Decodes raw and then lets the bytes go when `owner` holds them (a file read here), before the
// rows are read: a large file is held once, not twice.
ImportOutcome import_raw(std::string_view raw, std::string* owner) {
  if (ascii_blank(raw)) return empty_file();
  std::string text;
  try {
    text = csv_decoding::decode_import_bytes(raw).text;
  } catch (const std::exception& e) {
    return unreadable(e.what());
  }
  if (owner) std::string().swap(*owner);
  return import_text(text);
}

}  // namespace

ImportOutcome import_bytes(std::string_view raw) { return import_raw(raw, nullptr); }

ImportOutcome import_file(const std::filesystem::path& path) {
  std::string raw;
  try {
    raw = files::read_file(path, files::PICKED_FILE_LIMIT);
  } catch (const std::exception& e) {
    return unreadable(e.what());
  }
  return import_raw(raw, &raw);
}

std::string quoted_literal(std::string_view text) {
  std::u32string u = pystr::to_u32(text);
  char32_t q = (u.find(U'\'') != std::u32string::npos && u.find(U'"') == std::u32string::npos) ? U'"' : U'\'';
  std::string out(1, static_cast<char>(q));
  char buf[16];
  for (char32_t c : u) {
    if (c == U'\\' || c == q) {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c == U'\t') {
      out += "\\t";
    } else if (c == U'\n') {
      out += "\\n";
    } else if (c == U'\r') {
      out += "\\r";
    } else if (!pystr::is_printable(c)) {
      unsigned v = static_cast<unsigned>(c);
      if (c <= 0xFF) std::snprintf(buf, sizeof buf, "\\x%02x", v);
      else if (c <= 0xFFFF) std::snprintf(buf, sizeof buf, "\\u%04x", v);
      else std::snprintf(buf, sizeof buf, "\\U%08x", v);
      out += buf;
    } else {
      out += pystr::to_utf8(c);
    }
  }
  out += static_cast<char>(q);
  return out;
}

std::string export_bytes(const title_lines::ParsedLines& entries) {
  std::string out = "\xEF\xBB\xBF";
  csv_writer::write_row(out, {"Title", "Link", "Board"});
  for (std::size_t i = 0; i < entries.titles.size(); ++i)
    csv_writer::write_row(out, {entries.titles[i], entries.links[i], entries.boards[i]});
  return out;
}

void export_file(const std::filesystem::path& path, const title_lines::ParsedLines& entries) {
  // Replacing a file keeps its access rights, as writing over it in place would.
  files::atomic_write(path, export_bytes(entries), files::current_mode(path));
}

std::string saved_message(std::size_t rows, const std::string& path) {
  return "Saved " + std::to_string(rows) + " row(s) to:\n" + path;
}

}  // namespace vestaloom::csv_import
