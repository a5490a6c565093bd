/*
 * Drives the queue screen by its buttons while runs go on background threads, and checks what
 * reaches the log pane, the status line, the rows and the store. Where a run must be caught
 * midway, make_pin is replaced by a lambda that waits on a Gate: the test processes window events
 * until the expected state shows, opens the gate and waits for the runs to end. That last wait has
 * to come before the test returns, because the lambdas hold its local variables by reference.
 */
#include <regex>

#include "overlay/png_writer.h"
#include "overlay/rgb_image.h"
#include "screens/queue/queue_fixture.h"
#include "support/errors.h"
#include "support/pyjson.h"
#include "testing/fake_service.h"
#include "testing/gate.h"
#include "testing/fixed_clock.h"

namespace vestaloom::screens::queue {
namespace {

using testing::add_pin;
using testing::QueueTest;
using vestaloom::testing::Gate;

// Splits at newlines. A final newline adds no empty line, but one in the middle is kept: "a\n\nb"
// gives "a", "" and "b".
std::vector<std::string> lines_of(const std::string& pane) {
  std::vector<std::string> out;
  std::string line;
  for (char c : pane) {
    if (c == '\n') {
      out.push_back(line);
      line.clear();
    } else {
      line += c;
    }
  }
  if (!line.empty()) out.push_back(line);
  return out;
}

// The lines without their "%H:%M:%S " stamps, which every line must carry.
std::vector<std::string> unstamped(const std::string& pane) {
  std::vector<std::string> out;
  static const std::regex stamp(R"(\d\d:\d\d:\d\d (.*))");
  for (const auto& l : lines_of(pane)) {
    std::smatch m;
    EXPECT_TRUE(std::regex_match(l, m, stamp)) << l;
    // After a failed match `m` is empty, so the whole line is kept and later comparisons show what
    // was really there.
    out.push_back(m.size() > 1 ? m[1].str() : l);
  }
  return out;
}

TEST_F(QueueTest, NothingToRunSaysSo) {
  // A pin in this status does not count as pending, so the second button finds nothing to run.
  add_pin("Stuck", "generating_meta");
  queue();
  invoke("Generate Selected");
  invoke("Generate All Pending");
  EXPECT_EQ(dialogs->shown(),
            (std::vector<std::string>{"info|Vestaloom|Select a row first.", "info|Vestaloom|Nothing pending."}));
  EXPECT_EQ(runs_going(), 0);
}

TEST_F(QueueTest, AddAndGenerateRunsThePinsOnTheQueueScreen) {
  auto ids = db::add_titles({"Cozy reading nook", "Balcony herbs"});
  app->start_generation_in_queue(ids);
  ASSERT_TRUE(wait_for_runs());
  EXPECT_EQ(status_line(), "Done \u2014 processed 2 pin(s). Double-click any failed row to see why.");
  auto lines = unstamped(log_pane());
  // One start line, a turn line and a Ready line for each of the two pins, and one finish line: 1
  // + 2 * 2 + 1 = 6.
  ASSERT_EQ(lines.size(), 6u) << log_pane();
  EXPECT_EQ(lines[0], "Starting generation of 2 pin(s).");
  EXPECT_EQ(lines[1], "[1/2] Cozy reading nook");
  EXPECT_EQ(lines[2].rfind("\u2713 Ready: ", 0), 0u);
  EXPECT_EQ(lines[3], "[2/2] Balcony herbs");
  EXPECT_EQ(lines[5], "Finished. Processed 2 pin(s).");
  EXPECT_EQ(cells(ids[0])[2], "Ready to post");
  EXPECT_EQ(tag(ids[0]), "ready");
  EXPECT_EQ(cells(ids[1])[3], "gemini");
}

TEST_F(QueueTest, StagesReachTheStatusLineAndStampsAreTakenOnTheRunsThread) {
  auto id = add_pin("Lisbon in three days", "error");
  queue();
  // The clocks are 3661 seconds apart, that is 1 h 1 min 1 s, so hours, minutes and seconds all
  // differ between the two stamps.
  vestaloom::testing::FixedClock early(1700000000), late(1700003600 + 61);
  std::vector<std::string> statuses;
  Gate gate;
  make_pin = [&](std::int64_t pin_id, const config::Config& cfg, const pipeline::StageFn& stage,
                 const pipeline::LogFn& log) {
    // The clock is switched on the run's own thread around the log call. A stamp taken later, when
    // the window draws the line, could show the late time instead.
    clock::set_clock(&early);
    log("stamped early");
    clock::set_clock(&late);
    stage("Writing text (AI)");
    gate.wait_open();  // the GUI shows this stage while the pin is still being made
    testing::make_ready_pin(pin_id, cfg, stage, log);
  };
  invoke("Generate All Pending");
  ASSERT_TRUE(wait_until([&] { return status_line() == "[1/1] Writing text (AI): Lisbon in three days"; }));
  gate.open();
  ASSERT_TRUE(wait_for_runs());
  // The clock still points at `late`, a local of this test, so it is reset before the test
  // returns, and only once no run can read it any more.
  clock::set_clock(nullptr);
  auto lines = lines_of(log_pane());
  ASSERT_GE(lines.size(), 3u);
  // Index 2 because the start line and the turn line come before anything make_pin logs.
  EXPECT_EQ(lines[2], clock::format(clock::local_tm(early.t), "%H:%M:%S ") + "stamped early");
  EXPECT_EQ(lines.back(), clock::format(clock::local_tm(late.t), "%H:%M:%S ") + "Finished. Processed 1 pin(s).");
  EXPECT_EQ(cells(id)[2], "Ready to post");
}

TEST_F(QueueTest, AStoreFailureInARunIsLoggedAndShown) {
  auto a = add_pin("A", "pending"), b = add_pin("B", "pending");
  queue();
  make_pin = [&](std::int64_t id, auto&, auto&, auto&) {
    // A comes first in the run, so its failure ends the run before B's turn: B gets no turn line
    // and stays pending.
    if (id == a) throw OperationalError("database is locked");
  };
  invoke("Generate All Pending");
  ASSERT_TRUE(wait_for_runs());
  EXPECT_EQ(status_line(), "Run stopped: OperationalError: database is locked");
  auto lines = unstamped(log_pane());
  EXPECT_EQ(lines.back(), "Run stopped: OperationalError: database is locked");
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "[2/2] B"), 0);
  EXPECT_EQ(status_of(b), "pending");
}

TEST_F(QueueTest, TwoRunsNeverMakeOnePinAtTheSameTime) {
  auto a = add_pin("Shared", "pending"), b = add_pin("Other", "pending");
  QueueSection& s = queue();
  Gate gate;
  std::mutex mu;
  std::vector<std::int64_t> made;
  make_pin = [&](std::int64_t id, const config::Config& cfg, const pipeline::StageFn& stage,
                 const pipeline::LogFn& log) {
    {
      // Two runs call this lambda from their own threads, so the vector needs a lock. The checks
      // below read it without one, after the runs have ended.
      std::lock_guard<std::mutex> lock(mu);
      made.push_back(id);
    }
    // Only A waits at the gate; the second run can therefore get through B while the first is
    // held.
    if (id == a) gate.wait_open();
    testing::make_ready_pin(id, cfg, stage, log);
  };
  s.run_ids({a});
  // run_pins claims a pin before it calls make_pin, so a run waiting at the gate surely holds A.
  // Starting the second run earlier could let it claim A first.
  ASSERT_TRUE(wait_until([&] { return gate.someone_waiting(); }));
  invoke("Generate All Pending");  // a second run over both pins while the first is making A
  // B comes after A in the second run, so a ready B shows that A was already passed over while the
  // gate was still closed.
  ASSERT_TRUE(wait_until([&] { return status_of(b) == "ready"; }));
  gate.open();
  ASSERT_TRUE(wait_for_runs());
  EXPECT_EQ(made, (std::vector<std::int64_t>{a, b}));
  auto lines = unstamped(log_pane());
  EXPECT_EQ(std::count(lines.begin(), lines.end(), busy_pin_line(a)), 1) << log_pane();
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "Finished. Processed 2 pin(s)."), 1);
  // The totals tell the runs apart: the first had a list of 1, the second a list of 2 even though
  // it skipped A.
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "Finished. Processed 1 pin(s)."), 1);
  EXPECT_EQ(status_of(a), "ready");

  // Once the first run is over, the pin runs again.
  s.run_ids({a});
  ASSERT_TRUE(wait_for_runs());
  EXPECT_EQ(made.size(), 3u);
}

TEST_F(QueueTest, LeavingTheScreenDuringARunDropsItsUpdatesButNotTheRun) {
  auto id = add_pin("Keeps going", "pending");
  queue();
  Gate gate;
  make_pin = [&](std::int64_t pin_id, const config::Config& cfg, const pipeline::StageFn& stage,
                 const pipeline::LogFn& log) {
    gate.wait_open();
    testing::make_ready_pin(pin_id, cfg, stage, log);
  };
  invoke("Generate All Pending");
  // The run must be inside make_pin before the screen is left; otherwise the test would not show
  // that a pin in progress survives it.
  ASSERT_TRUE(wait_until([&] { return gate.someone_waiting(); }));
  app->_show_home();
  tk::update();
  gate.open();
  ASSERT_TRUE(wait_for_runs());
  EXPECT_EQ(status_of(id), "ready");
  queue();
  // The reopened screen starts with an empty log and status, as the run reported to the screen
  // that was left. The row still shows the result, because that is stored with the pin.
  EXPECT_EQ(log_pane(), "");
  EXPECT_EQ(status_line(), "");
  EXPECT_EQ(cells(id)[2], "Ready to post");
}

TEST_F(QueueTest, AddAndGenerateMakesRealPinsWithTheServicesOfTheSettings) {
  install(*app);  // the real pipeline
  using pyjson::Json;
  vestaloom::testing::FakeService worker;
  overlay::RgbImage photo(1024, 1536);
  std::string png = overlay::encode_png(photo, 1);
  worker.on("/worker/text", [](const vestaloom::testing::RecordedRequest&) {
    Json meta = {{"image_prompt", "a cozy reading nook"}, {"pin_title", "Cozy Nook Ideas"},
                 {"pin_description", "Make a corner you love."}, {"alt_text", "A reading nook"},
                 {"overlay_text", "Cozy nook"}, {"badge_text", "NEW"}, {"cta_text", "Read more"}};
    // The metadata is encoded twice: `content` is a string that itself holds JSON, so the outer
    // dumps escapes the inner text.
    return vestaloom::testing::Answer::json(200, pyjson::dumps(Json{{"content", pyjson::dumps(meta)}}));
  });
  worker.on("/worker", [&](const vestaloom::testing::RecordedRequest&) {
    return vestaloom::testing::Answer::bytes(200, "image/png", png);
  });
  app->cfg.with([&](config::Config& c) {
    c["cloudflare_worker_url"] = worker.url() + "/worker";
    c["cloudflare_worker_secret"] = "worker-secret";
    return 0;
  });
  auto ids = db::add_titles({"Cozy reading nook"});
  app->start_generation_in_queue(ids);
  // Real text, image and overlay steps run here, so the limit is 60 seconds.
  ASSERT_TRUE(wait_until([] { return runs_going() == 0; }, 60));
  // The condition never holds, so this just processes events for 0.1 s. The run count can reach 0
  // before the window has handled the run's last updates, and the status line is checked below.
  wait_until([] { return false; }, 0.1);
  auto pin = db::get_pin(ids[0]);
  // The pin's stored error is printed on failure, since the run itself also finishes normally when
  // a pin ends in an error status.
  ASSERT_EQ(pin->status, "ready") << pin->error.value_or("");
  EXPECT_TRUE(std::filesystem::exists(*pin->image_path));
  EXPECT_EQ(cells(ids[0])[2], "Ready to post");
  EXPECT_EQ(status_line(), "Done \u2014 processed 1 pin(s). Double-click any failed row to see why.");
  EXPECT_NE(log_pane().find("\u2713 Ready: " + *pin->image_path), std::string::npos) << log_pane();
}

}  // namespace
}  // namespace vestaloom::screens::queue
