/*
 * Takes a list of pin ids through generation one at a time and turns each step into log lines,
 * status texts and refresh requests on a RunReport. start_run counts the run and moves its
 * arguments into a detached thread, which calls run_pins. run_pins claims each id in a
 * process-wide set, hands it to the MakePin callback and frees it when the turn ends. Runs may
 * overlap, so the set sits behind a mutex and the run counter is atomic.
 */
#include "screens/queue/runs.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <set>
#include <thread>

#include "store/db.h"
#include "support/errors.h"

namespace vestaloom::screens::queue {

namespace {

std::mutex g_making_mu;
std::set<std::int64_t> g_making;
std::atomic<int> g_runs{0};

std::string position(std::size_t i, std::size_t total) {
  return "[" + std::to_string(i) + "/" + std::to_string(total) + "]";
}

// Frees the claimed pin however the turn ends.
struct Claim {
  std::int64_t id;
  ~Claim() { release_pin(id); }
};

}  // namespace

std::string run_start_line(std::size_t total) {
  return "Starting generation of " + std::to_string(total) + " pin(s).";
}

std::string pin_turn_line(std::size_t i, std::size_t total, const std::string& title) {
  return position(i, total) + " " + title;
}

std::string stage_status(std::size_t i, std::size_t total, const std::string& stage, const std::string& title) {
  return position(i, total) + " " + stage + ": " + title;
}

std::string run_done_status(std::size_t total) {
  return "Done \u2014 processed " + std::to_string(total) + " pin(s). Double-click any failed row to see why.";
}

std::string run_finished_line(std::size_t total) {
  return "Finished. Processed " + std::to_string(total) + " pin(s).";
}

std::string busy_pin_line(std::int64_t pin_id) {
  return "Skipped #" + std::to_string(pin_id) + ": another run is making this pin right now.";
}

std::string run_stopped_text(const std::string& error) { return "Run stopped: " + error; }

bool claim_pin(std::int64_t pin_id) {
  std::lock_guard<std::mutex> lock(g_making_mu);
  // insert tells whether the id was new, so the test and the taking are one step under the lock.
  // As two steps, two runs could both find the pin free.
  return g_making.insert(pin_id).second;
}

void release_pin(std::int64_t pin_id) {
  std::lock_guard<std::mutex> lock(g_making_mu);
  g_making.erase(pin_id);
}

int runs_going() { return g_runs.load(); }

void run_pins(const std::vector<std::int64_t>& ids, RunReport& report,
              const std::function<config::Config()>& current_settings, const MakePin& make_pin) {
  const std::size_t total = ids.size();
  report.log(run_start_line(total));
  try {
    for (std::size_t i = 1; i <= total; ++i) {
      const std::int64_t id = ids[i - 1];
      auto pin = db::get_pin(id);
      // A missing row does not end the run: id 7 without a row is titled "#7" and still goes to
      // make_pin.
      const std::string title = pin ? pin->title : "#" + std::to_string(id);
      report.log(pin_turn_line(i, total, title));
      if (!claim_pin(id)) {
        report.log(busy_pin_line(id));
        continue;
      }
      // Must come after the successful claim_pin: on the busy path its destructor would free a pin
      // that another run holds. It also runs when make_pin throws, before the catch below reports
      // the stop.
      Claim claim{id};
      auto progress = [&report, i, total, title](const std::string& stage) {
        report.set_status(stage_status(i, total, stage, title));
        report.request_refresh();
      };
      auto log = [&report](const std::string& line) { report.log(line); };
      make_pin(id, current_settings(), progress, log);
      report.request_refresh();
    }
  } catch (const std::exception& e) {
    // The remaining pins keep their statuses; the user learns why the run ended here.
    std::string text = run_stopped_text(error_text(e));
    report.log(text);
    report.set_status(text);
    return;
  }
  report.set_status(run_done_status(total));
  report.log(run_finished_line(total));
}

void start_run(std::vector<std::int64_t> ids, std::shared_ptr<RunReport> report,
               std::function<config::Config()> current_settings, MakePin make_pin) {
  // Counted before the thread exists, so a caller polling runs_going() right after start_run
  // cannot read 0 before the run has begun.
  ++g_runs;
  try {
    std::thread([ids = std::move(ids), report = std::move(report), current_settings = std::move(current_settings),
                 make_pin = std::move(make_pin)] {
      try {
        run_pins(ids, *report, current_settings, make_pin);
      } catch (...) {
        // Only a report that can no longer be handed over lands here; the run is over either way.
      }
      // The lambda's captures outlive this line, so runs_going() can drop to 0 shortly before the
      // report is let go.
      --g_runs;
    }).detach();
  } catch (...) {
    // The std::thread constructor throws when no thread can be started; the lambda then never
    // runs, so its count is taken back here.
    --g_runs;
    throw;
  }
}

}  // namespace vestaloom::screens::queue
