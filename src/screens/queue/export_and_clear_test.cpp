/*
 * Checks the texts and default ticks of the clear dialog as plain functions, then writes real
 * export files below a temporary home folder. The export tests share a fixture that sets up the
 * store first, so a test that adds no pins expects "[]" in its file. Between them they fix what a
 * caller may rely on: the bytes written, the rights of new and existing files, links being
 * followed, and an old export surviving a failed read.
 */
#include "screens/queue/export_and_clear.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "screens/queue/queue_test_support.h"
#include "store/db.h"

namespace vestaloom::screens::queue {
namespace {

TEST(ClearChoices, AscendingStatusesWithLabelsCountsAndDefaultTicks) {
  // The input is deliberately out of order. The result is sorted by the stored status and not by
  // the label, which is why "Sent (confirm & Mark Posted)", stored as quick_post_sent, comes
  // before "Ready to post".
  auto choices = clear_choices({{"ready", 1}, {"error", 3}, {"generating_meta", 2}, {"posted", 2},
                                {"quick_post_sent", 4}, {"pending", 5}, {"generating_image", 1}});
  std::vector<std::string> texts;
  std::vector<bool> ticks;
  for (const auto& c : choices) {
    texts.push_back(c.text);
    ticks.push_back(c.ticked);
  }
  EXPECT_EQ(texts, (std::vector<std::string>{"Error (3)", "generating_image (1)", "generating_meta (2)",
                                             "Pending (5)", "\u2713 Posted (2)", "Sent (confirm & Mark Posted) (4)",
                                             "Ready to post (1)"}));
  EXPECT_EQ(ticks, (std::vector<bool>{true, false, false, false, true, true, false}));
  EXPECT_EQ(clear_question(5), "Permanently delete 5 pin(s) from the list? This can't be undone.");
  EXPECT_EQ(cleared_text(4), "Cleared 4 pin(s).");
}

class ReadyExport : public ::testing::Test {
 protected:
  // The members are constructed before this body runs, so the temporary home is in place when the
  // store is set up.
  ReadyExport() { db::init_db(); }
  vestaloom::testing::TempHome home;
};

TEST_F(ReadyExport, WritesTheStoreTextAsUtf8WithoutAMark) {
  auto path = home.path() / "pins.json";
  write_ready_export(path);
  EXPECT_EQ(vestaloom::testing::read_file(path), "[]");
  testing::add_pin("Cr\u00e8me br\u00fbl\u00e9e \U0001f36e", "ready", {{"pin_title", "P"}});
  write_ready_export(path);
  std::string bytes = vestaloom::testing::read_file(path);
  EXPECT_EQ(bytes, with_system_line_ends(db::export_ready_pins_json()));
  EXPECT_NE(bytes.find("Cr\u00e8me br\u00fbl\u00e9e \U0001f36e"), std::string::npos);
  EXPECT_NE(bytes.substr(0, 3), "\xef\xbb\xbf");
}

TEST_F(ReadyExport, ANewFileGetsTheUsualModeLessTheUmask) {
  namespace fs = std::filesystem;
  const fs::path path = home.path() / "pins.json";
  // A new file gets 0666 with the umask's bits taken away: 0077 leaves 0600, 0022 leaves 0644 and
  // 0002 leaves 0664.
  for (auto [mask, mode] : {std::pair{0077u, 0600u}, std::pair{0022u, 0644u}, std::pair{0002u, 0664u}}) {
    // Each round needs a file that doesn't exist yet, because an existing one keeps the rights it
    // had.
    fs::remove(path);
    mode_t old = ::umask(mask);
    write_ready_export(path);
    ::umask(old);
    EXPECT_EQ(static_cast<unsigned>(fs::status(path).permissions() & fs::perms::all), mode) << std::oct << mask;
  }
}

TEST_F(ReadyExport, ThroughALinkTheFileItNamesGetsTheExportAndKeepsItsRights) {
  namespace fs = std::filesystem;
  const fs::path kept = home.path() / "shared" / "pins.json";
  vestaloom::testing::write_file(kept, "earlier export");
  fs::permissions(kept, fs::perms(0640));
  // The target is relative, so it is resolved from the folder that holds the link, which is the
  // home folder.
  fs::create_symlink("shared/pins.json", home.path() / "pins.json");
  write_ready_export(home.path() / "pins.json");
  EXPECT_TRUE(fs::is_symlink(home.path() / "pins.json"));
  EXPECT_EQ(vestaloom::testing::read_file(kept), "[]");
  EXPECT_EQ(fs::status(kept).permissions() & fs::perms::all, fs::perms(0640));
}

TEST_F(ReadyExport, AStoreFailureLeavesTheFileAsItWas) {
  auto path = home.path() / "pins.json";
  vestaloom::testing::write_file(path, "earlier export");
  testing::break_reads();
  EXPECT_THROW(write_ready_export(path), DatabaseError);
  testing::mend_reads();
  EXPECT_EQ(vestaloom::testing::read_file(path), "earlier export");
  // A missing folder is reported as an OSError and isn't created.
  EXPECT_THROW(write_ready_export(home.path() / "no such folder" / "x.json"), OSError);
}

}  // namespace
}  // namespace vestaloom::screens::queue
