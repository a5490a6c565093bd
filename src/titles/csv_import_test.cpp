#include "titles/csv_import.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "support/errors.h"
#include "support/files.h"
#include "testing/child_process.h"
#include "testing/temp_home.h"
#include "titles/csv_decoding.h"
#include "titles/csv_dialect.h"
#include "titles/csv_reader.h"

namespace vestaloom::csv_import {
namespace {

namespace fs = std::filesystem;
using Strings = std::vector<std::string>;
using vestaloom::testing::read_file;
using vestaloom::testing::write_file;
using Status = ImportOutcome::Status;

TEST(CsvDecoding, TriesUtf8ThenStrictWindows1252ThenLatin1) {
  using csv_decoding::Encoding;
  struct Case {
    const char* name;
    std::string raw, text;
    Encoding enc;
  };
  const Case cases[] = {
      {"utf-8", "Cr\xC3\xA8me br\xC3\xBBl\xC3\xA9" "e", "Crème brûlée", Encoding::Utf8},
      {"utf-8 with BOM", "\xEF\xBB\xBF" "Cr\xC3\xA8me", "Crème", Encoding::Utf8},
      {"windows-1252", "Cr\xE8me \x80 \x96", "Crème € –", Encoding::Windows1252},
      {"byte 0x81 forces latin-1", "\x80 \x81", "\u0080 \u0081", Encoding::Latin1},
      {"byte 0x9D forces latin-1", "Cr\xE8me\x9D", "Crème\u009d", Encoding::Latin1},
  };
  for (const auto& c : cases) {
    auto d = csv_decoding::decode_import_bytes(c.raw);
    EXPECT_EQ(d.text, c.text) << c.name;
    EXPECT_EQ(d.encoding, c.enc) << c.name;
  }
}

TEST(CsvDialect, DetectsDelimiterAlsoFromOneLine) {
  struct Case {
    const char* sample;
    char delimiter;  // 0: detection fails
  };
  const Case cases[] = {
      {"title;link;board\nSoup;;Dinners\n", ';'},
      {"title;link;board", ';'},
      {"Title\tLink\tBoard", '\t'},
      {"Title,Link,Board\r\nSoup, hot;x,http://a,b\r\n", ','},
      {"\"a;b\",c\n\"d;e\",f\n", ','},  // delimiters inside quotes do not count
      {"Soup\nStew\nPie\n", 0},
      {"Soup; hot\nStew\nPie\nCake\n", 0},  // one stray ";" in a title list is no delimiter
  };
  for (const auto& c : cases) {
    auto d = csv_dialect::sniff(c.sample, ",;\t");
    if (c.delimiter == 0) {
      EXPECT_FALSE(d.has_value()) << c.sample;
    } else {
      ASSERT_TRUE(d.has_value()) << c.sample;
      EXPECT_EQ(d->delimiter, c.delimiter) << c.sample;
    }
  }
}

TEST(CsvReader, QuotedCellsDoubledQuotesAndCellsAcrossLines) {
  auto rows = csv_reader::read_rows({"\"a, b\",\"say \"\"hi\"\"\",c", "", "\"open", "continued\",x", "p, q"},
                                    csv_dialect::EXCEL);
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_EQ(rows[0], (Strings{"a, b", "say \"hi\"", "c"}));
  EXPECT_TRUE(rows[1].empty());
  EXPECT_EQ(rows[2], (Strings{"opencontinued", "x"}));
  EXPECT_EQ(rows[3], (Strings{"p", " q"}));
  // A quote left open at the end of the input keeps what it holds.
  EXPECT_EQ(csv_reader::read_rows({"\"never closed"}, csv_dialect::EXCEL).at(0), Strings{"never closed"});
}

TEST(CsvImport, HeaderRuleAndColumns) {
  struct Case {
    const char* name;
    std::string raw;
    Strings lines;
  };
  const Case cases[] = {
      {"semicolon header", "title;link;board\nSoup;;Dinners\n", {"Soup |  | Dinners"}},
      {"trimmed upper-case header", " TITLE ,Board\nSoup,Dinners\nStew\n", {"Soup |  | Dinners", "Stew"}},
      {"title not first: no header", "Link,Title,Board\nSoup,http://x\n", {"Link | Title | Board", "Soup | http://x"}},
      {"blank first line: no header", "\ntitle,link\nSoup,http://x\n", {"title | link", "Soup | http://x"}},
      {"columns by name in any order", "Title,Board,Link\nSoup,Dinners,http://x\n", {"Soup | http://x | Dinners"}},
      // A repeated name reads its rightmost column; a row too short to reach it has that cell empty.
      {"duplicate column: rightmost wins", "title,link,LINK \nSoup,http://a,http://b\nStew,http://c\n",
       {"Soup | http://b", "Stew"}},
      {"duplicate title: rightmost, else skipped", "title,link,Title\nSoup,http://a,Stew\nPie,http://b\n",
       {"Stew | http://a"}},
      {"header row: long and short rows", "title,link,board\na,b,c,d,e\nf\n", {"a | b | c", "f"}},
      {"no header: extra cells ignored", "a,b,c,d,e\n", {"a | b | c"}},
      {"empty titles skipped", "title,link\n  ,http://x\nSoup,\n", {"Soup"}},
      {"no header: empty first cell skipped", ",http://x\nSoup\n", {"Soup"}},
      {"unquoted comma splits", "Vegan soup, hearty\n", {"Vegan soup | hearty"}},
      {"quoted comma stays", "\"Vegan soup, hearty\"\n", {"Vegan soup, hearty"}},
      {"pipe copied as is", "Vegan | Soup\n", {"Vegan | Soup"}},
      {"tab separated", "Title\tLink\nSoup\thttp://x\n", {"Soup | http://x"}},
      {"quoted cell across lines", "title,link\n\"Soup\nof the day\",http://x\n", {"Soupof the day | http://x"}},
  };
  for (const auto& c : cases) {
    ImportOutcome o = import_bytes(c.raw);
    EXPECT_EQ(o.status, Status::Imported) << c.name << ": " << o.message;
    EXPECT_EQ(o.lines, c.lines) << c.name;
  }
  ImportOutcome o = import_bytes("Soup\nStew\n");
  EXPECT_EQ(o.message, "Imported 2 title(s) from CSV.");
  EXPECT_EQ(o.box, Box::Info);
}

TEST(CsvImport, EmptyUnreadableAndTitleless) {
  for (std::string raw : {std::string(""), std::string(" \t\r\n\v\f"), std::string("\xEF\xBB\xBF"),
                          std::string("\xEF\xBB\xBF\r\n")}) {
    ImportOutcome o = import_bytes(raw);
    EXPECT_EQ(o.status, Status::Empty);
    EXPECT_EQ(o.message, "That file is empty.");
    EXPECT_EQ(o.box, Box::Warning);
  }

  ImportOutcome header_only = import_bytes("Title,Link,Board\r\n");
  EXPECT_EQ(header_only.status, Status::NoTitles);
  EXPECT_EQ(header_only.message,
            "No titles found in that file.\n\nHeader row detected: 'Title,Link,Board'\n\nMake sure it has a 'Title' "
            "column (Link and Board are optional), and that it's actually comma- or semicolon-separated.");
  EXPECT_NE(import_bytes("Title\tLink\tBoard\n").message.find("detected: 'Title\\tLink\\tBoard'"), std::string::npos);

  testing::TempHome home;
  ImportOutcome missing = import_file(home.path() / "nope.csv");
  EXPECT_EQ(missing.status, Status::Unreadable);
  EXPECT_EQ(missing.box, Box::Error);
  EXPECT_EQ(missing.message.rfind("Couldn't read that file:\n\n", 0), 0u);

  ImportOutcome huge = import_bytes("\"" + std::string(csv_reader::FIELD_LIMIT + 1, 'x') + "\"\n");
  EXPECT_EQ(huge.status, Status::Unreadable);
  EXPECT_NE(huge.message.find("field larger than field limit"), std::string::npos);
}

TEST(CsvImport, AFifoIsUnreadableWithoutWaitingOnIt) {
  testing::TempHome home;
  const std::filesystem::path fifo = home.path() / "titles.csv";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const auto outcome = testing::answer_within(10, [&] {
    ImportOutcome o = import_file(fifo);
    return std::string(o.status == Status::Unreadable && o.box == Box::Error ? "error box: " : "other: ") + o.message;
  });
  EXPECT_EQ(outcome, "error box: Couldn't read that file:\n\nIs a FIFO, not a regular file: '" + fifo.string() + "'")
      << "nullopt: the import waited on the FIFO";
}

// A file far too large to be a list of titles (a video picked by mistake; sparse here, so it
// costs no disk) is refused before it is read, with its size.
TEST(CsvImport, AFileFarTooLargeIsUnreadableWithItsSize) {
  testing::TempHome home;
  const fs::path big = home.path() / "titles.csv";
  write_file(big, "Title\nOne\n");
  fs::resize_file(big, files::PICKED_FILE_LIMIT + 1);
  ImportOutcome o = import_file(big);
  EXPECT_EQ(o.status, Status::Unreadable);
  EXPECT_EQ(o.box, Box::Error);
  EXPECT_EQ(o.message, "Couldn't read that file:\n\nIs too large to read (64.1 MB; at most 64 MB): '" + big.string() + "'");
}

TEST(CsvImport, QuotedLiteralLikePython) {
  struct Case {
    std::string in, out;
  };
  const Case cases[] = {
      {"", "''"},
      {"it's", "\"it's\""},
      {"it's \"x\"", "'it\\'s \"x\"'"},
      {"a\\b", "'a\\\\b'"},
      {"a\tb", "'a\\tb'"},
      {"\x01\u0085\u00e9", "'\\x01\\x85\u00e9'"},
      {"\u200b\u2028 \u00a0", "'\\u200b\\u2028 \\xa0'"},
      {"\U000E0001", "'\\U000e0001'"},
  };
  for (const auto& c : cases) EXPECT_EQ(quoted_literal(c.in), c.out) << c.in;
}

TEST(CsvExport, ExactBytesAndRoundTrip) {
  auto entries = title_lines::parse_lines("Soup | | Dinners\n");
  EXPECT_EQ(export_bytes(entries), "\xEF\xBB\xBFTitle,Link,Board\r\nSoup,,Dinners\r\n");

  const std::string box = "Soup, hot | http://x?a=1,2 | Dinners\nSay \"hi\"\nPlain | http://y\n| http://orphan\n";
  auto parsed = title_lines::parse_lines(box);
  EXPECT_EQ(export_bytes(parsed),
            "\xEF\xBB\xBFTitle,Link,Board\r\n\"Soup, hot\",\"http://x?a=1,2\",Dinners\r\n\"Say \"\"hi\"\"\",,\r\n"
            "Plain,http://y,\r\n,http://orphan,\r\n");

  testing::TempHome home;
  auto path = home.path() / "pins.csv";
  export_file(path, parsed);
  EXPECT_EQ(saved_message(parsed.titles.size(), path.string()), "Saved 4 row(s) to:\n" + path.string());
  ImportOutcome back = import_file(path);
  ASSERT_EQ(back.status, Status::Imported) << back.message;
  EXPECT_EQ(back.lines, (Strings{"Soup, hot | http://x?a=1,2 | Dinners", "Say \"hi\"", "Plain | http://y"}));
}

TEST(CsvExport, AReplacedFileKeepsItsAccessRights) {
  vestaloom::testing::TempHome home;
  title_lines::ParsedLines entries{{"Soup"}, {""}, {"Dinners"}};
  for (fs::perms mode : {fs::perms::owner_read | fs::perms::owner_write,
                         fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                             fs::perms::group_write | fs::perms::others_read}) {
    const fs::path out = home.path() / "pins.csv";
    write_file(out, "older\n");
    fs::permissions(out, mode);
    export_file(out, entries);
    EXPECT_EQ(read_file(out), "\xEF\xBB\xBFTitle,Link,Board\r\nSoup,,Dinners\r\n");
    EXPECT_EQ(fs::status(out).permissions() & fs::perms::all, mode);
  }
  // Through a link: the link stays, and the file it names gets the export with its own rights.
  const fs::path kept = home.path() / "sheets" / "pins.csv";
  write_file(kept, "older\n");
  fs::permissions(kept, fs::perms(0600));
  fs::create_symlink("sheets/pins.csv", home.path() / "link.csv");
  export_file(home.path() / "link.csv", entries);
  EXPECT_TRUE(fs::is_symlink(home.path() / "link.csv"));
  EXPECT_EQ(read_file(kept), "\xEF\xBB\xBFTitle,Link,Board\r\nSoup,,Dinners\r\n");
  EXPECT_EQ(fs::status(kept).permissions() & fs::perms::all, fs::perms(0600));
}

TEST(CsvExport, AFifoIsRefusedWithoutWaitingOnIt) {
  testing::TempHome home;
  const std::filesystem::path fifo = home.path() / "pins.csv";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const auto outcome = testing::answer_within(10, [&] {
    try {
      export_file(fifo, title_lines::parse_lines("Soup\n"));
      return std::string("written");
    } catch (const vestaloom::Error& e) {
      return std::string(e.kind()) + ": " + e.what();
    }
  });
  EXPECT_EQ(outcome, "OSError: Is a FIFO, not a regular file: '" + fifo.string() + "'")
      << "nullopt: the export waited on the FIFO";
  EXPECT_TRUE(std::filesystem::is_fifo(fifo));
}

}  // namespace
}  // namespace vestaloom::csv_import
