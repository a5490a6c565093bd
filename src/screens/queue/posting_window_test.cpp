/*
 * Drives the posting buttons as a user would: a test stores pins, opens the screen with queue(),
 * selects rows and invokes a button by its label. It then compares the dialogs, the log pane, the
 * stored statuses and the handoff queue. By default the pins go to the quick_post queue, which can
 * be counted directly; setting handoff_override puts a fake in its place to report a wrong count
 * or to throw. The order under test is question, handoff, count check, then status writes, so a
 * failure before the writes must leave the statuses alone, while one during them must say that the
 * pins have already gone.
 */
#include "publish/local_server.h"
#include "publish/quick_post.h"
#include "screens/queue/queue_fixture.h"
#include "support/files.h"

namespace vestaloom::screens::queue {
namespace {

using testing::add_pin;
using testing::image_file;
using testing::QueueTest;

// A handoff whose server reports a chosen count, as when another window holds the port.
class MiscountingHandoff : public Handoff {
 public:
  // The count is fixed here and does not follow the pushes, so a test picks one that differs from
  // the number of pins it sends.
  explicit MiscountingHandoff(std::size_t reported) : reported(reported) {}
  // Counts calls, not pins: a batch of any size adds one, just as a single pin does.
  void push_one(const db::PinRow&) override { ++pushes; }
  void push_batch(const std::vector<db::PinRow>&) override { ++pushes; }
  std::size_t queue_size() override { return reported; }
  void clear_queue() override {}
  void open_pin_builder() override { ++opened; }
  std::size_t reported;
  // opened lets a test prove that the browser page stayed closed after a failed count check.
  int pushes = 0, opened = 0;
};

// Splits the log pane into lines and drops the nine characters of the stamp from each, so a line
// of 30 characters yields its last 21. Each line must be at least nine long, because the
// subtraction is unsigned. An empty pane gives an empty vector, which the tests that expect no log
// rely on.
std::vector<std::string> stamped_lines_without_stamp(const std::string& pane) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start < pane.size()) {
    std::size_t end = pane.find('\n', start);
    // A last line without a newline ends at the end of the text; start then moves past the size
    // and the loop stops.
    if (end == std::string::npos) end = pane.size();
    out.push_back(pane.substr(start + 9, end - start - 9));
    start = end + 1;
  }
  return out;
}

class Posting : public QueueTest {
 protected:
  std::vector<std::string> log_lines() {
    // Lets pending window events run first, so that the pane is read in its current state.
    tk::update();
    return stamped_lines_without_stamp(log_pane());
  }
  // Stores a pin with an image file and three texts derived from the title, and returns its id as
  // a string, which callers turn back into a number. "Ready one" gives "Ready one pin", "About
  // Ready one" and "Alt Ready one", the texts the clipboard test expects. Despite the name, the
  // status can be any other.
  std::string ready_pin(const std::string& title, const std::string& status = "ready") {
    return std::to_string(add_pin(title, status, {{"image_path", image_file(title)}, {"pin_title", title + " pin"},
                                                  {"pin_description", "About " + title},
                                                  {"alt_text", "Alt " + title}}));
  }
};

TEST_F(Posting, SelectedSendsTheOneSendablePinAloneAndCopiesItsTexts) {
  auto ready = std::stoll(ready_pin("Ready one"));
  auto posted = std::stoll(ready_pin("Posted one", "posted"));
  auto bare = add_pin("Not made yet", "pending");
  queue();
  // Three rows are selected but one can go, and that is what chooses the single-pin handoff with
  // its clipboard copy. The pending pin has no image path, so it is left out without a word in the
  // question.
  select({ready, posted, bare});
  invoke("Quick Post Selected");
  ASSERT_EQ(dialogs->calls.size(), 1u);
  EXPECT_EQ(dialogs->shown()[0],
            "ok_cancel|Quick Post Selected|Send 1 selected pin(s) to Pinterest?\n(1 already-Posted pin(s) skipped.)"
            "\n\nThe browser opens and auto-fills the first. Use 'Next pin' in the banner to step through. Keep "
            "Vestaloom open.");
  EXPECT_EQ(quick_post::pending_queue_size(), 1u);
  EXPECT_EQ(browser_.opened, (std::vector<std::string>{quick_post::PIN_BUILDER_URL}));
  ASSERT_EQ(clipboard_.texts.size(), 1u);
  EXPECT_EQ(clipboard_.texts[0], "PIN TITLE:\nReady one pin\n\nPIN DESCRIPTION:\nAbout Ready one\n\nALT TEXT:\nAlt Ready "
                         "one\n\nIMAGE FILE:\n" + *db::get_pin(ready)->image_path);
  EXPECT_EQ(status_of(ready), "quick_post_sent");
  EXPECT_EQ(status_of(posted), "posted");
  EXPECT_EQ(status_of(bare), "pending");
  // The two numbers have different sources: the first is the pins handed over, the second the size
  // the server reports afterwards.
  EXPECT_EQ(log_lines().back(), "Quick Post: sent 1 selected pin(s) (server confirmed 1 queued). After they're live, "
                                "select them and 'Mark as Posted'.");
  EXPECT_EQ(cells(ready)[2], "Sent (confirm & Mark Posted)") << "the list was refreshed";
}

TEST_F(Posting, SelectedSendsSeveralAsABatchWithoutTheClipboard) {
  auto a = std::stoll(ready_pin("First")), b = std::stoll(ready_pin("Second", "error"));
  auto gone = std::stoll(ready_pin("Moved away"));
  // The file is removed after the pin was stored, so the row still has its path and the pin counts
  // as missing its file, not as ungenerated.
  std::filesystem::remove(*db::get_pin(gone)->image_path);
  queue();
  select({a, b, gone});
  invoke("Quick Post Selected");
  EXPECT_NE(dialogs->shown()[0].find("Send 2 selected pin(s) to Pinterest?\n(1 pin(s) skipped \u2014 missing image "
                                     "file.)\n\n"),
            std::string::npos);
  // Two pins are left to send, which makes it a batch, and a batch leaves the clipboard untouched.
  EXPECT_EQ(quick_post::pending_queue_size(), 2u);
  EXPECT_TRUE(clipboard_.texts.empty());
  EXPECT_EQ(status_of(a), "quick_post_sent");
  EXPECT_EQ(status_of(b), "quick_post_sent") << "an error pin with its image file is sent";
  EXPECT_EQ(status_of(gone), "ready");
}

TEST_F(Posting, SelectedWithNothingToSendCancelOrAMiscountChangesNothing) {
  auto posted = std::stoll(ready_pin("Posted", "posted"));
  auto bare = add_pin("Bare", "pending");
  auto ok = std::stoll(ready_pin("Fine"));
  queue();
  // Three ways of stopping early follow: no selection, a selection with nothing to send, and a
  // refused question. Their boxes are read back by position further down, so the order of the
  // three calls matters.
  invoke("Quick Post Selected");
  select({posted, bare});
  invoke("Quick Post Selected");
  select({ok});
  // Refuses the one question of the next call. Tests that set no answers get past their questions.
  dialogs->answers = {false};
  invoke("Quick Post Selected");
  EXPECT_EQ(dialogs->shown().at(0), "info|Vestaloom|Select one or more rows first.");
  EXPECT_EQ(dialogs->shown().at(1),
            "info|Vestaloom|None of the selected pins can be posted.\n\n1 are already marked Posted \u2014 Reset "
            "them to Ready first.\n\n1 aren't generated yet.");
  EXPECT_EQ(dialogs->calls.at(2).kind, "ok_cancel");
  EXPECT_EQ(quick_post::pending_queue_size(), 0u);
  // Stopping early writes no log line, a cancelled question included.
  EXPECT_TRUE(log_lines().empty());

  // One pin is pushed and 0 are reported. The test keeps its own pointer to the fake so that it
  // can read opened afterwards.
  auto fake = std::make_shared<MiscountingHandoff>(0);
  handoff_override = fake;
  select({ok});
  invoke("Quick Post Selected");
  const std::string why = "The local handoff server reports 0 pins queued. It may not have started (port 8722 "
                          "blocked, or another Vestaloom window is already running and holding it).";
  EXPECT_EQ(dialogs->shown().back(), "error|Vestaloom \u2014 Quick Post failed|Sending pin(s) to the browser "
                                     "failed:\n\n" + why + "\n\nNothing was sent.");
  EXPECT_EQ(log_lines(), (std::vector<std::string>{"Quick Post FAILED: " + why}));
  // The browser page is opened only once the count has been confirmed, so a failed handoff does
  // not bring up a page with nothing to fill in.
  EXPECT_EQ(fake->opened, 0);
  EXPECT_EQ(status_of(ok), "ready");
}

TEST_F(Posting, AllReadySkipsMissingFilesAndAlwaysSendsABatch) {
  std::vector<std::int64_t> usable;
  // Twelve missing files exceed the ten lines a warning lists, which gives "and 2 more". The pin
  // without a path, added below, is in neither group and changes no count.
  for (int i = 0; i < 12; ++i) {
    auto id = std::stoll(ready_pin("Missing " + std::to_string(i)));
    std::filesystem::remove(*db::get_pin(id)->image_path);
  }
  usable.push_back(std::stoll(ready_pin("Usable")));
  add_pin("No path", "ready");
  auto sent_before = std::stoll(ready_pin("Already sent", "quick_post_sent"));
  queue();
  invoke("Quick Post ALL Ready (batch)");
  // The warning comes first and the question second; the warning only informs and does not stop
  // the batch.
  ASSERT_EQ(dialogs->calls.size(), 2u);
  EXPECT_EQ(dialogs->calls[0].kind, "warning");
  EXPECT_EQ(dialogs->calls[0].title, "Vestaloom \u2014 missing image files");
  EXPECT_NE(dialogs->calls[0].message.find("\n  \u2026and 2 more\n\n1 pin(s) will still be sent."), std::string::npos);
  EXPECT_EQ(dialogs->calls[1].title, "Batch Quick Post");
  EXPECT_EQ(dialogs->calls[1].message.rfind("Send 1 READY pin(s) to Pinterest for batch posting?", 0), 0u);
  EXPECT_EQ(quick_post::pending_queue_size(), 1u);
  EXPECT_TRUE(clipboard_.texts.empty()) << "one usable pin still goes as a batch";
  EXPECT_EQ(status_of(usable[0]), "quick_post_sent");
  EXPECT_EQ(status_of(sent_before), "quick_post_sent");
  EXPECT_EQ(log_lines().back(), "Quick Post batch: sent 1 READY pin(s) (server confirmed 1 queued). After they're "
                                "live, select them and 'Mark as Posted'.");

  // Stop browser queue empties what the batch left.
  dialogs->calls.clear();
  // Continues from the batch above because the message needs something to remove: the 1 is the pin
  // still queued from it.
  invoke("\u25a0 Stop browser queue");
  EXPECT_EQ(dialogs->shown(), (std::vector<std::string>{"info|Vestaloom|Browser queue cleared (1 pin(s) removed).\n\n"
                                                        "The extension won't receive any more pins until you Quick "
                                                        "Post again."}));
  EXPECT_EQ(log_lines().back(), "Cleared the browser queue (1 pin(s) removed). The extension will stop receiving "
                                "pins until you Quick Post again.");
  EXPECT_EQ(quick_post::pending_queue_size(), 0u);
}

TEST_F(Posting, AllReadyWithNothingUsableOrAMiscountSendsNothing) {
  queue();
  invoke("Quick Post ALL Ready (batch)");
  EXPECT_EQ(dialogs->calls.back().message.rfind("No pins are in 'Ready to post' state.\n\nOnly Ready pins", 0), 0u);
  // Added after queue() and without a refresh, yet the button finds it: the batch works from the
  // stored pins, not from the rows on show.
  auto lost = std::stoll(ready_pin("Lost"));
  std::filesystem::remove(*db::get_pin(lost)->image_path);
  dialogs->calls.clear();
  invoke("Quick Post ALL Ready (batch)");
  // With 1 missing and 0 usable pins the warning still appears, then an error box takes the place
  // of the question.
  ASSERT_EQ(dialogs->calls.size(), 2u);
  EXPECT_NE(dialogs->calls[0].message.find("\n\n0 pin(s) will still be sent."), std::string::npos);
  EXPECT_EQ(dialogs->shown()[1],
            "error|Vestaloom|None of the ready pins have a usable image file. Nothing to send.");

  // "Lost" is still stored and still ready, so its warning opens this round as well; the failure
  // is therefore looked up as the last box.
  auto a = std::stoll(ready_pin("A")), b = std::stoll(ready_pin("B"));
  // Reporting 1 of 2 shows that a partial count fails the batch too, not only a count of zero, and
  // that neither pin is then marked.
  handoff_override = std::make_shared<MiscountingHandoff>(1);
  dialogs->calls.clear();
  invoke("Quick Post ALL Ready (batch)");
  EXPECT_NE(dialogs->calls.back().message.find("Expected 2 pins queued but the local server reports 1."),
            std::string::npos);
  EXPECT_EQ(status_of(a), "ready");
  EXPECT_EQ(status_of(b), "ready");
  EXPECT_EQ(log_lines().back().rfind("Quick Post batch FAILED: Expected 2 pins queued", 0), 0u);
}

// A handoff whose batch fails on a picture, as when a file changed after it was checked.
class FailingPictureHandoff : public MiscountingHandoff {
 public:
  // The 0 would produce the port message if the count were checked, so a box with the picture's
  // message proves that the exception was reported instead.
  FailingPictureHandoff() : MiscountingHandoff(0) {}
  void push_batch(const std::vector<db::PinRow>&) override {
    throw FileNotFoundError("[Errno 2] No such file or directory: '/pins/7_Soup.png'");
  }
};

// A picture far too large for a pin (sparse, so it costs no disk) is skipped with its reason,
// as a missing one is, and the other pins go: through both buttons.
TEST_F(Posting, APictureFarTooLargeIsSkippedWithItsSizeAndTheOtherPinsGo) {
  const auto too_large = [&](const std::string& title) {
    auto id = std::stoll(ready_pin(title));
    const std::string path = *db::get_pin(id)->image_path;
    // One byte over the limit is enough. The size in the message is rounded up to 64.1 MB, so that
    // it does not read the same as the 64 MB limit beside it.
    std::filesystem::resize_file(path, files::PICKED_FILE_LIMIT + 1);
    // Returns the id together with the exact line expected for it, since the same line must appear
    // in the question, in the refusal and in the batch warning.
    return std::pair{id, "  \u2022 #" + std::to_string(id) + " " + title + ": Is too large to read (64.1 MB; at most "
                             "64 MB): '" + path + "'"};
  };
  auto [big, big_line] = too_large("Huge");
  auto good = std::stoll(ready_pin("Good")), other = std::stoll(ready_pin("Other"));
  queue();
  select({big, good, other});
  invoke("Quick Post Selected");
  ASSERT_EQ(dialogs->calls.size(), 1u);
  EXPECT_EQ(dialogs->calls[0].message.rfind("Send 2 selected pin(s) to Pinterest?\n(1 pin(s) skipped \u2014 image "
                                            "file can't be sent:\n" + big_line + ")\n\nThe browser opens",
                                            0),
            0u)
      << dialogs->calls[0].message;
  EXPECT_EQ(quick_post::pending_queue_size(), 2u);
  EXPECT_EQ(status_of(good), "quick_post_sent");
  EXPECT_EQ(status_of(big), "ready");

  // Selected alone, the same pin leaves nothing to send, so its line moves from the question into
  // the refusal.
  select({big});
  invoke("Quick Post Selected");
  EXPECT_EQ(dialogs->shown().back(), "info|Vestaloom|None of the selected pins can be posted.\n\n1 have an image file "
                                     "that can't be sent:\n" + big_line);

  // The first send left both pins as quick_post_sent, which the batch passes over; they must be
  // ready again to be picked up.
  db::update_pin(good, {{"status", "ready"}});
  db::update_pin(other, {{"status", "ready"}});
  dialogs->calls.clear();
  invoke("Quick Post ALL Ready (batch)");
  ASSERT_EQ(dialogs->calls.size(), 2u);
  EXPECT_EQ(dialogs->shown()[0], "warning|Vestaloom \u2014 unusable image files|1 'ready' pin(s) have an image file "
                                 "that can't be sent and will be SKIPPED:\n\n" + big_line +
                                     "\n\n2 pin(s) will still be sent.");
  EXPECT_EQ(dialogs->calls[1].title, "Batch Quick Post");
  // The same two pins were queued by the first send, and the count is 2 rather than 4: sending
  // again does not pile up copies.
  EXPECT_EQ(quick_post::pending_queue_size(), 2u);
  EXPECT_EQ(status_of(good), "quick_post_sent");
  EXPECT_EQ(status_of(other), "quick_post_sent");
  EXPECT_EQ(status_of(big), "ready");
}

// A batch that fails on a picture names the picture, without blaming another window or a
// firewall for it.
TEST_F(Posting, ABatchThatFailsOnAPictureBlamesNeitherTheServerNorAFirewall) {
  ready_pin("A");
  queue();
  handoff_override = std::make_shared<FailingPictureHandoff>();
  invoke("Quick Post ALL Ready (batch)");
  // The exception text is passed on word for word, and the box still says that nothing was sent
  // because the push itself failed.
  EXPECT_EQ(dialogs->shown().back(), "error|Vestaloom \u2014 Quick Post failed|Sending pins to the browser failed:\n\n"
                                     "[Errno 2] No such file or directory: '/pins/7_Soup.png'\n\nNothing was sent.");
}

TEST_F(Posting, MarkAndResetMoveOnlyTheStatusesTheyTake) {
  auto pending = add_pin("P", "pending"), error = add_pin("E", "error");
  auto ready = std::stoll(ready_pin("R")), sent = std::stoll(ready_pin("S", "quick_post_sent"));
  auto posted = std::stoll(ready_pin("Po", "posted"));
  auto no_path = add_pin("N", "posted");
  queue();
  // Neither status can be marked, yet the action runs to its end and logs a count of 0 instead of
  // showing a box.
  select({pending, error});
  invoke("\u2713 Mark as Posted");
  // The pending pin is passed over and the other three are written, the one already posted
  // included, hence "Marked 3".
  select({pending, ready, sent, posted});
  invoke("\u2713 Mark as Posted");
  EXPECT_EQ(status_of(pending), "pending");
  EXPECT_EQ(status_of(error), "error");
  for (auto id : {ready, sent, posted}) EXPECT_EQ(status_of(id), "posted");
  // ready and sent are both posted by now and have images, so 2 are reset; no_path fails on its
  // path and pending on its status.
  select({ready, sent, no_path, pending});
  invoke("\u21ba Reset to Ready");
  EXPECT_EQ(status_of(ready), "ready");
  EXPECT_EQ(status_of(sent), "ready");
  EXPECT_EQ(status_of(no_path), "posted") << "no image path, nothing to post again";
  EXPECT_EQ(log_lines(), (std::vector<std::string>{
                             "Marked 0 pin(s) as Posted. These are now locked from re-posting.",
                             "Marked 3 pin(s) as Posted. These are now locked from re-posting.",
                             "Reset 2 pin(s) to Ready. They can be Quick Posted again.",
                         }));
  EXPECT_EQ(cells(ready)[2], "Ready to post");
  // No row is selected any more after the reset, so a second press asks for a selection.
  invoke("\u21ba Reset to Ready");
  EXPECT_EQ(dialogs->shown().back(), "info|Vestaloom|Select one or more rows first.");
}

TEST_F(Posting, AFailingStatusWriteEndsTheActionInAnErrorBox) {
  auto a = std::stoll(ready_pin("A")), b = std::stoll(ready_pin("B"));
  queue();
  // Must come after the pins are stored and the screen is open, because storing them needs working
  // writes.
  testing::break_writes();
  select({a, b});
  invoke("\u2713 Mark as Posted");
  ASSERT_EQ(dialogs->calls.size(), 1u);
  EXPECT_EQ(dialogs->calls[0].kind, "error");
  EXPECT_NE(dialogs->calls[0].message.find("disk refused the write"), std::string::npos) << dialogs->calls[0].message;
  // The selection survived the failed marking, so this call gets as far as the handoff. The pins
  // are queued before their status is written, which is why the message warns against sending them
  // again.
  invoke("Quick Post Selected");
  EXPECT_EQ(dialogs->calls.back().kind, "error");
  EXPECT_NE(dialogs->calls.back().message.find("disk refused the write"), std::string::npos);
  // The whole log is one line, so the failed Mark as Posted above added nothing to it.
  EXPECT_EQ(log_lines(), (std::vector<std::string>{"Quick Post: handed 2 pin(s) to the browser, but 2 of them could "
                                                   "not be marked as sent (IntegrityError: disk refused the write). "
                                                   "They're already in the browser's queue \u2014 don't send them "
                                                   "again."}))
      << "no success line";
  EXPECT_EQ(quick_post::pending_queue_size(), 2u) << "the handoff itself went through";
}

TEST_F(Posting, MarkingThatStopsPartWaySaysThePinsAreInTheBrowsersQueueAndKeepsThoseMarked) {
  queue();
  for (const std::string button : {"Quick Post Selected", "Quick Post ALL Ready (batch)"}) {
    SCOPED_TRACE(button);
    // Starts each button with an empty table; the refresh further down brings the rows into the
    // list so that they can be selected.
    testing::sql("DELETE FROM pins");
    // Written newest first, in list order: last, then b, then a. As a disk filling up at b.
    auto a = std::stoll(ready_pin("A")), b = std::stoll(ready_pin("B")), last = std::stoll(ready_pin("C"));
    current().refresh();
    // In SQLite a ROLLBACK undoes the whole open transaction, the write of the first pin included.
    // That pin must end up marked all the same.
    testing::refuse_writes_of(b, "ROLLBACK");
    select({last, b, a});
    dialogs->calls.clear();
    const std::size_t logged_before = log_lines().size();
    invoke(button);
    // Lifted before the first ASSERT, which would leave the test at once, and before the next
    // round deletes and adds pins.
    testing::accept_writes();
    ASSERT_EQ(dialogs->calls.size(), 2u);
    // Of the 3 pins, last is marked, b is refused and a is not marked after it, which gives "2 of
    // them".
    EXPECT_EQ(dialogs->shown()[1],
              "error|Vestaloom \u2014 marking failed|3 pin(s) were handed to the browser, but 2 of them could not be "
              "marked as sent:\n\nIntegrityError: disk refused the write\n\nAll 3 are already in the browser's "
              "queue \u2014 don't send them again. The ones not marked keep their old status in the list.");
    const auto lines = log_lines();
    // The log keeps growing across both rounds, so only the lines added since logged_before are
    // compared.
    EXPECT_EQ(std::vector<std::string>(lines.begin() + static_cast<std::ptrdiff_t>(logged_before), lines.end()),
              (std::vector<std::string>{"Quick Post: handed 3 pin(s) to the browser, but 2 of them could not be "
                                        "marked as sent (IntegrityError: disk refused the write). They're already "
                                        "in the browser's queue \u2014 don't send them again."}));
    // Also 3 in the second round, although nothing empties the queue between the two: a new batch
    // does not add to the old one.
    EXPECT_EQ(quick_post::pending_queue_size(), 3u);
    EXPECT_EQ(status_of(last), "quick_post_sent");
    EXPECT_EQ(status_of(b), "ready");
    EXPECT_EQ(status_of(a), "ready");
    EXPECT_EQ(cells(last)[2], "Sent (confirm & Mark Posted)") << "the list was refreshed";
    EXPECT_EQ(cells(a)[2], "Ready to post");
  }
}

TEST_F(Posting, ABatchOfStatusesIsOneCommitAndAFailureKeepsThePinsWrittenBeforeIt) {
  struct Case {
    const char* button;
    const char* from;
    const char* to;
    // False for the batch button, which takes every ready pin whatever is selected.
    bool selects;
    const char* done_line;  // how the log line on success begins
  };
  const Case cases[] = {
      {"Quick Post Selected", "ready", "quick_post_sent", true, "Quick Post: sent 3 selected"},
      {"Quick Post ALL Ready (batch)", "ready", "quick_post_sent", false, "Quick Post batch: sent 3 READY"},
      {"\u2713 Mark as Posted", "quick_post_sent", "posted", true, "Marked 3 pin(s)"},
      {"\u21ba Reset to Ready", "posted", "ready", true, "Reset 3 pin(s)"},
  };
  queue();
  for (const auto& c : cases) {
    // Each button runs three times: once with its writes accepted and twice with the middle pin
    // refused. In SQLite, ABORT undoes only the refused statement and keeps the transaction open,
    // while ROLLBACK ends it, so keeping the first pin is a different task in each case.
    for (const std::string undoing : {"", "ABORT", "ROLLBACK"}) {
      const bool refused = !undoing.empty();
      SCOPED_TRACE(std::string(c.button) + (refused ? ", the middle pin's write refused, " + undoing : ""));
      testing::sql("DELETE FROM pins");
      // Written newest first, in list order: c, then b, then a.
      auto a = std::stoll(ready_pin("A", c.from)), b = std::stoll(ready_pin("B", c.from));
      auto last = std::stoll(ready_pin("C", c.from));
      current().refresh();
      if (refused) testing::refuse_writes_of(b, undoing);
      if (c.selects) select({last, b, a});
      dialogs->calls.clear();
      const std::size_t logged_before = log_pane().size();
      // Read last, just before the button, because the deleting and adding above may commit on
      // their own.
      const std::uint32_t commits = testing::commits_so_far();
      invoke(c.button);
      // Holds for refused rounds too: saving the pin written before the failure must not cost a
      // second commit.
      EXPECT_EQ(testing::commits_so_far(), commits + 1) << "one commit for the whole batch";
      testing::accept_writes();
      EXPECT_EQ(status_of(last), c.to);
      // b is refused and a comes after it, so both keep their old status, while last has the new
      // one in every round.
      EXPECT_EQ(status_of(b), refused ? c.from : c.to);
      EXPECT_EQ(status_of(a), refused ? c.from : c.to);
      const std::string new_lines = log_pane().substr(logged_before);
      // Compares two truths: the success line must be there when the writes were accepted and
      // absent when they were refused.
      EXPECT_EQ(new_lines.find(c.done_line) != std::string::npos, !refused) << new_lines;
      // The empty check comes first because a successful Mark or Reset may show no box, and back()
      // needs at least one. After a successful Quick Post the last box is the question, which is
      // not an error.
      const bool error_box = !dialogs->calls.empty() && dialogs->calls.back().kind == "error" &&
                             dialogs->calls.back().message.find("disk refused the write") != std::string::npos;
      EXPECT_EQ(error_box, refused);
    }
  }
}

}  // namespace
}  // namespace vestaloom::screens::queue
