// The screens with the real message boxes: a box that background work shows while another is
// open stacks on top of it, and each box takes only its own answer.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>

#include "net/http_client.h"
#include "screens/generate/generate_test_support.h"
#include "screens/settings/live_tests.h"
#include "store/db.h"
#include "testing/fake_service.h"
#include "testing/gate.h"
#include "tk/event_script.h"
#include "tk/interp.h"

namespace vestaloom::screens {
namespace {

using Strings = std::vector<std::string>;
using tk::testing::EventScript;
using tk::testing::open_boxes;
using tk::testing::press;
using tk::testing::top_box;
using vestaloom::testing::Answer;
using vestaloom::testing::FakeService;
using vestaloom::testing::Gate;
using vestaloom::testing::RecordedRequest;

// Runs the Generate fixture with real message boxes. The flag is set in the constructor because
// gtest runs that before SetUp. The gate lets a test hold back a server's answer until the box it
// should land on is open.
class RealBoxesTest : public generate::GenerateTest {
 protected:
  RealBoxesTest() { real_dialogs = true; }
  void TearDown() override {
    // A test that stopped early may have left a handler waiting on the gate; opening it lets that
    // handler finish before the rest is torn down.
    gate.open();
    net::clear_host_overrides();
    GenerateTest::TearDown();
  }
  // The entry after a caption on the Settings screen, and typing into it.
  void type_after(const std::string& caption, const std::string& text) {
    // Finds the entry as the next child after the label in their common parent, so it relies on
    // the screen creating each entry right after its caption. The text goes in through the entry's
    // variable, without key events.
    std::string label = only(caption);
    auto kids = tk::children(tk::call({"winfo", "parent", label}));
    auto at = std::find(kids.begin(), kids.end(), label);
    ASSERT_NE(at + 1, kids.end());
    tk::set_var(tk::cget(*(at + 1), "-textvariable"), text);
  }
  // Runs the script's steps, then checks it got through them all.
  void finish(EventScript& script) {
    // Gives the whole script 30 seconds. The last check catches a box that no step answered.
    EXPECT_TRUE(wait_until([&] { return script.done(); }, 30));
    EXPECT_EQ(script.failure(), "");
    EXPECT_EQ(open_boxes(), 0u);
  }
  static bool top_is(const std::string& title) { return top_box() && top_box()->title == title; }
  static bool top_is_text(const std::string& message) { return top_box() && top_box()->message == message; }
  // Messages from the lowest box to the top one; the tests index the result in that order.
  static Strings open_messages() {
    Strings out;
    for (const auto& b : tk::open_message_boxes()) out.push_back(b.message);
    return out;
  }

  Gate gate;
  FakeService worker, openai;
  const std::string worker_ok = "✓ Worker works — generated 4 bytes with model 'flux-1-schnell'.";
};

TEST_F(RealBoxesTest, AWorkerResultOverTheCostQuestionLeavesTheQuestionItsOwnAnswer) {
  // Sends requests for this host to the local fake, so a request made in spite of Cancel would be
  // counted there and not reach the real service.
  net::set_host_override("api.openai.com", openai.url());
  // Holding the answer keeps the Worker result from showing before the cost question is open. The
  // four bytes of "PNG!" are the "4 bytes" in worker_ok.
  worker.on("/", [this](const RecordedRequest&) {
    gate.wait_open();
    return Answer::bytes(200, "image/png", "PNG!");
  });
  open("settings");
  type_after("Worker URL (filled in automatically):", worker.url());
  type_after("Worker shared secret (filled in automatically):", "worker-secret");
  type_after("OpenAI API key (for GPT Image 2 images, and optionally text below):", "sk-test-key");
  invoke("Test Worker");
  // Makes sure the Worker test is under way, and its answer held, before the second test opens its
  // question.
  ASSERT_TRUE(worker.wait_for_requests(1, std::chrono::seconds(10)));

  Strings stacked, question_buttons;
  std::string result_title;
  EventScript script;
  script
      .when("cost question", [] { return top_is(settings::GPT_CONFIRM_TITLE); },
            [&] {
              screenshot_with_boxes("message_boxes_question");
              // The user is at the program when the result comes, so it shows over the question;
              // with another program holding the keyboard it would wait for the user's return.
              tk::call({"focus", "-force", top_box()->path});
              gate.open();
            })
      .when("Worker result over it", [] { return open_boxes() == 2; },
            [&] {
              stacked = open_messages();
              result_title = top_box()->title;
              // The question is the lower box, so it is the front entry; its buttons are read
              // while the result covers it.
              question_buttons = tk::open_message_boxes().front().buttons;
              screenshot_with_boxes("message_boxes_stacked");
              press(*top_box(), "ok");
            })
      .when("question alone again", [] { return open_boxes() == 1; }, [&] {
        EXPECT_TRUE(top_is(settings::GPT_CONFIRM_TITLE));
        // Had the result's "ok" answered the question too, no box would be left and this step
        // would never run, so the script would not finish.
        press(*top_box(), "cancel");
      });
  // The script starts before the click because the click's own work waits on the question, and the
  // steps have to answer it meanwhile.
  script.start();
  invoke("Test GPT Image 2");
  finish(script);

  ASSERT_EQ(stacked.size(), 2u);
  EXPECT_EQ(stacked[0], settings::gpt_confirmation("1024x1536", "low"));
  EXPECT_EQ(stacked[1], worker_ok);
  EXPECT_EQ(result_title, "Worker test");
  EXPECT_EQ(question_buttons, (Strings{"ok", "cancel"}));
  // Waits 300 ms for a request that must not come, so running out of time is the passing result.
  EXPECT_FALSE(openai.wait_for_requests(1, std::chrono::milliseconds(300))) << "Cancel must send nothing";
}

TEST_F(RealBoxesTest, TwoQuickWorkerTestsShowTwoBoxes) {
  worker.on("/", [](const RecordedRequest&) { return Answer::bytes(200, "image/png", "PNG!"); });
  open("settings");
  type_after("Worker URL (filled in automatically):", worker.url());
  type_after("Worker shared secret (filled in automatically):", "worker-secret");
  Strings seen;
  EventScript script;
  // Both boxes carry the same text, so the steps go by how many are open: two, then one.
  script
      .when("both results", [] { return open_boxes() == 2; },
            [&] {
              seen = open_messages();
              press(*top_box(), "ok");
            })
      .when("one left", [] { return open_boxes() == 1; }, [&] { press(*top_box(), "ok"); });
  script.start();
  // Both clicks before the first answer can come back, as two quick clicks are.
  const std::string button = only("Test Worker");
  tk::call({button, "invoke"});
  tk::call({button, "invoke"});
  finish(script);
  EXPECT_EQ(seen, (Strings{worker_ok, worker_ok}));
  // Two requests show that the second click started a test of its own and was not dropped while
  // the first ran.
  EXPECT_EQ(worker.request_count(), 2u);
}

TEST_F(RealBoxesTest, ASitemapSummaryOverAnOpenBoxComesAfterItAndTheAddGoesOn) {
  FakeService site;
  // The sitemap is held back until the options box is open, so the summary has to arrive on top of
  // it.
  site.on("/sitemap.xml", [&](const RecordedRequest&) {
    gate.wait_open();
    return Answer::bytes(200, "application/xml",
                         "<urlset xmlns=\"http://www.sitemaps.org/schemas/sitemap/0.9\"><url><loc>" + site.url() +
                             "/p/1</loc></url><url><loc>" + site.url() + "/p/2</loc></url></urlset>");
  });
  site.on("/p/", [](const RecordedRequest& r) {
    // Dropping the three characters of "/p/" leaves the page's number: "/p/1" gets the title "Page
    // 1".
    return Answer::bytes(200, "text/html", "<title>Page " + r.path.substr(3) + "</title>");
  });
  open("generate");
  generate::GenerateSection& s = screen();
  set_box(s.text, "Soup\nStew");
  invoke("Fetch from Sitemap");
  std::string dialog;
  // The click hands back no window path, so the dialog is looked up among the main window's
  // children by class and title.
  for (const auto& w : tk::children(".")) {
    if (tk::call({"winfo", "class", w}) == "Toplevel" && tk::call({"wm", "title", w}) == "Fetch URLs from Website")
      dialog = w;
  }
  ASSERT_FALSE(dialog.empty());
  // Searches depth first and returns the first ttk entry, or an empty string when there is none.
  // It is a std::function so that the lambda can call itself.
  std::function<std::string(const std::string&)> first_entry = [&](const std::string& w) -> std::string {
    for (const auto& c : tk::children(w)) {
      if (tk::call({"winfo", "class", c}) == "TEntry") return c;
      if (std::string e = first_entry(c); !e.empty()) return e;
    }
    return "";
  };
  std::string url_entry = first_entry(dialog);
  ASSERT_FALSE(url_entry.empty());
  tk::set_var(tk::cget(url_entry, "-textvariable"), site.url() + "/sitemap.xml");
  tk::call({only("Fetch", dialog), "invoke"});
  // The fetch must already be waiting at the gate when the add begins; otherwise the two would not
  // overlap.
  ASSERT_TRUE(site.wait_for_requests(1, std::chrono::seconds(10)));

  Strings order;
  EventScript script;
  script
      .when("options saved", [] { return top_is_text("Link & Board options saved."); },
            [&] {
              order = open_messages();
              gate.open();
            })
      .when("summary over it", [] { return open_boxes() == 2; },
            [&] {
              // Replaces the list taken in the first step, leaving the options message and then
              // the summary. The last step appends the third message.
              order = open_messages();
              screenshot_with_boxes("message_boxes_sitemap");
              press(*top_box(), "ok");
            })
      .when("options box alone", [] { return open_boxes() == 1 && top_is_text("Link & Board options saved."); },
            [&] { press(*top_box(), "ok"); })
      .when("add finished", [] { return top_is_text("Added 2 title(s) to the queue."); },
            [&] {
              order.push_back(top_box()->message);
              press(*top_box(), "ok");
            });
  script.start();
  invoke("Add to Queue");
  finish(script);

  ASSERT_EQ(order.size(), 3u);
  EXPECT_EQ(order[0], "Link & Board options saved.");
  // Searching backwards from position 0 makes this a test of the beginning only; the rest of the
  // summary is left open.
  EXPECT_EQ(order[1].rfind("Added 2 title(s) from " + site.url() + "/sitemap.xml.", 0), 0u) << order[1];
  EXPECT_EQ(order[2], "Added 2 title(s) to the queue.");
  // The typed titles were queued; the lines the run appended meanwhile stay for the next batch.
  ASSERT_EQ(db::get_all_pins().size(), 2u);
  // "Soup" and "Stew" are gone from the box, while both fetched lines remain with their links.
  EXPECT_EQ(box_text(s.text), "Page 1 | " + site.url() + "/p/1\nPage 2 | " + site.url() + "/p/2\n");
}

// The child process must end with code 0 once the window is destroyed. If the add returns instead,
// the code after it prints a line and exits with 3, which fails the test.
TEST_F(RealBoxesTest, ClosingTheWindowWhileABoxIsOpenEndsTheProgramQuietly) {
  // The "threadsafe" style starts the test program afresh for the child, so it does not carry on
  // from a fork of a process that may have other threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The add waits on the options box; closing the window must not let it go on against a
  // window that is gone, nor report that on stderr.
  EXPECT_EXIT(
      {
        open("generate");
        set_box(screen().text, "Soup\nStew");
        EventScript script;
        script.when("options box", [] { return top_is_text("Link & Board options saved."); },
                    [] { tk::destroy("."); });
        script.start();
        invoke("Add to Queue");
        tk::update();
        std::fputs("the add went on after the window closed\n", stderr);
        std::_Exit(3);
      },
      ::testing::ExitedWithCode(0), ::testing::Not(::testing::HasSubstr("Exception")));
}

}  // namespace
}  // namespace vestaloom::screens
