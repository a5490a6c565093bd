/*
 * Checks the parts of the posting actions that need neither a window nor a running server: how
 * pins are sorted into groups, how the texts are put together, and which statuses a button may
 * change. Rows are built in memory, and the disk is played by two small functions, one answering
 * from a fixed set of paths and one that objects to no picture. The message functions read the
 * same structs that the sorting functions fill, so a change to a group can show up in the wording
 * tests too.
 */
#include "screens/queue/posting.h"

#include <gtest/gtest.h>

#include <set>

namespace vestaloom::screens::queue {
namespace {

db::PinRow pin(std::int64_t id, const std::string& status, std::optional<std::string> image,
               const std::string& title = "Title") {
  db::PinRow p;
  p.id = id;
  p.title = title;
  p.status = status;
  p.image_path = std::move(image);
  return p;
}

// Files that "exist" are the ones named here.
ImageExists on_disk(std::set<std::string> files) {
  // The set is copied into the returned function, so the function can outlive the argument. A row
  // without a path answers false before *p is read.
  return [files](const std::optional<std::string>& p) { return p && files.count(*p) > 0; };
}

// Every picture that exists can be sent.
std::optional<std::string> sendable(const std::optional<std::string>&) { return std::nullopt; }

TEST(QuickPostSelection, TheFirstMatchingTestDecides) {
  auto exists = on_disk({"/ok.png"});
  // Each row lands in one group: 3 sendable, 1 posted, 3 not ready and 1 missing make 8. The file
  // test comes before the posted test, so pin 5 is missing rather than skipped. Pins 6 and 7 go
  // through because an existing picture counts for more than their status.
  std::vector<std::optional<db::PinRow>> rows = {
      pin(1, "ready", "/ok.png"),         pin(2, "posted", "/ok.png"),   pin(3, "ready", std::nullopt),
      std::nullopt,                       pin(5, "posted", "/gone.png"), pin(6, "error", "/ok.png"),
      pin(7, "generating_meta", "/ok.png"), pin(8, "quick_post_sent", ""),
  };
  SelectedPins s = sort_selected(rows, exists, sendable);
  std::vector<std::int64_t> sent;
  for (const auto& p : s.sendable) sent.push_back(p.id);
  EXPECT_EQ(sent, (std::vector<std::int64_t>{1, 6, 7}));
  EXPECT_EQ(s.skipped_posted, 1);
  EXPECT_EQ(s.not_ready, 3) << "no path, empty path and a deleted row";
  EXPECT_EQ(s.missing_image, 1) << "a posted pin without its file counts as missing";
}

TEST(QuickPostSelection, MessagesNameOnlyTheCountsThatAreNotZero) {
  SelectedPins s;
  s.skipped_posted = 1;
  s.not_ready = 2;
  EXPECT_EQ(nothing_sendable_text(s),
            "None of the selected pins can be posted.\n\n1 are already marked Posted \u2014 Reset them to Ready "
            "first.\n\n2 aren't generated yet.");
  s.sendable.push_back(pin(1, "ready", "/ok.png"));
  // not_ready is still 2 here, yet the question does not mention it; that count appears only when
  // nothing can be sent.
  EXPECT_EQ(send_selected_question(s),
            "Send 1 selected pin(s) to Pinterest?\n(1 already-Posted pin(s) skipped.)\n\nThe browser opens and "
            "auto-fills the first. Use 'Next pin' in the banner to step through. Keep Vestaloom open.");
  s.missing_image = 3;
  s.skipped_posted = 0;
  EXPECT_EQ(send_selected_question(s).rfind(
                "Send 1 selected pin(s) to Pinterest?\n(3 pin(s) skipped \u2014 missing image file.)\n\nThe", 0),
            0u);
}

TEST(QuickPostAllReady, MissingFilesAreListedTenAtMost) {
  std::vector<db::PinRow> all;
  std::set<std::string> files;
  for (int i = 15; i >= 1; --i) {
    std::string path = "/p" + std::to_string(i) + ".png";
    // Pin 15 gets sixty times 'a' + 15, which is 'p'. Files exist for pins 3, 2 and 1, so 12 of
    // the 15 are missing.
    all.push_back(pin(i, "ready", path, std::string(60, 'a' + static_cast<char>(i % 26))));
    if (i <= 3) files.insert(path);
  }
  all.push_back(pin(20, "ready", ""));        // no path: ignored entirely
  all.push_back(pin(21, "posted", "/p1.png"));  // not ready
  ReadyPins r = split_ready(all, on_disk(files), sendable);
  ASSERT_EQ(r.missing.size(), 12u);
  ASSERT_EQ(r.usable.size(), 3u);
  EXPECT_EQ(r.usable.front().id, 3) << "newest first, as read";
  std::string w = missing_files_warning(r);
  EXPECT_EQ(w.rfind("12 'ready' pin(s) have no image file on disk (moved/deleted?) and will be SKIPPED:\n\n  \u2022 #15 ",
                    0),
            0u);
  EXPECT_NE(w.find("  \u2022 #15 " + std::string(50, 'p') + "\n"), std::string::npos) << "title cut to 50";
  EXPECT_NE(w.find("\n  \u2022 #6 "), std::string::npos);
  // The hash matters: "#15 " contains "5 " but not "#5 ".
  EXPECT_EQ(w.find("#5 "), std::string::npos) << "only the first ten";
  EXPECT_NE(w.find("\n  \u2026and 2 more\n\n3 pin(s) will still be sent. Regenerate the skipped ones to fix them."),
            std::string::npos);
}

TEST(StatusMoves, WhichPinsMarkAndResetChange) {
  struct Case {
    const char* status;
    std::optional<std::string> image;
    bool marks, resets;
  };
  // Marking depends on the status alone, while resetting also needs a non-empty path, as the last
  // two rows show.
  const Case cases[] = {
      {"pending", "/x.png", false, false},         {"generating_meta", "/x.png", false, false},
      {"generating_image", "/x.png", false, false}, {"error", "/x.png", false, false},
      {"ready", "/x.png", true, false},             {"quick_post_sent", "/x.png", true, true},
      {"posted", "/x.png", true, true},             {"posted", "", true, false},
      {"quick_post_sent", std::nullopt, true, false},
  };
  for (const auto& c : cases) {
    auto p = pin(1, c.status, c.image);
    EXPECT_EQ(marks_as_posted(p), c.marks) << c.status;
    EXPECT_EQ(resets_to_ready(p), c.resets) << c.status << " " << c.image.value_or("(null)");
  }
}

}  // namespace
}  // namespace vestaloom::screens::queue
