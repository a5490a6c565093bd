// Generation runs: one background thread takes a list of pins through the production pipeline,
// one after another, and reports its progress to the screen that started it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "pipeline/pipeline.h"
#include "store/config.h"

namespace vestaloom::screens::queue {

// Makes one pin; pipeline::generate_single_pin in the program, a fake in tests.
using MakePin = std::function<void(std::int64_t pin_id, const config::Config& cfg, const pipeline::StageFn& on_stage,
                                   const pipeline::LogFn& log)>;

// Where a run's progress goes; every call may come from the run's thread.
class RunReport {
 public:
  virtual ~RunReport() = default;
  virtual void log(const std::string& msg) = 0;
  virtual void set_status(const std::string& text) = 0;
  virtual void request_refresh() = 0;
};

std::string run_start_line(std::size_t total);                      // "Starting generation of …"
std::string pin_turn_line(std::size_t i, std::size_t total, const std::string& title);
std::string stage_status(std::size_t i, std::size_t total, const std::string& stage, const std::string& title);
std::string run_done_status(std::size_t total);
std::string run_finished_line(std::size_t total);
std::string busy_pin_line(std::int64_t pin_id);
std::string run_stopped_text(const std::string& error);

// The ids the program's runs are making at this moment, so no pin is made by two runs at once.
// True when `pin_id` was free and is now taken by the caller.
bool claim_pin(std::int64_t pin_id);
void release_pin(std::int64_t pin_id);
// How many runs are going in this process.
int runs_going();

// The body of one run, on the caller's thread: for each id in order, reads the row, logs its
// turn, takes the settings current now and makes the pin. A store failure stops the run with
// a log line and a status text; a pin another run is making is skipped with a log line.
void run_pins(const std::vector<std::int64_t>& ids, RunReport& report,
              const std::function<config::Config()>& current_settings, const MakePin& make_pin);

// run_pins on a new detached thread; returns at once. `report` is held until the run ends.
void start_run(std::vector<std::int64_t> ids, std::shared_ptr<RunReport> report,
               std::function<config::Config()> current_settings, MakePin make_pin);

}  // namespace vestaloom::screens::queue
