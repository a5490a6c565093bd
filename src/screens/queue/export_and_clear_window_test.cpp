/*
 * Drives the export and clear buttons through the real Tk widgets, with scripted dialogs standing
 * in for the user's answers. The export tests go from the button to the bytes on disk, including
 * the failures the user is told about. The clear tests find the open dialog by its title, read or
 * set its check boxes through their Tk variables, press its buttons, and then compare the message
 * shown, the list and the store. Pins are added before the screen is opened.
 */
#include "screens/queue/export_and_clear.h"

#include <sys/stat.h>

#include "screens/queue/queue_fixture.h"

namespace vestaloom::screens::queue {
namespace {

using testing::add_pin;
using testing::QueueTest;

TEST_F(QueueTest, ExportWritesTheReadyPinsWhereTheUserChooses) {
  add_pin("Cr\u00e8me br\u00fbl\u00e9e \U0001f36e", "ready", {{"pin_title", "Dessert"}});
  add_pin("Not ready", "pending");
  queue();
  // With no file scripted the save dialog counts as cancelled. The single recorded call shows that
  // no message follows a cancel.
  invoke("Export Ready JSON");  // cancelled
  ASSERT_EQ(dialogs->calls.size(), 1u);
  EXPECT_EQ(dialogs->calls[0].kind, "save");
  EXPECT_EQ(dialogs->calls[0].message, ".json|");
  EXPECT_EQ(dialogs->calls[0].filters, (tk::Dialogs::Filters{{"JSON", "*.json"}}));

  std::string path = (home.path() / "pins.json").string();
  // The earlier content is longer than the new export, so any of its tail left behind would show
  // up in the comparison of the bytes.
  vestaloom::testing::write_file(path, "an older export that is longer than the new one, much longer");
  dialogs->files = {path};
  invoke("Export Ready JSON");
  EXPECT_EQ(dialogs->shown().back(), "info|Vestaloom|Exported to " + path);
  std::string bytes = vestaloom::testing::read_file(path);
  EXPECT_EQ(bytes, db::export_ready_pins_json());
  EXPECT_NE(bytes.find("\"title\": \"Cr\u00e8me br\u00fbl\u00e9e \U0001f36e\""), std::string::npos) << bytes;

  testing::break_reads();
  dialogs->files = {path};
  invoke("Export Ready JSON");
  testing::mend_reads();
  EXPECT_EQ(dialogs->calls.back().kind, "error");
  EXPECT_NE(dialogs->calls.back().message.find("no such table"), std::string::npos);
  EXPECT_EQ(vestaloom::testing::read_file(path), bytes) << "the earlier file stays whole";
}

TEST_F(QueueTest, ExportOntoAFifoSaysWhyAndLeavesTheFifo) {
  add_pin("Soup", "ready", {{"pin_title", "Soup"}});
  queue();
  const std::string path = (home.path() / "pins.json").string();
  // Opening a FIFO for writing normally waits until somebody reads from it, so an export that
  // simply opened the path would hang here and not report an error.
  ASSERT_EQ(::mkfifo(path.c_str(), 0644), 0);
  dialogs->files = {path};
  invoke("Export Ready JSON");
  ASSERT_EQ(dialogs->calls.back().kind, "error");
  EXPECT_NE(dialogs->calls.back().message.find("Is a FIFO, not a regular file: '" + path + "'"), std::string::npos)
      << dialogs->calls.back().message;
  struct stat st {};
  // lstat looks at the path itself. Had the export been moved over the FIFO, this would find a
  // regular file.
  ASSERT_EQ(::lstat(path.c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
}

class ClearOldPins : public QueueTest {
 protected:
  // Returns the path of the open dialog, found by window class and title among the main window's
  // children, or "" when there is none. Tests use the empty result as proof that the dialog closed
  // or never opened.
  std::string dialog() {
    for (const auto& c : tk::children(".")) {
      if (tk::call({"winfo", "class", c}) == "Toplevel" && tk::call({"wm", "title", c}) == "Clear Old Pins") return c;
    }
    return "";
  }
  // Pairs each check box's text with the value of its Tk variable, "1" for ticked and "0" for not,
  // in the order of the dialog's children.
  std::vector<std::pair<std::string, std::string>> boxes() {
    std::vector<std::pair<std::string, std::string>> out;
    for (const auto& c : tk::children(dialog())) {
      if (tk::call({"winfo", "class", c}) == "TCheckbutton")
        out.emplace_back(tk::cget(c, "-text"), tk::get_var(tk::cget(c, "-variable")));
    }
    return out;
  }
  // Searches for the button inside the dialog only, then lets Tk handle pending events, so that
  // the caller sees the window's state after the command.
  void press(const std::string& text) {
    tk::call({only(text, dialog()), "invoke"});
    tk::update();
  }
};

TEST_F(ClearOldPins, AnEmptyQueueOpensNoDialog) {
  queue();
  invoke("\U0001f5d1 Clear Old Pins");
  EXPECT_EQ(dialogs->shown(), (std::vector<std::string>{"info|Vestaloom|The pins list is already empty."}));
  EXPECT_EQ(dialog(), "");
}

TEST_F(ClearOldPins, DeletesThePinsOfTheTickedStatusesAndReportsTheRowsDeleted) {
  // Seven pins in all: three error, two posted, one pending and one generating_image. The first
  // two groups are ticked by default, which gives the 5 in the question.
  std::vector<std::int64_t> errors;
  for (int i = 0; i < 3; ++i) errors.push_back(add_pin("E" + std::to_string(i), "error"));
  std::string image = testing::image_file("posted0");
  add_pin("P0", "posted", {{"image_path", image}});
  add_pin("P1", "posted");
  auto pending = add_pin("Waiting", "pending");
  auto stuck = add_pin("Stuck", "generating_image");
  queue();
  invoke("\U0001f5d1 Clear Old Pins");
  std::string win = dialog();
  ASSERT_NE(win, "");
  EXPECT_EQ(tk::call({"wm", "geometry", win}).substr(0, 7), "360x300");
  EXPECT_EQ(tk::call({"wm", "transient", win}), ".");
  tk::call({"wm", "geometry", win, "360x300+0+0"});
  tk::call({"raise", win});
  tk::update();
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  screenshot("queue_clear", win);
  // Only statuses that occur in the queue get a box, so there is none for ready or
  // quick_post_sent.
  EXPECT_EQ(boxes(), (std::vector<std::pair<std::string, std::string>>{
                         {"Error (3)", "1"}, {"generating_image (1)", "0"}, {"Pending (1)", "0"}, {"\u2713 Posted (2)", "1"}}));

  dialogs->answers = {false};
  press("Clear Selected");
  EXPECT_EQ(dialogs->shown().back(),
            "yes_no|Vestaloom|Permanently delete 5 pin(s) from the list? This can't be undone.");
  EXPECT_EQ(dialog(), win) << "No keeps the dialog";
  EXPECT_EQ(db::get_all_pins().size(), 7u);

  // The question counted five pins, but this one is no longer an error when the deletion runs. The
  // pins are chosen by their status at that moment, so two errors and two posted pins go, and the
  // report says 4.
  db::update_pin(errors[0], {{"status", "ready"}});  // a run finished one meanwhile
  press("Clear Selected");
  EXPECT_EQ(dialogs->shown().back(), "info|Vestaloom|Cleared 4 pin(s).");
  EXPECT_EQ(dialog(), "");
  // The list shows the pin added last at the top, so the surviving first error pin, now ready, is
  // at the bottom.
  EXPECT_EQ(rows(), (std::vector<std::string>{std::to_string(stuck), std::to_string(pending),
                                              std::to_string(errors[0])}));
  EXPECT_TRUE(std::filesystem::exists(image)) << "images stay on disk";
}

TEST_F(ClearOldPins, NothingTickedOrAFailedDeletionKeepsTheDialog) {
  add_pin("Waiting", "pending");
  add_pin("Oops", "error");
  queue();
  invoke("\U0001f5d1 Clear Old Pins");
  // The Error box starts ticked, so every box is cleared through its variable to reach the state
  // with nothing selected.
  for (const auto& c : tk::children(dialog())) {
    if (tk::call({"winfo", "class", c}) == "TCheckbutton") tk::set_var(tk::cget(c, "-variable"), "0");
  }
  press("Clear Selected");
  EXPECT_EQ(dialogs->shown().back(), "info|Vestaloom|Nothing selected.");
  for (const auto& c : tk::children(dialog())) {
    if (tk::call({"winfo", "class", c}) == "TCheckbutton") tk::set_var(tk::cget(c, "-variable"), "1");
  }
  // The trigger aborts every delete while reads go on working, so the failure comes from the
  // deletion itself. Both pins must still be there and the dialog must stay open.
  testing::sql("CREATE TRIGGER no_deletes BEFORE DELETE ON pins BEGIN SELECT RAISE(ABORT, 'refused'); END");
  press("Clear Selected");
  EXPECT_EQ(dialogs->calls.back().kind, "error");
  EXPECT_NE(dialogs->calls.back().message.find("refused"), std::string::npos);
  EXPECT_NE(dialog(), "");
  EXPECT_EQ(db::get_all_pins().size(), 2u);
  press("Cancel");
  EXPECT_EQ(dialog(), "");
}

}  // namespace
}  // namespace vestaloom::screens::queue
