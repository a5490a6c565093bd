/*
 * Drives the sitemap dialog through its real widgets against a local fake site. A test opens the
 * Generate screen, opens a dialog, sets the fields' variables, presses Fetch and waits for the
 * scripted message box that marks the end of a run. Then it compares the titles box, the status
 * text, the button state or the queued pins. Delayed or gated answers hold a run open while the
 * test closes the dialog, leaves the screen or exits.
 */
#include "screens/generate/sitemap_dialog.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>

#include "screens/generate/generate_test_support.h"
#include "store/db.h"
#include "testing/fake_service.h"
#include "testing/gate.h"

namespace vestaloom::screens::generate {
namespace {

using Strings = std::vector<std::string>;
using vestaloom::testing::Answer;
using vestaloom::testing::FakeService;
using vestaloom::testing::Gate;
using vestaloom::testing::RecordedRequest;

// Builds a sitemap listing base/p/1 up to base/p/N. The page handlers below rely on this form when
// they take the number from the path.
std::string urlset(const std::string& base, int pages) {
  std::string s = "<?xml version=\"1.0\"?><urlset xmlns=\"http://www.sitemaps.org/schemas/sitemap/0.9\">";
  for (int i = 1; i <= pages; ++i) s += "<url><loc>" + base + "/p/" + std::to_string(i) + "</loc></url>";
  return s + "</urlset>";
}

class SitemapDialogTest : public GenerateTest {
 protected:
  // The dialogs are children of the root window, not of the screen's page, so leaving the screen
  // does not remove them. They are destroyed here before the base class cleans up.
  void TearDown() override {
    for (const auto& w : dialogs_open()) tk::destroy(w);
    GenerateTest::TearDown();
  }
  // The open "Fetch URLs from Website" windows, oldest first.
  static Strings dialogs_open() {
    // Looks at both class and title, as the root window has other children besides these dialogs.
    Strings out;
    for (const auto& w : tk::children(".")) {
      if (tk::call({"winfo", "class", w}) == "Toplevel" && tk::call({"wm", "title", w}) == "Fetch URLs from Website")
        out.push_back(w);
    }
    return out;
  }
  // Gives the newest dialog, so a test can open several and keep each path. The result is "" when
  // none is open.
  std::string open_dialog() {
    invoke("Fetch from Sitemap");
    Strings all = dialogs_open();
    return all.empty() ? "" : all.back();
  }
  // Types the address and the page count into dialog d, presses Fetch and waits for the box
  // that ends the run; false when none came.
  bool fetch(const std::string& d, const std::string& url, const std::string& count) {
    type(entry(d, 0), url);
    type(entry(d, 1), count);
    press(in(d, "Fetch"));
    // Any recorded box ends the wait, so the list must be empty when this is called. A test that
    // has already seen a box clears dialogs->calls first.
    if (!wait_until([&] { return !dialogs->calls.empty(); })) return false;
    tk::update();
    return true;
  }
  // The widget in `win` with that text (a label or button), or the entry bound to a variable.
  std::string in(const std::string& win, const std::string& text) { return only(text, win); }
  // Entry 0 is the address and entry 1 the page limit. The address field is made first, and the
  // limit sits in a row frame made after it. A missing entry throws from at().
  std::string entry(const std::string& win, int n) {
    Strings entries;
    collect(win, "TEntry", entries);
    return entries.at(n);
  }
  // Walks the tree depth first, adding a widget before its descendants, so the order of the result
  // follows the order in which the dialog was built.
  static void collect(const std::string& w, const std::string& cls, Strings& out) {
    for (const auto& c : tk::children(w)) {
      if (tk::call({"winfo", "class", c}) == cls) out.push_back(c);
      collect(c, cls, out);
    }
  }
  // The status line is recognised as the label bound to a variable; the dialog's other labels have
  // fixed text. "?" means no such label was found, which differs from an empty status.
  std::string status_text(const std::string& win) {
    Strings labels;
    collect(win, "TLabel", labels);
    for (const auto& l : labels) {
      std::string var = tk::cget(l, "-textvariable");
      if (!var.empty()) return tk::get_var(var);
    }
    return "?";
  }
  // Writes to the variable behind the entry, the same one do_fetch() reads, so keyboard focus does
  // not matter.
  void type(const std::string& entry_widget, const std::string& text) {
    std::string var = tk::cget(entry_widget, "-textvariable");
    tk::set_var(var, text);
  }
  // Tk ignores invoke on a disabled button. The update afterwards handles pending events, which
  // may include calls posted by a run.
  void press(const std::string& button) {
    tk::call({button, "invoke"});
    tk::update();
  }

  FakeService site;
};

TEST_F(SitemapDialogTest, TheDialogIsASmallTransientWindowWithoutAGrab) {
  open("generate");
  // Opening a second dialog while the first is up shows that neither blocks the other.
  std::string a = open_dialog();
  std::string b = open_dialog();
  ASSERT_EQ(dialogs_open().size(), 2u);
  EXPECT_EQ(tk::call({"wm", "transient", a}), ".");
  EXPECT_EQ(tk::call({"grab", "current"}), "");
  EXPECT_EQ(tk::call({"winfo", "width", a}), "500");
  // 230 is a lower bound because the dialog grows when the wrapped help text asks for more height.
  EXPECT_GE(std::stoi(tk::call({"winfo", "height", a})), 230);
  EXPECT_EQ(tk::get_var(tk::cget(entry(a, 1), "-textvariable")), "200");
  // Everything fits: the button row ends inside the window.
  std::string cancel = in(a, "Cancel");
  // Adds the row's offset inside the window to the button's height. If the window had kept a
  // height too small for the help text, this sum would pass the window's height.
  EXPECT_LE(std::stoi(tk::call({"winfo", "y", tk::call({"winfo", "parent", cancel})})) +
                std::stoi(tk::call({"winfo", "height", cancel})),
            std::stoi(tk::call({"winfo", "height", a})));
  tk::call({"wm", "geometry", ".", "1040x720"});
  tk::update();
  screenshot("generate_sitemap_dialog", a);

  // Spaces alone are stripped to nothing, so the warning comes without a run: the button stays
  // normal and the status stays empty.
  type(entry(b, 0), "   ");
  press(in(b, "Fetch"));
  EXPECT_EQ(dialogs->shown(), Strings{"warning|Vestaloom|Enter a website or sitemap URL."});
  EXPECT_EQ(tk::cget(in(b, "Fetch"), "-state"), "normal");
  EXPECT_EQ(status_text(b), "");
  // Cancelling the second dialog must leave the first one open, as each has its own state.
  press(in(b, "Cancel"));
  EXPECT_EQ(dialogs_open(), Strings{a});
}

TEST_F(SitemapDialogTest, AFetchAppendsOneLinePerPageAndSummarises) {
  site.on("/sitemap.xml", [this](const RecordedRequest&) {
    // The sitemap lists seven pages against a limit of five, which brings out the truncation note.
    // The delay keeps the run busy while the disabled button and the first status text are
    // checked.
    Answer a = Answer::bytes(200, "application/xml", urlset(site.url(), 7));
    a.delay = std::chrono::milliseconds(200);
    return a;
  });
  site.on("/p/", [](const RecordedRequest& r) {
    // Dropping the three characters of "/p/" leaves the page number, so "/p/4" is titled "Page 4 |
    // Blog".
    return Answer::bytes(200, "text/html", "<title>Page " + r.path.substr(3) + " | Blog</title>");
  });
  open("generate");
  GenerateSection& s = screen();
  set_box(s.text, "Typed");
  std::string d = open_dialog();
  type(entry(d, 0), "  " + site.url() + "/sitemap.xml  ");
  type(entry(d, 1), "5");
  press(in(d, "Fetch"));
  EXPECT_EQ(tk::cget(in(d, "Fetch"), "-state"), "disabled");
  EXPECT_EQ(status_text(d), "Fetching sitemap…");
  ASSERT_TRUE(wait_until([&] { return !dialogs->calls.empty(); }));
  tk::update();
  std::string expected = "Typed\n";
  // The bar inside a page title becomes a dash, because a bar separates title, link and board in a
  // title line. "Page 1 | Blog" is therefore expected as "Page 1 - Blog".
  for (int i = 1; i <= 5; ++i)
    expected += "Page " + std::to_string(i) + " - Blog | " + site.url() + "/p/" + std::to_string(i) + "\n";
  EXPECT_EQ(box_text(s.text), expected);
  EXPECT_EQ(dialogs->shown(),
            Strings{"info|Vestaloom|Added 5 title(s) from " + site.url() +
                    "/sitemap.xml.\n\n(The sitemap had more than 5 URLs — truncated to your limit.)\n\nBoard column "
                    "is blank — set a default above, or edit lines directly as 'title | link | board'."});
  EXPECT_TRUE(dialogs_open().empty());
}

// Every page the summary counts becomes a pin: a title of only encoded white space takes the
// page's slug instead of leaving a title line with no title.
TEST_F(SitemapDialogTest, EveryPageAddedBecomesAPinWhateverWhiteSpaceItsTitleHolds) {
  // Entries 2, 4, 5, 6 and 7 decode to white space alone. They are written as entities so that
  // they look like text until decoded.
  const Strings tags = {"Soup", "&#10;", "Stew", "&#12;", "&#32;", "&nbsp;", "&#13;&#10;&nbsp; &#x2028;", "Pie"};
  site.on("/sitemap.xml", [this, n = tags.size()](const RecordedRequest&) {
    return Answer::bytes(200, "application/xml", urlset(site.url(), static_cast<int>(n)));
  });
  site.on("/p/", [tags](const RecordedRequest& r) {
    // Pages count from 1 and the list from 0: "/p/8" gives index 7, "Pie".
    return Answer::bytes(200, "text/html", "<title>" + tags.at(std::stoul(r.path.substr(3)) - 1) + "</title>");
  });
  open("generate");
  GenerateSection& s = screen();
  std::string d = open_dialog();
  ASSERT_TRUE(fetch(d, site.url() + "/sitemap.xml", "8"));
  ASSERT_EQ(dialogs->shown().size(), 1u);
  EXPECT_EQ(dialogs->shown()[0].rfind("info|Vestaloom|Added 8 title(s) from ", 0), 0u);

  // Forgets the fetch summary, so the boxes looked at next come from adding to the queue.
  dialogs->calls.clear();
  // The new pins are counted against this number, so the check does not depend on an empty
  // database.
  const auto before = db::get_all_pins().size();
  invoke("Add to Queue");
  EXPECT_EQ(dialogs->shown().back(), "info|Vestaloom|Added 8 title(s) to the queue.");
  std::vector<db::PinRow> pins = db::get_all_pins();  // newest first
  ASSERT_EQ(pins.size(), before + 8);
  // Turns round just the eight new rows. They then run in page order, and row i belongs to page i
  // + 1.
  std::reverse(pins.begin(), pins.begin() + 8);
  // Where a title was blank the last part of the address stands in: page 2, at "/p/2", is titled
  // "2".
  const Strings titles = {"Soup", "2", "Stew", "4", "5", "6", "7", "Pie"};
  for (std::size_t i = 0; i < titles.size(); ++i) {
    EXPECT_EQ(pins[i].title, titles[i]);
    EXPECT_EQ(pins[i].link.value_or("?"), site.url() + "/p/" + std::to_string(i + 1));
  }
  // Adding to the queue takes the lines out of the titles box.
  EXPECT_EQ(box_text(s.text), "");
}

TEST_F(SitemapDialogTest, StatusTextsShowTheRunsProgressInOrder) {
  site.on("/sitemap.xml", [this](const RecordedRequest&) {
    return Answer::bytes(200, "application/xml", urlset(site.url(), 3));
  });
  site.on("/p/", [](const RecordedRequest&) {
    Answer a = Answer::bytes(200, "text/html", "<title>T</title>");
    // Holds back the page answers so that the "Found 3 URL(s)" status stays up long enough for the
    // polling below to see it.
    a.delay = std::chrono::milliseconds(150);
    return a;
  });
  open("generate");
  std::string d = open_dialog();
  type(entry(d, 0), site.url() + "/sitemap.xml");
  Strings seen;
  // Puts the message box into the same list as the status texts, which makes their relative order
  // testable.
  dialogs->while_open = [&](const testing::ScriptedDialogs::Call&) { seen.push_back("box"); };
  tk::call({in(d, "Fetch"), "invoke"});  // read before the run's first post can arrive
  seen.push_back(status_text(d));
  ASSERT_TRUE(wait_until([&] {
    if (!tk::exists(d)) return true;
    std::string st = status_text(d);
    // Records a text when it changes and skips empty ones. The status is cleared just before the
    // summary box, so without that skip an empty entry could get into the list.
    if (!st.empty() && (seen.empty() || seen.back() != st)) seen.push_back(st);
    return !dialogs->calls.empty();
  }));
  EXPECT_EQ(seen.front(), "Fetching sitemap…");
  EXPECT_NE(std::find(seen.begin(), seen.end(), "Found 3 URL(s). Fetching page titles…"), seen.end());
  EXPECT_EQ(seen.back(), "box");
  EXPECT_NE(dialogs->shown()[0].find("The sitemap only contained 3 URL(s) — fewer than the 200 you asked for. "
                                     "All 3 were added."),
            std::string::npos);
}

TEST_F(SitemapDialogTest, AFailedRunIsReportedAndTheDialogIsReadyAgain) {
  open("generate");
  GenerateSection& s = screen();
  std::string d = open_dialog();
  // The site has no handler for this path. The limit "abc" does not stop the run, and the field
  // still holds it afterwards.
  ASSERT_TRUE(fetch(d, site.url() + "/missing.xml", "abc"));
  EXPECT_EQ(dialogs->shown(), Strings{"error|Vestaloom|Couldn't find a sitemap. Tried:\n" + site.url() +
                                      "/missing.xml\n\nPaste the exact sitemap.xml URL instead."});
  EXPECT_EQ(tk::cget(in(d, "Fetch"), "-state"), "normal");
  EXPECT_EQ(status_text(d), "");
  EXPECT_EQ(tk::get_var(tk::cget(entry(d, 1), "-textvariable")), "abc");
  EXPECT_EQ(box_text(s.text), "");

  // A corrected address works from the same dialog.
  site.on("/sitemap.xml", [this](const RecordedRequest&) {
    return Answer::bytes(200, "application/xml", urlset(site.url(), 1));
  });
  type(entry(d, 0), site.url() + "/sitemap.xml");
  // The failure's box is still recorded and would end the next wait at once.
  dialogs->calls.clear();
  press(in(d, "Fetch"));
  ASSERT_TRUE(wait_until([&] { return !dialogs->calls.empty(); }));
  // No handler is set for the page itself, yet it still gives one title line.
  EXPECT_EQ(pystr::splitlines(box_text(s.text)).size(), 1u);
}

TEST_F(SitemapDialogTest, ARunOutlivesItsDialog) {
  site.on("/sitemap.xml", [this](const RecordedRequest&) {
    Answer a = Answer::bytes(200, "application/xml", urlset(site.url(), 2));
    // Leaves time to press Cancel before the sitemap arrives, so the run ends with its window
    // already gone.
    a.delay = std::chrono::milliseconds(300);
    return a;
  });
  open("generate");
  std::string d = open_dialog();
  type(entry(d, 0), site.url() + "/sitemap.xml");
  press(in(d, "Fetch"));
  press(in(d, "Cancel"));
  EXPECT_TRUE(dialogs_open().empty());
  ASSERT_TRUE(wait_until([&] { return !dialogs->calls.empty(); }));
  // The screen is still open, so both lines go to its titles box although the dialog was closed.
  EXPECT_EQ(pystr::splitlines(box_text(screen().text)).size(), 2u);
}

// Titles fetched for a screen that went while the run was on are kept where the user will find
// them: in the Generate screen shown when the run ends, or in the next one the user opens; the
// summary is shown and the dialog ends closed, as after any other success.
TEST_F(SitemapDialogTest, TitlesFetchedAfterTheScreenWentReachTheNextGenerateScreen) {
  struct Case {
    std::string name;
    bool cancelled;                      // the dialog closed before the screen went
    std::function<void()> go_elsewhere;  // where the user is when the run ends
    std::string box_before;              // what the titles box the user sees then holds
  };
  const std::vector<Case> cases = {
      {"home page", false, [&] { app->_show_home(); }, "Typed"},
      {"Queue screen, dialog closed", true, [&] { open("queue"); }, "Typed"},
      {"a new Generate screen",
       false,
       [&] {
         app->_show_home();
         open("generate");
         set_box(screen().text, "Typed there");
       },
       "Typed there"},
  };
  site.on("/p/", [](const RecordedRequest& r) {
    return Answer::bytes(200, "text/html", "<title>Page " + r.path.substr(3) + "</title>");
  });
  // The cases share one app, so each starts from the home page with an empty draft, no dialogs and
  // no recorded boxes.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    app->_show_home();
    app->generate_draft = main::GenerateDraft::object();
    for (const auto& w : dialogs_open()) tk::destroy(w);
    dialogs->calls.clear();
    // Holds the sitemap answer until the user has moved on, which makes the order certain where a
    // delay would only make it likely. It is shared because the handler keeps its own reference;
    // the handler waits at most 60 seconds.
    auto gate = std::make_shared<Gate>();
    site.on("/sitemap.xml", [this, gate](const RecordedRequest&) {
      gate->wait_open_for(std::chrono::seconds(60));
      return Answer::bytes(200, "application/xml", urlset(site.url(), 2));
    });
    open("generate");
    set_box(screen().text, "Typed");
    std::string d = open_dialog();
    type(entry(d, 0), site.url() + "/sitemap.xml");
    type(entry(d, 1), "2");
    press(in(d, "Fetch"));
    if (c.cancelled) press(in(d, "Cancel"));
    c.go_elsewhere();
    // Opened after the move, so the titles cannot have reached the old screen first.
    gate->open();
    EXPECT_TRUE(wait_until([&] { return !dialogs->calls.empty(); }));
    tk::update();
    EXPECT_EQ(dialogs->shown(),
              Strings{"info|Vestaloom|Added 2 title(s) from " + site.url() +
                      "/sitemap.xml.\n\nBoard column is blank — set a default above, or edit lines directly as "
                      "'title | link | board'."});
    EXPECT_TRUE(dialogs_open().empty());
    // In the first two cases no Generate screen is shown, so one is opened here and starts from
    // the draft that received the titles. In the third the new screen is already open and has them
    // directly.
    if (app->_active_generate_section == nullptr) open("generate");
    // The fetched lines follow what the box held, starting on a new line: "Typed", then "Page 1 |
    // ..." and "Page 2 | ...".
    EXPECT_EQ(box_text(screen().text), c.box_before + "\nPage 1 | " + site.url() + "/p/1\nPage 2 | " + site.url() +
                                           "/p/2\n");
  }
}

// A failure touches only the dialog: with its screen gone it is still reported, and the dialog
// is ready for another try.
TEST_F(SitemapDialogTest, AFailedRunForAScreenThatWentLeavesTheDialogReady) {
  // The delay lets the home page replace the screen before the failure arrives.
  site.on("/missing.xml", [](const RecordedRequest&) {
    Answer a = Answer::bytes(404, "text/plain", "no");
    a.delay = std::chrono::milliseconds(300);
    return a;
  });
  open("generate");
  std::string d = open_dialog();
  type(entry(d, 0), site.url() + "/missing.xml");
  press(in(d, "Fetch"));
  app->_show_home();
  ASSERT_TRUE(wait_until([&] { return !dialogs->calls.empty(); }));
  tk::update();
  ASSERT_EQ(dialogs->calls.size(), 1u);
  EXPECT_EQ(dialogs->calls[0].kind, "error");
  // The dialog's window survives its screen, so its button can still be checked and used.
  EXPECT_EQ(tk::cget(in(d, "Fetch"), "-state"), "normal");
  EXPECT_EQ(status_text(d), "");
}

TEST_F(SitemapDialogTest, ClosingTheProgramDoesNotWaitForARunOrItsPageFetches) {
  // The child process runs this test again up to the exit, with its own site and run.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  site.on("/sitemap.xml", [this](const RecordedRequest&) {
    return Answer::bytes(200, "application/xml", urlset(site.url(), 3));
  });
  site.on("/p/", [](const RecordedRequest&) {
    Answer a = Answer::bytes(200, "text/html", "<title>Slow</title>");
    // Longer than the six seconds allowed below, so an exit that waited for a page answer would
    // fail the time check.
    a.delay = std::chrono::seconds(8);
    return a;
  });
  open("generate");
  std::string d = open_dialog();
  type(entry(d, 0), site.url() + "/sitemap.xml");
  press(in(d, "Fetch"));
  // Four requests are the sitemap and its three pages. Seeing them all within five seconds, while
  // a page takes eight, means that the page fetches are in flight together.
  ASSERT_TRUE(site.wait_for_requests(4, std::chrono::seconds(5)));
  auto started = std::chrono::steady_clock::now();
  // The exit happens in the child process; this process carries on with its run unfinished. The
  // measured time includes the child's own start and its repeat of the steps above.
  EXPECT_EXIT(tk::exit_program(0), ::testing::ExitedWithCode(0), "");
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(6));
  // Here the run goes on; let it end before the test does.
  EXPECT_TRUE(wait_until([&] { return !dialogs->calls.empty(); }, 30));
}

}  // namespace
}  // namespace vestaloom::screens::generate
