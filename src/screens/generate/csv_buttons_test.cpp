/*
 * Drives the CSV buttons through a real window with scripted file dialogs and files in a temporary
 * home. Each test queues the paths the dialogs will answer with, presses the button, then compares
 * the recorded dialog calls with the box or the written file. A file dialog is recorded as a call
 * of its own, ahead of the message box that reports the outcome.
 */
#include <gtest/gtest.h>

#include "screens/generate/generate_test_support.h"
#include "screens/report_errors.h"
#include "testing/temp_home.h"

namespace vestaloom::screens::generate {
namespace {

namespace fs = std::filesystem;
using Strings = std::vector<std::string>;
using vestaloom::testing::read_file;
using vestaloom::testing::write_file;

TEST_F(GenerateTest, ImportAppendsTheFilesTitleLinesBelowWhatTheBoxHolds) {
  const fs::path csv = home.path() / "pins.csv";
  // The separator is a semicolon and the header row is in lower case; neither may end up in the
  // box.
  write_file(csv, "title;link;board\nSoup;;Dinners\nStew;https://stew.example\n");
  open("generate");
  GenerateSection& s = screen();
  set_box(s.text, "Typed line");
  // One answer is used up per press: the empty optional is the cancelled dialog, the path serves
  // the second press. That makes three calls, two file dialogs and one message.
  dialogs->files = {std::nullopt, csv.string()};
  invoke("Import CSV");  // cancelled: nothing happens
  invoke("Import CSV");
  ASSERT_EQ(dialogs->calls.size(), 3u);
  EXPECT_EQ(dialogs->calls[0].kind, "open");
  EXPECT_EQ(dialogs->calls[0].filters,
            (tk::Dialogs::Filters{{"CSV/Text", "*.csv *.txt"}, {"All files", "*.*"}}));
  EXPECT_EQ(dialogs->shown()[2], "info|Vestaloom|Imported 2 title(s) from CSV.");
  // The typed line had no newline at its end, yet the first import starts on a line of its own. An
  // empty link keeps its place when a board follows, while an empty last field is left out.
  EXPECT_EQ(box_text(s.text), "Typed line\nSoup |  | Dinners\nStew | https://stew.example\n");
}

TEST_F(GenerateTest, ImportProblemsAreReportedAndLeaveTheBoxAlone) {
  struct Case {
    std::string bytes;
    std::string shown_prefix;
  };
  const Case cases[] = {
      {" \r\n\t\n", "warning|Vestaloom|That file is empty."},
      {"Title,Link,Board\n", "warning|Vestaloom|No titles found in that file.\n\nHeader row detected: 'Title,Link,Board'"},
      {"", "error|Vestaloom|Couldn't read that file:\n\n"},  // a folder, not a file
  };
  open("generate");
  GenerateSection& s = screen();
  set_box(s.text, "Kept");
  for (const auto& c : cases) {
    // Empty bytes mark the case that needs a folder under the chosen name, so that reading it as a
    // file fails.
    const fs::path file = home.path() / (c.bytes.empty() ? "folder.csv" : "in.csv");
    if (c.bytes.empty()) fs::create_directories(file);
    else write_file(file, c.bytes);
    dialogs->calls.clear();
    dialogs->files = {file.string()};
    invoke("Import CSV");
    ASSERT_EQ(dialogs->calls.size(), 2u);
    EXPECT_EQ(dialogs->shown()[1].rfind(c.shown_prefix, 0), 0u) << dialogs->shown()[1] << " for " << c.shown_prefix;
    EXPECT_EQ(box_text(s.text), "Kept");
  }
}

TEST_F(GenerateTest, ExportWritesTheLinesAsTheyStandAndReportsAFailure) {
  open("generate");
  GenerateSection& s = screen();
  invoke("Export CSV");
  EXPECT_EQ(dialogs->shown(), Strings{"info|Vestaloom|Nothing to export yet — add or fetch some titles first."});

  dialogs->calls.clear();
  const fs::path out = home.path() / "pins.csv";
  // Longer than the export that follows, so writing over it in place would leave a tail that the
  // exact comparison below catches.
  write_file(out, "an older, longer file that must be replaced whole\n");
  set_box(s.text, "Soup || Dinners\nSalt, Pepper\n| orphan link");
  dialogs->files = {out.string()};
  invoke("Export CSV");
  ASSERT_EQ(dialogs->calls.size(), 2u);
  EXPECT_EQ(dialogs->calls[0].kind, "save");
  EXPECT_EQ(dialogs->calls[0].message, ".csv|pinterest_pins.csv");
  EXPECT_EQ(dialogs->calls[0].filters, (tk::Dialogs::Filters{{"CSV", "*.csv"}, {"All files", "*.*"}}));
  // The count covers the line that has a link but no title, since an export keeps lines that an
  // add would skip.
  EXPECT_EQ(dialogs->shown()[1], "info|Vestaloom|Saved 3 row(s) to:\n" + out.string());
  // The file starts with a UTF-8 byte order mark and ends its rows with CR LF; only the title that
  // contains a comma is quoted.
  EXPECT_EQ(read_file(out), "\xEF\xBB\xBFTitle,Link,Board\r\nSoup,,Dinners\r\n\"Salt, Pepper\",,\r\n,orphan link,\r\n");

  // A folder that does not exist: the error box names the failure, and nothing is left behind.
  dialogs->calls.clear();
  dialogs->files = {(home.path() / "missing" / "pins.csv").string()};
  invoke("Export CSV");
  ASSERT_EQ(dialogs->calls.size(), 2u);
  EXPECT_EQ(dialogs->calls[1].kind, "error");
  EXPECT_EQ(dialogs->calls[1].title, ERROR_TITLE);
  EXPECT_NE(dialogs->calls[1].message.find("Error: [Errno 2]"), std::string::npos) << dialogs->calls[1].message;
  EXPECT_FALSE(fs::exists(home.path() / "missing"));
}

}  // namespace
}  // namespace vestaloom::screens::generate
