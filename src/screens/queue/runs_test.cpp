/*
 * Calls run_pins directly on the test's thread, with a report that records events and a fake in
 * place of the pipeline. Because no second thread is involved, the recorded events have one fixed
 * order and can be compared as soon as run_pins returns. The cases cover the full event sequence,
 * settings read per turn, stops caused by store errors, and claims. The claim set belongs to the
 * process, so a test that claims a pin itself has to release it again.
 */
#include "screens/queue/runs.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>

#include "screens/queue/queue_test_support.h"
#include "store/db.h"
#include "support/errors.h"

namespace vestaloom::screens::queue {
namespace {

using testing::add_pin;

// Every report of a run as one line: "log …", "status …" or "refresh".
class RecordingReport : public RunReport {
 public:
  std::vector<std::string> events;
  void log(const std::string& msg) override { push("log " + msg); }
  void set_status(const std::string& text) override { push("status " + text); }
  void request_refresh() override { push("refresh"); }

 private:
  // The three kinds of report share this one list, which keeps their order relative to each other;
  // separate lists would lose it.
  void push(std::string e) {
    std::lock_guard<std::mutex> lock(mu_);
    events.push_back(std::move(e));
  }
  std::mutex mu_;
};

// A pipeline stand-in that reports the stages of a pin that succeeds.
void make_ready(std::int64_t id, const config::Config&, const pipeline::StageFn& stage, const pipeline::LogFn& log) {
  // A pin without a row reports nothing here, so whatever the run records for it comes from
  // run_pins itself.
  if (!db::get_pin(id)) return;
  // Each stage call becomes two events, a status and a refresh, so a pin that succeeds gives eight
  // events before its Ready line.
  for (const char* s : {"Writing text (AI)", "Generating image", "Overlaying text", "Ready"}) stage(s);
  log("\u2713 Ready: /out/" + std::to_string(id) + ".png");
}

class Runs : public ::testing::Test {
 protected:
  // `home` is a member and so is built before this body runs: the temporary home is in place when
  // init_db is called.
  Runs() { db::init_db(); }
  vestaloom::testing::TempHome home;
  RecordingReport report;
  std::function<config::Config()> settings = [] { return config::Config::object(); };
};

TEST_F(Runs, PinsRunInOrderWithTheirStagesAndAMissingRowIsNamedByItsId) {
  auto a = add_pin("Alpha", "pending");
  auto gone = add_pin("Gone", "pending");
  auto c = add_pin("Gamma", "error");
  // Deleted after it was added, which leaves an id that is valid in form but has no row.
  testing::sql("DELETE FROM pins WHERE id = " + std::to_string(gone));
  run_pins({a, gone, c}, report, settings, make_ready);
  std::vector<std::string> expected = {"log Starting generation of 3 pin(s).", "log [1/3] Alpha"};
  for (const char* s : {"Writing text (AI)", "Generating image", "Overlaying text", "Ready"}) {
    expected.push_back(std::string("status [1/3] ") + s + ": Alpha");
    expected.push_back("refresh");
  }
  expected.push_back("log \u2713 Ready: /out/" + std::to_string(a) + ".png");
  expected.push_back("refresh");
  expected.push_back("log [2/3] #" + std::to_string(gone));
  // The only refresh of this turn is the one run_pins sends after make_pin returns, as make_ready
  // left without a stage.
  expected.push_back("refresh");
  expected.push_back("log [3/3] Gamma");
  for (const char* s : {"Writing text (AI)", "Generating image", "Overlaying text", "Ready"}) {
    expected.push_back(std::string("status [3/3] ") + s + ": Gamma");
    expected.push_back("refresh");
  }
  expected.push_back("log \u2713 Ready: /out/" + std::to_string(c) + ".png");
  expected.push_back("refresh");
  expected.push_back("status Done \u2014 processed 3 pin(s). Double-click any failed row to see why.");
  expected.push_back("log Finished. Processed 3 pin(s).");
  EXPECT_EQ(report.events, expected);
}

TEST_F(Runs, AnEmptyListStillStartsAndFinishes) {
  run_pins({}, report, settings, make_ready);
  EXPECT_EQ(report.events, (std::vector<std::string>{
                               "log Starting generation of 0 pin(s).",
                               "status Done \u2014 processed 0 pin(s). Double-click any failed row to see why.",
                               "log Finished. Processed 0 pin(s).",
                           }));
}

TEST_F(Runs, EachPinGetsTheSettingsCurrentAtItsStart) {
  auto a = add_pin("A", "pending"), b = add_pin("B", "pending");
  int version = 0;
  std::vector<int> seen;
  // Each call yields a new version, so three turns must see 1, 2, 3; settings read once for the
  // whole run would give 1, 1, 1.
  auto current = [&] { return config::Config{{"v", ++version}}; };
  run_pins({a, b, a}, report, current, [&](std::int64_t, const config::Config& cfg, auto&, auto&) {
    seen.push_back(cfg["v"].get<int>());
  });
  EXPECT_EQ(seen, (std::vector<int>{1, 2, 3}));
}

TEST_F(Runs, AStoreFailureStopsTheRunAndSaysWhy) {
  auto a = add_pin("A", "pending"), b = add_pin("B", "pending"), c = add_pin("C", "pending");
  std::vector<std::int64_t> made;
  run_pins({a, b, c}, report, settings, [&](std::int64_t id, auto&, auto&, auto&) {
    made.push_back(id);
    // Thrown after the id is recorded, so `made` holds b, while c never gets a turn.
    if (id == b) throw DatabaseError("disk I/O error");
  });
  EXPECT_EQ(made, (std::vector<std::int64_t>{a, b}));
  ASSERT_GE(report.events.size(), 3u);
  const std::string stopped = "Run stopped: DatabaseError: disk I/O error";
  EXPECT_NE(std::find(report.events.begin(), report.events.end(), "log " + stopped), report.events.end());
  EXPECT_NE(std::find(report.events.begin(), report.events.end(), "status " + stopped), report.events.end());
  for (const auto& e : report.events) {
    EXPECT_EQ(e.find("Finished."), std::string::npos);
    EXPECT_EQ(e.find("Done"), std::string::npos);
    EXPECT_EQ(e.find("[3/3]"), std::string::npos);
  }
  // claim_pin succeeds only if the claim was freed while the exception left the turn.
  EXPECT_TRUE(claim_pin(b)) << "the failed pin is free again";
  release_pin(b);

  // The row read of the run itself failing ends it the same way.
  RecordingReport second;
  // Now the row read throws, before the turn line is logged or the pin claimed. That leaves three
  // events: the start line, the stop in the log and the stop as status.
  testing::break_reads();
  run_pins({a}, second, settings, make_ready);
  testing::mend_reads();
  ASSERT_EQ(second.events.size(), 3u) << "start line, then the stop in the log and on the status line";
  // rfind with position 0 can match only at the start, which makes this a test for the prefix.
  EXPECT_EQ(second.events[1].rfind("log Run stopped: ", 0), 0u) << second.events[1];
  EXPECT_NE(second.events[1].find("no such table"), std::string::npos) << second.events[1];
}

TEST_F(Runs, APinAnotherRunIsMakingIsSkippedAndLaterTurnsStillRun) {
  auto a = add_pin("A", "generating_meta"), b = add_pin("B", "pending");
  // The set does not record who holds an id, so a claim made by the test blocks run_pins just as
  // another run's would.
  ASSERT_TRUE(claim_pin(a));  // another run is making A right now
  std::vector<std::int64_t> made;
  auto record = [&](std::int64_t id, auto&, auto&, auto&) { made.push_back(id); };
  run_pins({a, b}, report, settings, record);
  EXPECT_EQ(made, (std::vector<std::int64_t>{b}));
  EXPECT_NE(std::find(report.events.begin(), report.events.end(), "log " + busy_pin_line(a)), report.events.end());
  // The total is the length of the list, so the skipped pin counts: 2 processed, 1 made.
  EXPECT_EQ(report.events.back(), "log Finished. Processed 2 pin(s).");
  release_pin(a);

  // Free again, and a pin listed twice in one run is made twice.
  made.clear();
  run_pins({a, a}, report, settings, record);
  // A claim lasts for one turn, not the whole run, so the second listing finds the pin free.
  EXPECT_EQ(made, (std::vector<std::int64_t>{a, a}));
}

}  // namespace
}  // namespace vestaloom::screens::queue
