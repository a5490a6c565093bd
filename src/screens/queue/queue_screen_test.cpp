/*
 * Drives the Queue screen in a real Tk window and checks its widgets, row texts, selection,
 * failing reads, details windows, log pane and clipboard. Pins go into the store before queue()
 * opens the screen, because the list is read when the screen is built and again on Refresh.
 * Actions go through button presses, generated mouse events or direct calls, and results are read
 * back from the widgets. Steps posted to the GUI thread take effect once the event loop runs, so
 * tests call tk::update before looking. A test that breaks reads mends them before it asks the
 * store for anything.
 */
#include "screens/queue/queue_screen.h"

#include <regex>

#include "screens/queue/queue_fixture.h"
#include "publish/clipboard.h"
#include "tk/photo.h"

namespace vestaloom::screens::queue {
namespace {

using testing::add_pin;
using testing::QueueTest;

TEST_F(QueueTest, ScreenHasItsButtonsListAndEmptyStatusLine) {
  QueueSection& s = queue();
  for (const char* label :
       {"Refresh", "Generate Selected", "Generate All Pending", "Quick Post Selected", "Quick Post ALL Ready (batch)",
        "\u2713 Mark as Posted", "\u21ba Reset to Ready", "\u25a0 Stop browser queue", "Export Ready JSON",
        "\U0001f5d1 Clear Old Pins", "Clear log", "Copy log",
        "Tip: double-click any row to see the full error or details."}) {
    only(label);
  }
  EXPECT_EQ(status_line(), "");
  EXPECT_EQ(tk::cget(tree(), "-selectmode"), "extended");
  EXPECT_EQ(tk::cget(tree(), "-show"), "headings");
  EXPECT_EQ(tk::cget(tree(), "-height"), "15");
  const std::vector<std::pair<std::string, std::string>> columns = {
      {"Id", "40"}, {"Title", "360"}, {"Status", "130"}, {"Provider", "90"}, {"Error", "260"}};
  // Tk's internal column names, in the same order as the headings and widths above; the loop pairs
  // them by index.
  const char* ids[] = {"id", "title", "status", "provider", "error"};
  for (std::size_t i = 0; i < columns.size(); ++i) {
    EXPECT_EQ(tk::call({tree(), "heading", ids[i], "-text"}), columns[i].first);
    // The columns start at their widths and stretch with the window (the toolkit's default).
    EXPECT_GE(std::stoi(tk::call({tree(), "column", ids[i], "-width"})), std::stoi(columns[i].second));
    EXPECT_EQ(tk::call({tree(), "column", ids[i], "-anchor"}), "w");
  }
  // The log pane is read-only from the start, before any line has been written.
  EXPECT_EQ(tk::cget(s.log_text, "-state"), "disabled");
  EXPECT_EQ(tk::cget(s.log_text, "-bg"), "#1e1e1e");
  EXPECT_TRUE(rows().empty());
}

TEST_F(QueueTest, RowsShowEveryStatusNewestFirst) {
  // The prefix is 15 characters, so the error has 135. The cell keeps the first 80, which is the
  // prefix and 65 x's, and adds an ellipsis.
  std::string long_error = "ImageGenError: " + std::string(120, 'x');
  auto pending = add_pin("Easy weeknight pasta for busy families", "pending");
  auto meta = add_pin("Ten balcony garden ideas", "generating_meta");
  auto image = add_pin("Budget travel: Lisbon in three days", "generating_image", {{"provider_used", "gemini"}});
  auto ready = add_pin("Cozy reading nook makeover", "ready", {{"provider_used", "cloudflare"}});
  auto error = add_pin("Sourdough starter troubleshooting", "error", {{"error", long_error}});
  auto sent = add_pin("Minimalist desk setups", "quick_post_sent", {{"provider_used", "anthropic"}});
  auto posted = add_pin("Caf\u00e9 cr\u00e8me br\u00fbl\u00e9e at home \U0001f36e", "posted", {{"provider_used", "openai"}});
  QueueSection& s = queue();
  // Ids grow in the order the pins were added, so newest first is exactly the reverse of the calls
  // above.
  EXPECT_EQ(rows(), (std::vector<std::string>{std::to_string(posted), std::to_string(sent), std::to_string(error),
                                              std::to_string(ready), std::to_string(image), std::to_string(meta),
                                              std::to_string(pending)}));
  EXPECT_EQ(cells(pending), (std::vector<std::string>{std::to_string(pending), "Easy weeknight pasta for busy families",
                                                      "Pending", "", ""}));
  // A status in the middle of a run is shown as it is stored, while pending and posted get display
  // labels.
  EXPECT_EQ(cells(meta)[2], "generating_meta");
  EXPECT_EQ(cells(error)[4], long_error.substr(0, 80) + "\u2026");
  EXPECT_EQ(cells(posted)[1], "Caf\u00e9 cr\u00e8me br\u00fbl\u00e9e at home \U0001f36e");
  EXPECT_EQ(cells(posted)[2], "\u2713 Posted");
  EXPECT_EQ(tag(posted), "posted");
  EXPECT_EQ(tag(sent), "sent");
  EXPECT_EQ(tag(error), "error");
  EXPECT_EQ(tag(ready), "ready");
  // Pending and generating rows carry no tag, so no status colour applies to them.
  EXPECT_EQ(tag(pending), "");
  EXPECT_EQ(tag(meta), "");
  EXPECT_EQ(tk::call({tree(), "tag", "configure", "error", "-foreground"}), "#c62828");

  // Selection comes back top to bottom whatever the clicking order; Refresh drops it.
  tk::call({tree(), "selection", "add", std::to_string(pending)});
  tk::call({tree(), "selection", "add", std::to_string(posted)});
  tk::call({tree(), "selection", "add", std::to_string(ready)});
  // The rows were added to the selection as pending, posted, ready, but come back in list order,
  // and _sel gives the topmost, posted.
  EXPECT_EQ(s._sel_multi(), (std::vector<std::int64_t>{posted, ready, pending}));
  EXPECT_EQ(s._sel(), posted);
  // These lines fill the log and the status line for the screenshot; nothing below checks their
  // text.
  s.log("Starting generation of 1 pin(s).");
  s.log("[1/1] Cozy reading nook makeover");
  s._set_status("[1/1] Ready: Cozy reading nook makeover");
  tk::update();
  screenshot("queue");
  invoke("Refresh");
  EXPECT_TRUE(s._sel_multi().empty());
  EXPECT_EQ(s._sel(), std::nullopt);
}

TEST_F(QueueTest, TenThousandRowsFill) {
  // The recursive query counts from 1 to 10000 and inserts every row in a single statement, which
  // spares ten thousand separate store calls. The table starts empty, so the ids match the counter
  // and the list runs from 10000 down to 1.
  testing::sql(
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 10000) "
      "INSERT INTO pins (title, status, error) SELECT 'Pin ' || i, 'error', 'ValueError: ' || i FROM n");
  queue();
  auto items = rows();
  // This has to stop the test on a mismatch, because front and back on an empty vector are
  // undefined.
  ASSERT_EQ(items.size(), 10000u);
  EXPECT_EQ(items.front(), "10000");
  EXPECT_EQ(items.back(), "1");
  invoke("Refresh");
  // The second fill must replace the first; a refresh that appended would give 20000 rows.
  EXPECT_EQ(rows().size(), 10000u);
}

TEST_F(QueueTest, ARefreshWhoseReadFailsKeepsTheRowsAndSaysSo) {
  auto id = add_pin("Kept", "ready");
  // The screen opens while the store still works, so there is a row that the failed refresh could
  // lose.
  queue();
  testing::break_reads();
  invoke("Refresh");
  testing::mend_reads();
  EXPECT_EQ(rows(), (std::vector<std::string>{std::to_string(id)}));
  // rfind with position 0 looks only at the start of the string, so a result of 0 means the line
  // begins with this text. What SQLite said is checked separately because it follows later in the
  // line.
  EXPECT_EQ(status_line().rfind("The pin list could not be read", 0), 0u) << status_line();
  EXPECT_NE(status_line().find("no such table: pins"), std::string::npos) << status_line();
  // read_pins catches the exception itself, so the button's error reporting never sees it and no
  // box opens.
  EXPECT_TRUE(dialogs->calls.empty());
}

TEST_F(QueueTest, DetailsWindowShowsTheSelectedPinWholeAndReadOnly) {
  auto plain = add_pin("Plain pin", "pending");
  auto failed = add_pin("Slow cooker chili for a crowd", "error",
                        {{"error", "ImageGenError: Cloudflare's daily Workers AI allowance is used up. It resets at "
                                   "00:00 UTC. Switching models won't help (the allowance is account-wide)."},
                         {"provider_used", "gemini"},
                         {"pin_title", "Slow Cooker Chili That Feeds Twelve"},
                         {"pin_description", "A rich, smoky chili you start in the morning and serve at six. "
                                             "Beans, beef and three kinds of peppers."},
                         {"alt_text", "A pot of chili with toppings"},
                         {"overlay_text", "Chili for a crowd"},
                         {"image_prompt", "Overhead photo of a large pot of chili on a rustic table"}});
  queue();
  // Lists the windows that are direct children of the main window, which is how each details
  // window is found and counted.
  auto toplevels = [] {
    std::vector<std::string> out;
    for (const auto& c : tk::children(".")) {
      if (tk::call({"winfo", "class", c}) == "Toplevel") out.push_back(c);
    }
    return out;
  };
  int x = 5;  // each double-click somewhere else, so two of them never count as one triple-click
  // Two press and release pairs at one spot make a double-click. At y 5 the pointer is over the
  // headings, so the clicks leave the selected rows alone while the binding on the whole list
  // still fires.
  auto double_click_heading = [&] {
    for (int i = 0; i < 2; ++i) {
      tk::call({"event", "generate", tree(), "<ButtonPress-1>", "-x", x, "-y", 5});
      tk::call({"event", "generate", tree(), "<ButtonRelease-1>", "-x", x, "-y", 5});
    }
    x += 200;
    tk::update();
  };
  // A double-click anywhere opens the details of the selection, nothing without one.
  double_click_heading();
  EXPECT_TRUE(toplevels().empty());
  // Both pins are selected, but one window opens: failed was added later, stands higher in the
  // list and is therefore the first selected.
  select({failed, plain});
  double_click_heading();
  auto wins = toplevels();
  ASSERT_EQ(wins.size(), 1u);
  std::string win = wins[0];
  EXPECT_EQ(tk::call({"wm", "title", win}), "Pin #" + std::to_string(failed) + " details");
  // Tk reports geometry as width x height followed by the position; the first seven characters are
  // the size, and the position is left to the window manager.
  EXPECT_EQ(tk::call({"wm", "geometry", win}).substr(0, 7), "640x460");
  std::string text = tk::children(win).at(0);
  EXPECT_EQ(tk::cget(text, "-state"), "disabled");
  // Stopping one character before the end leaves out the newline that Tk adds to every text
  // widget.
  std::string shown = tk::call({text, "get", "1.0", "end-1c"});
  EXPECT_EQ(shown.rfind("Title:\nSlow cooker chili for a crowd\n\nStatus:\nerror\n\nProvider used:\ngemini\n\n"
                        "ERROR (what went wrong):\nImageGenError: Cloudflare's",
                        0),
            0u)
      << shown;
  EXPECT_NE(shown.find("Image file:\n(none)\n\n"), std::string::npos);
  // The first character belongs to the "Title:" heading, so this shows that headings carry their
  // own tag.
  EXPECT_EQ(tk::call({text, "tag", "names", "1.0"}), "b");
  tk::call({"wm", "geometry", win, "640x460+0+0"});
  tk::call({"raise", win});
  tk::update();
  // The window system moves and raises windows in its own time, so the test waits briefly before
  // taking the picture.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  screenshot("queue_details", win);

  select({plain});
  // Called directly this time, as the double-click path has been covered above. The first window
  // is still open, so a second one must appear beside it.
  current()._show_detail();
  tk::update();
  ASSERT_EQ(toplevels().size(), 2u) << "several windows at once";
  std::string second = toplevels()[1];
  std::string second_text = tk::call({tk::children(second).at(0), "get", "1.0", "end-1c"});
  // A pin without an error has no error section at all, whereas an empty provider keeps its
  // heading and shows (none).
  EXPECT_EQ(second_text.find("ERROR"), std::string::npos);
  EXPECT_NE(second_text.find("Provider used:\n(none)"), std::string::npos);
  open("generate");
  EXPECT_EQ(toplevels().size(), 2u) << "the windows belong to the main window";
  // Changing screens did not close these windows, so the test destroys them itself.
  for (const auto& w : toplevels()) tk::destroy(w);
}

TEST_F(QueueTest, LogLinesAreTimeStampedAndCanBeCopiedAndCleared) {
  QueueSection& s = queue();
  // Even an empty pane copies as one newline, because the copy reads up to Tk's closing newline.
  EXPECT_EQ(clipboard_after([&] { invoke("Copy log"); }, "\n"), "\n");
  // clipboard_after may press the button several times when another process takes the clipboard,
  // so the first box is checked and not their number.
  EXPECT_EQ(dialogs->shown().at(0), "info|Vestaloom|Log copied to clipboard.");
  // Brackets, braces, dollar signs and quotes mean something to Tcl; the line has to arrive as
  // plain text, without substitution.
  s.log("first [with] {braces} $and \"quotes\"");
  s.log("second");
  EXPECT_EQ(log_pane(), "") << "lines land once the event loop runs";
  tk::update();
  // regex_match must cover the whole pane, so this also proves that there are exactly two lines,
  // in calling order, each with its own newline.
  std::regex line(R"(\d\d:\d\d:\d\d first \[with\] \{braces\} \$and "quotes"\n\d\d:\d\d:\d\d second\n)");
  EXPECT_TRUE(std::regex_match(log_pane(), line)) << log_pane();
  EXPECT_EQ(tk::cget(s.log_text, "-state"), "disabled");
  // log_pane leaves out Tk's closing newline and the copy includes it, hence the extra newline in
  // the expected text.
  EXPECT_EQ(clipboard_after([&] { invoke("Copy log"); }, log_pane() + "\n"), log_pane() + "\n");
  invoke("Clear log");
  EXPECT_EQ(log_pane(), "");
  EXPECT_EQ(tk::cget(s.log_text, "-state"), "disabled");
}

TEST_F(QueueTest, StoreFailuresEndingAnActionAreShownWithTheirText) {
  auto id = add_pin("Selected", "ready");
  queue();
  select({id});
  testing::break_reads();
  // Refresh is not in this list because it reports a failed read in the status line instead of a
  // box.
  for (const char* action : {"Generate All Pending", "Quick Post Selected", "Quick Post ALL Ready (batch)",
                             "\u2713 Mark as Posted", "\u21ba Reset to Ready", "\U0001f5d1 Clear Old Pins"}) {
    // Emptied before each action, so the count of one belongs to that action alone.
    dialogs->calls.clear();
    invoke(action);
    ASSERT_EQ(dialogs->calls.size(), 1u) << action;
    EXPECT_EQ(dialogs->calls[0].kind, "error") << action;
    EXPECT_EQ(dialogs->calls[0].title, "Vestaloom \u2014 Error") << action;
    EXPECT_NE(dialogs->calls[0].message.find("no such table: pins"), std::string::npos) << action;
  }
  // The table must be back before status_of reads the pin below.
  testing::mend_reads();
  // Generate All Pending fails while collecting the ids, before run_ids is reached, so no run may
  // have started.
  EXPECT_EQ(runs_going(), 0);
  EXPECT_EQ(status_of(id), "ready");
}

TEST_F(QueueTest, QuickPostCopiesThroughTheWindowsClipboard) {
  // SetUp put the recording clipboard over the window's own, and this call puts the window's back.
  // It also registers the default seams, which stay unused because the test opens no screen.
  install(*app);  // the program's own clipboard in place of the test's
  // The line break, accents, braces and brackets show that the text passes through Tcl unchanged.
  const std::string text = "PIN TITLE:\n\u00e9t\u00e9 {x} [y]";
  EXPECT_EQ(clipboard_after([&] { clipboard::set_text(text); }, text), text);
}

}  // namespace
}  // namespace vestaloom::screens::queue
