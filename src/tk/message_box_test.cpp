/*
 * Checks, against a live Tk interpreter, which answer a modal message box returns and where the
 * grab, the focus and the stacking go as boxes open and close. A call that opens a box blocks in
 * an event loop until the box is answered, so a test passes that call to run() with an
 * EventScript, whose steps act from inside the loop as their conditions come true. Steps copy what
 * they see into the test's locals, which are mostly judged after the call returns. A step posts a
 * further box instead of opening it directly, since the open box would hold the step up.
 */
#include "tk/message_box.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <thread>

#include <tk.h>
#include <X11/Xlib.h>

#include "tk/event_script.h"
#include "tk/interp.h"
#include "tk/post.h"
#include "tk/tk_dialogs.h"

namespace vestaloom::tk {
namespace {

using testing::EventScript;
using testing::open_boxes;
using testing::press;
using testing::top_box;

// Each test starts with a mapped main window that has the keyboard and ends with no box or file
// dialog left over, so a test that fails halfway does not pass its windows on to the next.
class MessageBoxTest : public ::testing::Test {
 protected:
  void SetUp() override {
    init();
    call({"wm", "geometry", ".", "600x400+0+0"});
    update();
    // Tk hands key presses only to the program that has the keyboard, as a user's clicking into
    // the window gives it; Xvfb has no window manager to do that. These tests run alone, so no
    // other test program takes it back meanwhile.
    call({"focus", "-force", "."});
    // Lets Tk handle the focus change before the test body sends its first key.
    update();
  }
  void TearDown() override {
    for (const auto& box : open_message_boxes()) testing::close_box(box);
    // Tk keeps a closed file dialog for the next call, without the hook that answers it when it
    // is destroyed: each test opens one of its own.
    if (exists(testing::kFileDialog)) destroy(testing::kFileDialog);
    update();
  }
  // Runs the script's steps while `open` shows its box, then checks the script got through.
  void run(EventScript& script, const std::function<void()>& open) {
    // Returns only once `open` has, so locals that steps and posted calls hold by reference are
    // still alive whenever those run.
    script.run(open);
    // A step that never came due leaves its name here, so the test fails even where the later
    // expectations happen to hold.
    EXPECT_EQ(script.failure(), "");
  }
  // Posts a box from another thread, as background work does.
  static void post_from_thread(std::function<void()> show) {
    // The join waits for the posting alone, not for the box: `show` runs later, from the event
    // loop on the main thread. The step that calls this therefore ends before the box opens, and a
    // following step has to wait for it.
    std::thread([show = std::move(show)] { post(show); }).join();
  }
  // The widget's full path, such as a box's path with ".ok" after it, or "" when no widget of the
  // program has the focus.
  static std::string focus() { return call({"focus"}); }
  // A key pressed while `box` is the window on top; it goes to the widget with the focus.
  static void key(const std::string& box, const std::string& keysym) {
    call({"event", "generate", box, "<" + keysym + ">"});
  }
  // "" when nothing holds a grab, which is what tests expect once the last window is gone.
  static std::string grab() { return call({"grab", "current"}); }
  static bool top_is(const std::string& message) { return top_box() && top_box()->message == message; }

  TkDialogs dialogs;
};

TEST_F(MessageBoxTest, EachKindHasItsButtonsIconAndAnswers) {
  // How the box is answered, and what the call returns for a question then.
  struct Case {
    // The first four fields are the input and what the box must show; `answer` must be the string
    // message_box returns.
    std::string type, icon;
    std::vector<std::string> buttons;
    std::string how;  // a button's name, "Return", "Tab Return", "Escape" or "close"
    std::string answer;
  };
  // Closing an ok box still answers "ok", as it has nothing else to answer; for the questions,
  // Escape and closing give the second button's name, so neither can be taken for consent.
  const std::vector<Case> cases = {
      {"ok", "info", {"ok"}, "ok", "ok"},
      {"ok", "warning", {"ok"}, "Return", "ok"},
      {"ok", "error", {"ok"}, "Escape", "ok"},
      {"ok", "error", {"ok"}, "close", "ok"},
      {"okcancel", "question", {"ok", "cancel"}, "ok", "ok"},
      {"okcancel", "question", {"ok", "cancel"}, "cancel", "cancel"},
      {"okcancel", "question", {"ok", "cancel"}, "Return", "ok"},
      {"okcancel", "question", {"ok", "cancel"}, "Tab Return", "cancel"},
      {"okcancel", "question", {"ok", "cancel"}, "Escape", "cancel"},
      {"okcancel", "question", {"ok", "cancel"}, "close", "cancel"},
      {"yesno", "question", {"yes", "no"}, "yes", "yes"},
      {"yesno", "question", {"yes", "no"}, "no", "no"},
      {"yesno", "question", {"yes", "no"}, "Return", "yes"},
      {"yesno", "question", {"yes", "no"}, "Escape", "no"},
      {"yesno", "question", {"yes", "no"}, "close", "no"},
  };
  const std::map<std::string, std::string> icons = {{"info", "::tk::icons::information"},
                                                    {"warning", "::tk::icons::warning"},
                                                    {"error", "::tk::icons::error"},
                                                    {"question", "::tk::icons::question"}};
  const std::map<std::string, std::string> labels = {{"ok", "OK"}, {"cancel", "Cancel"}, {"yes", "Yes"}, {"no", "No"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.type + " answered by " + c.how);
    // A copy taken while the box is open, because its widgets are destroyed by the time
    // message_box returns; the path in it then serves to check that they are.
    std::optional<OpenMessageBox> shown;
    std::string focused, icon, default_state, wm_title;
    std::vector<std::string> texts;
    EventScript script;
    script.when("box open", [] { return top_box().has_value(); }, [&] {
      shown = top_box();
      focused = focus();
      wm_title = call({"wm", "title", shown->path});
      icon = cget(shown->path + ".icon", "-image");
      // Only the first button is looked at here, before any key is sent: it must be the default
      // from the start.
      default_state = cget(shown->path + "." + shown->buttons[0], "-default");
      for (const auto& b : shown->buttons) texts.push_back(cget(shown->path + "." + b, "-text"));
      const std::string w = shown->path;
      if (c.how == "close") testing::close_box(*shown);
      else if (c.how == "Escape") key(w, "Escape");
      else if (c.how == "Return") key(w, "Return");
      else if (c.how == "Tab Return") {
        // No Tab is sent: the focus is put straight on the second button, so this case tests only
        // that Return follows the focus. For okcancel that is the cancel button, and the answer is
        // "cancel". Real Tab presses are covered by the next test.
        call({"focus", w + "." + c.buttons[1]});
        key(w, "Return");
      } else press(*shown, c.how);
    });
    std::string got;
    run(script, [&] { got = message_box({".", c.icon, c.type, "The title", "The message"}); });
    EXPECT_EQ(got, c.answer);
    ASSERT_TRUE(shown);
    EXPECT_EQ(shown->title, "The title");
    EXPECT_EQ(wm_title, "The title");
    EXPECT_EQ(shown->buttons, c.buttons);
    std::vector<std::string> want_texts;
    for (const auto& b : c.buttons) want_texts.push_back(labels.at(b));
    EXPECT_EQ(texts, want_texts);
    EXPECT_EQ(icon, icons.at(c.icon));
    EXPECT_EQ(default_state, "active");
    EXPECT_EQ(focused, shown->path + "." + c.buttons[0]);
    EXPECT_EQ(open_boxes(), 0u);
    // The window itself must be gone, not just taken off the list of open boxes.
    EXPECT_FALSE(exists(shown->path));
  }
}

// Sends real Tab presses and checks that the button drawn as the default is the one Return then
// presses. With two buttons, one Tab goes from ok to cancel, and a second wraps round to ok.
TEST_F(MessageBoxTest, TheDefaultRingGoesWithTheFocusToTheButtonReturnPresses) {
  struct Case {
    std::string type;
    int tabs;
    std::string answer;
  };
  const std::vector<Case> cases = {{"okcancel", 1, "cancel"}, {"okcancel", 2, "ok"}, {"yesno", 1, "no"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.type + " after " + std::to_string(c.tabs) + " Tab");
    std::vector<std::string> ringed;
    EventScript script;
    script
        .when("box open", [] { return top_box().has_value(); },
              [&] {
                for (int i = 0; i < c.tabs; ++i) key(top_box()->path, "Tab");
              })
        .then("focus moved", [&] {
          // Read in a step of its own, after the one that sent the Tabs, so the event loop has had
          // a turn to move the focus and the ring.
          const auto box = *top_box();
          for (const auto& b : box.buttons) {
            if (cget(box.path + "." + b, "-default") == "active") ringed.push_back(b);
          }
          key(box.path, "Return");
        });
    std::string got;
    run(script, [&] { got = message_box({".", "question", c.type, "Q", "Sure?"}); });
    EXPECT_EQ(got, c.answer);
    // Comparing the whole list also catches a ring left behind on the button that lost the focus:
    // exactly one button may be "active".
    EXPECT_EQ(ringed, std::vector<std::string>{c.answer});
  }
}

// The question's call is still waiting when the result opens, so the result's event loop runs
// inside the question's. Pressing the result's OK must end the inner call alone, and the grab and
// focus must return to the question, which then takes its own Cancel.
TEST_F(MessageBoxTest, ABoxFromBackgroundWorkStacksOnTopAndAnswersOnlyItself) {
  std::optional<OpenMessageBox> question, result;
  std::string grab_on_result, focus_on_result, grab_after, focus_after;
  EventScript script;
  script
      .when("question open", [] { return open_boxes() == 1; },
            [&] {
              question = top_box();
              post_from_thread([this] { dialogs.show_info("Worker test", "✓ Worker works"); });
            })
      .when("result on top", [] { return open_boxes() == 2; },
            [&] {
              result = top_box();
              grab_on_result = grab();
              focus_on_result = focus();
              press(*result, "ok");
            })
      .when("result closed", [] { return open_boxes() == 1; },
            [&] {
              grab_after = grab();
              focus_after = focus();
              press(*top_box(), "cancel");
            });
  // Starts as the opposite of the expected answer, so a call that never assigned it would fail the
  // check below.
  bool answer = true;
  run(script, [&] { answer = dialogs.ask_ok_cancel("GPT Image 2 — this costs money", "Continue?"); });

  EXPECT_FALSE(answer) << "the question takes only its own Cancel";
  ASSERT_TRUE(question && result);
  EXPECT_EQ(result->message, "✓ Worker works");
  EXPECT_NE(result->path, question->path);
  EXPECT_EQ(grab_on_result, result->path);
  EXPECT_EQ(focus_on_result, result->path + ".ok");
  EXPECT_EQ(grab_after, question->path);
  // The focus is back on the question's own button, not merely on its window, so the keyboard
  // works there without a click.
  EXPECT_EQ(focus_after, question->path + ".ok");
  EXPECT_EQ(grab(), "");
}

// The second and third boxes are posted back to back from one thread, which fixes their order.
// They are then answered from the top down, third, second, first, and each step waits for the
// right box to surface before it presses anything.
TEST_F(MessageBoxTest, BoxesArrivingTogetherAreAllShownInTheOrderTheyCame) {
  std::vector<std::string> order;
  EventScript script;
  script
      .when("first box", [] { return open_boxes() == 1; },
            [&] {
              post_from_thread([this] {
                post([this] { dialogs.show_info("Vestaloom", "second"); });
                post([this] { dialogs.show_error("Vestaloom", "third"); });
              });
            })
      .when("all three", [] { return open_boxes() == 3; },
            [&] {
              // Messages are recorded oldest first, so the expected list is the order of arrival
              // and not the order of answering.
              for (const auto& b : open_message_boxes()) order.push_back(b.message);
              press(*top_box(), "ok");
            })
      .when("two left", [] { return open_boxes() == 2 && top_is("second"); }, [&] { press(*top_box(), "ok"); })
      .when("one left", [] { return open_boxes() == 1 && top_is("first"); }, [&] { press(*top_box(), "ok"); });
  run(script, [&] { dialogs.show_warning("Vestaloom", "first"); });
  EXPECT_EQ(order, (std::vector<std::string>{"first", "second", "third"}));
}

// Opens six boxes, each posted when the one before is up, and measures them all while they are
// open together. Each must lie wholly on the screen and either stand 32 pixels right of and below
// the one before, or start again at (500, 700).
TEST_F(MessageBoxTest, ACascadeThatWouldLeaveTheScreenStartsAgainFromTheMainWindowsTopLeft) {
  // Near the screen's bottom right, so a few stacked boxes reach its edge.
  call({"wm", "geometry", ".", "600x300+500+700"});
  update();
  constexpr int kBoxes = 6;
  struct Spot {
    int x, y, right, bottom;
  };
  std::vector<Spot> spots;
  EventScript script;
  for (int open = 1; open < kBoxes; ++open) {
    // `open` is captured by value because the step runs long after this loop has ended. Step 1
    // waits for one box and posts "box 2"; step 5 waits for five and posts "box 6".
    script.when("box " + std::to_string(open), [open] { return open_boxes() == static_cast<std::size_t>(open); },
                [this, open] { post([this, open] { dialogs.show_info("Vestaloom", "box " + std::to_string(open + 1)); }); });
  }
  script.when("all open", [] { return open_boxes() == kBoxes; }, [&] {
    auto num = [](const std::string& what, const std::string& w) { return std::stoi(call({"winfo", what, w})); };
    for (const auto& b : open_message_boxes()) {
      // Position and size are measured from the root window's corner, so right and bottom can be
      // compared with the screen's edges directly.
      const int x = num("rootx", b.path), y = num("rooty", b.path);
      spots.push_back({x, y, x + num("width", b.path), y + num("height", b.path)});
    }
    // The list is a copy made before the loop, so closing boxes does not disturb the iteration.
    for (const auto& b : open_message_boxes()) testing::close_box(b);
  });
  run(script, [&] { dialogs.show_info("Vestaloom", "box 1"); });
  ASSERT_EQ(spots.size(), static_cast<std::size_t>(kBoxes));
  int restarts = 0;
  for (std::size_t i = 0; i < spots.size(); ++i) {
    SCOPED_TRACE("box " + std::to_string(i + 1));
    EXPECT_LE(spots[i].right, 1280);
    EXPECT_LE(spots[i].bottom, 1024);
    // The first box has no predecessor to measure from; only its staying on the screen is checked.
    if (i == 0) continue;
    // A restart lands exactly on the main window's corner as set above. The box after it is
    // compared with the restarted one, so (532, 732) is expected next if it fits.
    if (spots[i].x == 500 && spots[i].y == 700) {
      ++restarts;
    } else {
      EXPECT_EQ(spots[i].x - spots[i - 1].x, 32);
      EXPECT_EQ(spots[i].y - spots[i - 1].y, 32);
    }
  }
  // Without at least one restart the boxes would never have reached the edge, and the test would
  // have shown nothing about it.
  EXPECT_GE(restarts, 1);
}

// The lower box is closed while the upper one's event loop runs inside its call, so the lower call
// cannot return until the upper has been answered. Its answer must be kept until then: false for
// the closed lower question, true for the upper one's Yes.
TEST_F(MessageBoxTest, ClosingTheLowerBoxFirstKeepsEachAnswerAndTheGrabOnTheBoxLeft) {
  std::string grab_after_close;
  bool lower_answer = true, upper_answer = false;
  EventScript script;
  script
      .when("lower open", [] { return open_boxes() == 1; },
            [&] { post([&] { upper_answer = dialogs.ask_yes_no("Upper", "Really?"); }); })
      .when("upper open", [] { return open_boxes() == 2; },
            [&] {
              testing::close_box(open_message_boxes().front());
              grab_after_close = grab();
            })
      .when("lower gone", [] { return open_boxes() == 1 && top_is("Really?"); }, [&] { press(*top_box(), "yes"); });
  run(script, [&] { lower_answer = dialogs.ask_ok_cancel("Lower", "Sure?"); });
  EXPECT_FALSE(lower_answer);
  EXPECT_TRUE(upper_answer);
  EXPECT_EQ(grab_after_close.empty(), false);
  // Only one box is left at that point, so finding the boxes' name in the grab's path is enough to
  // tell that it is the upper one.
  EXPECT_NE(grab_after_close.find("vestaloom_box"), std::string::npos);
  EXPECT_EQ(grab(), "");
}

TEST_F(MessageBoxTest, ABoxOverAnOpenFileDialogLeavesTheDialogItsAnswer) {
  const std::filesystem::path file = std::filesystem::temp_directory_path() / "vestaloom_box_test.csv";
  // The stream is a temporary, closed at the end of this statement, so the file is complete before
  // the dialog lists it.
  std::ofstream(file) << "Soup\n";
  const std::string& fd = testing::kFileDialog;
  std::string grab_after;
  bool dialog_still_shown = false;
  EventScript script;
  // Being viewable is asked for as well as existing, since Tk can keep a closed dialog's window
  // around unmapped.
  script
      .when("file dialog open", [&] { return exists(fd) && call({"winfo", "viewable", fd}) == "1"; },
            [&] { post_from_thread([this] { dialogs.show_info("Vestaloom", "Added 3 title(s)"); }); })
      .when("box over it", [] { return open_boxes() == 1; }, [&] { press(*top_box(), "ok"); })
      .when("box closed", [] { return open_boxes() == 0; },
            [&] {
              grab_after = grab();
              dialog_still_shown = call({"winfo", "viewable", fd}) == "1";
              testing::choose_in_file_dialog(file.string());
            });
  std::optional<std::string> chosen;
  run(script, [&] { chosen = dialogs.ask_open_filename("Import titles", {{"CSV", "*.csv"}}); });
  EXPECT_EQ(chosen.value_or("(cancelled)"), file.string());
  EXPECT_TRUE(dialog_still_shown);
  // The grab must go back to the file dialog, which was modal before the box came, or the user
  // could reach the main window behind it.
  EXPECT_EQ(grab_after, fd);
  std::filesystem::remove(file);
}

// A box is transient for the window it stands over. When the file dialog under it is destroyed,
// the box must move to the main window, as the dialog's path then names nothing.
TEST_F(MessageBoxTest, ABoxOverAFileDialogStandsOverItAndOverTheMainWindowOnceTheDialogIsGone) {
  const std::string& fd = testing::kFileDialog;
  std::string over_dialog, after_dialog;
  EventScript script;
  script
      .when("file dialog open", [&] { return exists(fd) && call({"winfo", "viewable", fd}) == "1"; },
            [&] { post_from_thread([this] { dialogs.show_info("Vestaloom", "Added 3 title(s)"); }); })
      .when("box over it", [] { return open_boxes() == 1; },
            [&] {
              const std::string box = top_box()->path;
              over_dialog = call({"wm", "transient", box});
              destroy(fd);
              // Read straight after the destroy with no update between, so the box has to change
              // its parent during the destruction, not at some later turn of the loop.
              after_dialog = call({"wm", "transient", box});
              press(*top_box(), "ok");
            });
  // The dialog's own closing code finds its window gone and fails; the box is what matters here.
  run(script, [&] {
    try {
      dialogs.ask_open_filename("Import titles", {{"CSV", "*.csv"}});
    } catch (const TclError&) {
    }
  });
  EXPECT_EQ(over_dialog, fd);
  EXPECT_EQ(after_dialog, ".") << "the box is left standing over nothing";
}

// Tests the script helper itself: when a step never comes, or the opening call never returns by
// itself, run() must still end, free the blocked dialog call, release the grab and name what it
// was waiting for.
TEST_F(MessageBoxTest, AStuckScriptClosesTheFileDialogAndSaysWhereItStuck) {
  const std::string& fd = testing::kFileDialog;
  const auto dialog_open = [&] { return exists(fd) && call({"winfo", "viewable", fd}) == "1"; };
  struct Case {
    const char* name;
    std::function<void()> act;  // once the dialog is open
    std::string failure;
  } cases[] = {
      {"a step that never comes", [] {}, "a box that never opens"},
      // As a reused dialog is: destroying it no longer answers it.
      {"the dialog destroyed without its answer",
       [&] {
         // Removes the hook by which the dialog's destruction answers the waiting call, so that
         // call goes on waiting with its window already gone.
         call({"bind", fd + ".contents.f2.ok", "<Destroy>", ""});
         destroy(fd);
       },
       EventScript::kWaitReturns},
  };
  for (const Case& c : cases) {
    EventScript script(2);
    script.when("file dialog open", dialog_open, c.act);
    // The first case needs a step whose condition never holds, and its name is the failure
    // expected. In the second case the steps all finish and it is the wait for the call that
    // sticks.
    if (c.failure != EventScript::kWaitReturns) script.when(c.failure, [] { return false; }, [] {});
    bool returned = false;
    // Called directly and not through the fixture's run(), which would report the very failure
    // this test wants.
    script.run([&] {
      try {
        dialogs.ask_open_filename("Import titles", {{"CSV", "*.csv"}});
      } catch (const TclError&) {  // its own closing code, when its window is gone
      }
      returned = true;
    });
    EXPECT_TRUE(returned) << c.name;
    EXPECT_EQ(script.failure(), c.failure) << c.name;
    EXPECT_FALSE(dialog_open()) << c.name;
    EXPECT_EQ(grab(), "") << c.name;
  }
}

// A question whose OK spends money: keys typed for another program that the keyboard left for it
// (a window manager moving it, say) answer nothing; a click on its button still answers at once.
TEST_F(MessageBoxTest, ACostlyQuestionTakesKeysOnlyOnceItHadTheKeyboardAMomentWithNothingTyped) {
  // Handles events while the time passes. A plain sleep would leave key, focus and timer events
  // queued, and the box could not notice that a moment had gone by.
  const auto pass = [](double seconds) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < end) {
      update();
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  };
  struct Case {
    const char* what;
    // What comes before the user's own Return; true where it answered the question meanwhile.
    std::function<bool(const std::string& box)> first;
    std::string answer;
  };
  const Case cases[] = {
      {"a Return at once and keys going on for a second and a half",
       [&](const std::string& box) {
         // Presses come at 0, 0.3, 0.6, 0.9, 1.2 and 1.5 s. The box has had the keyboard for over
         // a second by the last ones, yet no gap between keys exceeds 0.3 s, so none of them may
         // answer.
         for (int i = 0; i < 6 && open_boxes() == 1; ++i) {
           key(box, "Return");
           pass(0.3);
         }
         return open_boxes() == 0;
       },
       "ok"},
      {"a Return at once after the keyboard left and came back",
       [&](const std::string& box) {
         // Long enough that a Return would now answer; what follows shows that losing the keyboard
         // starts the wait afresh.
         pass(1.2);
         Display* d = Tk_Display(Tk_MainWindow(interp()));
         // Takes the keyboard away at the X server, as another program would, and not through Tk's
         // own focus command. XSync then waits until the server has carried it out.
         XSetInputFocus(d, None, RevertToNone, CurrentTime);
         XSync(d, False);
         pass(0.1);
         call({"focus", "-force", box + ".ok"});
         pass(0.1);
         // The box has had the keyboard back for only about 0.1 s, so the 1.2 s it had before must
         // not count.
         key(box, "Return");
         return open_boxes() == 0;
       },
       "ok"},
      {"a click on Cancel at once",
       [&](const std::string& box) {
         // Press and release both land inside the button, which is what makes a Tk button fire.
         // The wait applies to keys alone, so Cancel must work at once.
         for (const char* e : {"<ButtonPress-1>", "<ButtonRelease-1>"})
           call({"event", "generate", box + ".cancel", e, "-x", "4", "-y", "4"});
         update();
         return false;
       },
       "cancel"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Starts true so that a question step that never ran is not mistaken for one that held the
    // keys off.
    bool answered_first = true;
    EventScript script;
    // Waits for the focus to be in the box too, by testing that the focus path begins with the
    // box's path; keys sent earlier would not reach its buttons.
    script.when("question shown", [] { return open_boxes() == 1 && focus().rfind(top_box()->path, 0) == 0; }, [&] {
      const std::string box = top_box()->path;
      answered_first = c.first(box);
      // The click case ends here: the box is already closed, so there is nothing left to send a
      // key to.
      if (answered_first || open_boxes() == 0) return;
      // A moment with the keyboard and nothing typed: the user's own Return answers.
      pass(1.2);
      key(box, "Return");
    });
    std::string got;
    run(script, [&] {
      got = message_box({".", "question", "okcancel", "GPT Image 2 — this costs money", "Continue?", true});
    });
    EXPECT_FALSE(answered_first && c.answer == "ok") << "a key came too soon and answered the question";
    EXPECT_EQ(got, c.answer);
    // The second case took the keyboard from the whole program, so it is forced back to the main
    // window before the next question opens.
    call({"focus", "-force", "."});
    update();
  }
}

// Destroying the parent must not leave the call waiting for ever: it returns what closing the box
// would, "cancel" for an okcancel question.
TEST_F(MessageBoxTest, ABoxWhoseParentIsDestroyedAnswersAsClosed) {
  std::string child = make("toplevel", ".");
  update();
  EventScript script;
  script.when("box open", [] { return open_boxes() == 1; }, [&] { destroy(child); });
  std::string got;
  run(script, [&] { got = message_box({child, "question", "okcancel", "Q", "Sure?"}); });
  EXPECT_EQ(got, "cancel");
  EXPECT_EQ(open_boxes(), 0u);
}

TEST_F(MessageBoxTest, UnknownTypeOrIconIsRefusedBeforeAnythingShows) {
  EXPECT_THROW(message_box({".", "info", "retrycancel", "T", "M"}), TclError);
  EXPECT_THROW(message_box({".", "stop", "ok", "T", "M"}), TclError);
  EXPECT_EQ(open_boxes(), 0u);
  // Looks at the widgets themselves as well as the list of open boxes, so a window built before
  // the refusal and never listed would be found.
  EXPECT_EQ(call({"winfo", "children", "."}).find("vestaloom_box"), std::string::npos);
}

}  // namespace
}  // namespace vestaloom::tk
