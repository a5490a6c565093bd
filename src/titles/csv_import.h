// CSV import and export of title lines: a tolerant reader (encoding, delimiter and header found
// by looking) that turns a file into title lines, and a writer of one fixed form for spreadsheets.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "titles/title_lines.h"

namespace vestaloom::csv_import {

// A file-dialog filter: its label and its space-separated patterns.
using FileFilter = std::pair<std::string_view, std::string_view>;

inline constexpr std::string_view IMPORT_BUTTON = "Import CSV";
inline constexpr std::string_view EXPORT_BUTTON = "Export CSV";
inline constexpr FileFilter IMPORT_FILTERS[] = {{"CSV/Text", "*.csv *.txt"}, {"All files", "*.*"}};
inline constexpr FileFilter EXPORT_FILTERS[] = {{"CSV", "*.csv"}, {"All files", "*.*"}};
inline constexpr std::string_view EXPORT_DEFAULT_EXTENSION = ".csv";
inline constexpr std::string_view EXPORT_INITIAL_NAME = "pinterest_pins.csv";
inline constexpr std::string_view EMPTY_FILE_MESSAGE = "That file is empty.";
inline constexpr std::string_view NOTHING_TO_EXPORT_MESSAGE =
    "Nothing to export yet — add or fetch some titles first.";

// How many characters the dialect detection and the header test look at.
inline constexpr std::size_t SAMPLE_CHARS = 4096;

// The message box an outcome is shown in (each titled "Vestaloom").
enum class Box { Info, Warning, Error };

struct ImportOutcome {
  enum class Status { Imported, Empty, Unreadable, NoTitles } status = Status::Imported;
  Box box = Box::Info;
  std::string message;  // the box's text
  // One title line per row with a title (its cells trimmed), for title_lines::text_to_append;
  // only when Imported.
  std::vector<std::string> lines;
  std::string header_line;  // the file's first line as read for the header test
};

// The whole import after the file was read: never throws; a failure is the Unreadable outcome.
ImportOutcome import_bytes(std::string_view raw);
// Reads the file, then import_bytes; a failure to read is the Unreadable outcome too.
ImportOutcome import_file(const std::filesystem::path& path);

// A text as Python writes it as a quoted literal (repr): single quotes unless the text holds a
// single quote and no double quote; backslash, the quote, tab/CR/LF and non-printable characters
// escaped.
std::string quoted_literal(std::string_view text);

// The export file: UTF-8 with a byte-order mark, header "Title,Link,Board", one CR LF row per
// entry with the cells exactly as the title lines hold them.
std::string export_bytes(const title_lines::ParsedLines& entries);
// Writes export_bytes at path through a temporary file in the same folder, as atomic_write
// does; a file it replaces keeps its access rights. OSError when it cannot, leaving any earlier
// file at path untouched.
void export_file(const std::filesystem::path& path, const title_lines::ParsedLines& entries);
// "Saved {n} row(s) to:\n{path}".
std::string saved_message(std::size_t rows, const std::string& path);

}  // namespace vestaloom::csv_import
