// The Queue screen over 10,000 pins: how long one refresh of the list takes until drawn, next
// to a plain tkinter program filling the same Treeview, and the longest the window stalls
// while a run of 100 pins asks for a refresh after every stage; then the longest stall of a
// Quick Post ALL Ready, and of a Quick Post Selected with every row selected, over 1,500 ready
// pins with small image files, handed to a handoff server on a free port (the OK on the batch
// question comes after a short while, the window answering meanwhile as under a real box).
// QUEUE_BENCH_DETAIL=1 adds the cost of single steps and every long gap.
#include <sqlite3.h>
#include <tcl.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/main.h"
#include "app/vestaloom_app.h"
#include "net/browser.h"
#include "peers/peer_run.h"
#include "publish/local_server.h"
#include "publish/quick_post.h"
#include "screens/queue/posting.h"
#include "screens/queue/queue_screen.h"
#include "screens/screens.h"
#include "store/db.h"
#include "testing/temp_home.h"
#include "tk/interp.h"
#include "tk/post.h"

namespace {

using namespace vestaloom;
using Clock = std::chrono::steady_clock;

constexpr int kPins = 10000;
constexpr int kRunPins = 100;
constexpr int kQuickPostPins = 1500;
constexpr int kQuickPostPresses = 5;
constexpr double kQuestionOpenMs = 30;

double ms_since(Clock::time_point t) {
  return std::chrono::duration<double, std::milli>(Clock::now() - t).count();
}

class SilentDialogs : public tk::Dialogs {
 public:
  void show_info(const std::string&, const std::string&) override {}
  void show_warning(const std::string&, const std::string&) override {}
  void show_error(const std::string&, const std::string&) override {}
  // A question is open a moment before the user answers it, and the window goes on answering
  // meanwhile (the box waits in the event loop), so a stall never spans the question.
  bool ask_ok_cancel(const std::string&, const std::string&) override {
    auto shown = Clock::now();
    while (ms_since(shown) < kQuestionOpenMs) Tcl_DoOneEvent(TCL_ALL_EVENTS | TCL_DONT_WAIT);
    return ok;
  }
  bool ask_yes_no(const std::string&, const std::string&) override { return false; }
  std::optional<std::string> ask_open_filename(const std::string&, const Filters&) override { return {}; }
  std::optional<std::string> ask_save_filename(const std::string&, const Filters&, const std::string&,
                                               const std::string&) override {
    return {};
  }
  bool ok = false;  // the answer to OK/Cancel questions
};

// Stands in for the default browser: Quick Post opens Pinterest's page at its end.
class NoBrowser : public browser::Browser {
 public:
  void open(const std::string&) override {}
};

// The same rows the reference peer fills.
void fill_store() {
  sqlite3* db = nullptr;
  sqlite3_open(db::DB_PATH().c_str(), &db);
  sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
  sqlite3_stmt* st = nullptr;
  sqlite3_prepare_v2(db, "INSERT INTO pins (title, status, provider_used, error) VALUES (?, ?, 'gemini', ?)", -1, &st,
                     nullptr);
  const char* statuses[] = {"pending", "ready", "error", "quick_post_sent", "posted"};
  for (int i = 0; i < kPins; ++i) {
    std::string title = "How to make " + std::to_string(i) + " easy weeknight dinners for busy families";
    std::string error = "ImageGenError: " + std::string(static_cast<std::size_t>(i % 120), 'x');
    sqlite3_bind_text(st, 1, title.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(st, 2, statuses[i % 5], -1, SQLITE_STATIC);
    sqlite3_bind_text(st, 3, error.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_step(st);
    sqlite3_reset(st);
  }
  sqlite3_finalize(st);
  sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
  sqlite3_close(db);
}

// One fill by the tkinter reference: "tkinter queue fill: 10000 pins in 523 ms".
vestaloom::bench::PeerRun peer_ms() {
  return vestaloom::bench::run_python(vestaloom::bench::shell_word(VESTALOOM_QUEUE_PEER), " pins in ");
}

// Replaces the pins by n ready ones, each with an image file of a few kilobytes and the texts a
// run gives it, as Quick Post ALL Ready finds them after a day's generation.
void fill_ready_pins(int n) {
  const std::filesystem::path out = config::APP_DIR() / "output";
  std::filesystem::create_directories(out);
  sqlite3* db = nullptr;
  sqlite3_open(db::DB_PATH().c_str(), &db);
  sqlite3_exec(db, "BEGIN; DELETE FROM pins", nullptr, nullptr, nullptr);
  sqlite3_stmt* st = nullptr;
  sqlite3_prepare_v2(db,
                     "INSERT INTO pins (title, status, pin_title, pin_description, alt_text, image_path, link, board, "
                     "created_at, updated_at) VALUES (?, 'ready', ?, ?, ?, ?, 'https://example.com/post', 'Dinners', "
                     "1700000000, 1700000000)",
                     -1, &st, nullptr);
  std::string bytes(5000, '\0');
  for (int i = 0; i < n; ++i) {
    for (std::size_t b = 0; b < bytes.size(); ++b) bytes[b] = static_cast<char>((b * 131 + i * 7) & 0xFF);
    std::string path = (out / ("pin_" + std::to_string(i) + ".png")).string();
    FILE* f = std::fopen(path.c_str(), "wb");
    std::fwrite(bytes.data(), 1, 3000 + static_cast<std::size_t>(i % 2000), f);
    std::fclose(f);
    std::string title = "How to make " + std::to_string(i) + " easy weeknight dinners for busy families";
    std::string pin_title = "Easy Weeknight Dinner Idea " + std::to_string(i);
    std::string description = "Quick, cosy and ready in 30 minutes: " + title + ". Save it for later!";
    std::string alt = "A plate of dinner number " + std::to_string(i) + " on a wooden table";
    const std::string* values[] = {&title, &pin_title, &description, &alt, &path};
    for (int c = 0; c < 5; ++c) sqlite3_bind_text(st, c + 1, values[c]->c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_step(st);
    sqlite3_reset(st);
  }
  sqlite3_finalize(st);
  sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
  sqlite3_close(db);
}

void all_back_to_ready() {
  sqlite3* db = nullptr;
  sqlite3_open(db::DB_PATH().c_str(), &db);
  sqlite3_exec(db, "UPDATE pins SET status = 'ready'", nullptr, nullptr, nullptr);
  sqlite3_close(db);
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// A pin that goes through the four stages with the pipeline's status writes, a little work each.
void fake_pin(std::int64_t id, const config::Config&, const pipeline::StageFn& stage, const pipeline::LogFn& log) {
  const char* steps[][2] = {{"Writing text (AI)", "generating_meta"}, {"Generating image", "generating_image"},
                            {"Overlaying text", "generating_image"}, {"Ready", "ready"}};
  for (const auto& s : steps) {
    stage(s[0]);
    db::update_pin(id, {{"status", s[1]}});
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  log("\u2713 Ready: /out/" + std::to_string(id) + ".png");
}

}  // namespace

int main() {
  vestaloom::testing::TempHome home;
  auto owned_dialogs = std::make_unique<SilentDialogs>();
  SilentDialogs& dialogs = *owned_dialogs;
  auto app = main::start_up(std::move(owned_dialogs));
  screens::install(*app);
  screens::queue::QueueSeams seams = screens::queue::default_seams();
  seams.make_pin = fake_pin;
  screens::queue::install(*app, seams);
  fill_store();
  auto built = Clock::now();
  app->_show_section("queue");
  tk::update();
  std::printf("screen built over %d pins (first fill) until drawn: %.1f ms\n", kPins, ms_since(built));
  auto screen = std::dynamic_pointer_cast<screens::queue::QueueSection>(app->queue_section);

  {
    auto t = Clock::now();
    auto pins = db::get_all_pins();
    double read = ms_since(t);
    t = Clock::now();
    auto rows = screens::queue::list_rows(pins);
    std::printf("  of which: store read %.1f ms, row texts %.1f ms\n", read, ms_since(t));
  }
  std::vector<double> ours;
  for (int i = 0; i < 7; ++i) {
    auto t = Clock::now();
    screen->refresh();
    tk::update();
    ours.push_back(ms_since(t));
  }
  std::vector<double> peer;
  std::string peer_failed;
  for (int i = 0; i < 3 && peer_failed.empty(); ++i) {
    const auto run = peer_ms();
    if (run.figure) peer.push_back(*run.figure);
    else peer_failed = run.why_not;
  }
  double ours_ms = median(ours);
  std::printf("refresh of %d pins until drawn: %.1f ms (median of %zu)\n", kPins, ours_ms, ours.size());
  if (peer_failed.empty()) {
    const double peer_med = median(peer);
    std::printf("tkinter reference, same rows:  %.1f ms (median of %zu)\n", peer_med, peer.size());
    std::printf("ratio ours/reference: %.3f (target <= 0.333)\n", ours_ms / peer_med);
  } else {
    std::printf("tkinter reference did not run, so there is no figure or ratio for it: %s (it needs python3-tk "
                "and a display)\n",
                peer_failed.c_str());
  }

  if (std::getenv("QUEUE_BENCH_DETAIL")) {
    for (int k = 0; k < 5; ++k) {
      db::update_pin(kPins - k, {{"status", "generating_meta"}});
      std::thread([&] { screen->request_refresh(); }).join();
      auto t = Clock::now();
      tk::update();
      std::printf("  applying a run's refresh with one row changed: %.1f ms\n", ms_since(t));
      screen->_set_status("status text " + std::to_string(k));
      t = Clock::now();
      tk::update();
      std::printf("  a status text: %.1f ms\n", ms_since(t));
    }
  }
  // The window's responsiveness during a run: a 2 ms ticker on the GUI thread; the longest gap
  // between its ticks is the longest the window could not answer.
  std::vector<std::int64_t> ids;
  for (int i = 0; i < kRunPins; ++i) ids.push_back(kPins - i);
  double longest = 0;
  std::vector<double> gaps;
  auto last = Clock::now();
  bool ticking = true;
  std::function<void()> tick = [&] {
    longest = std::max(longest, ms_since(last));
    if (ms_since(last) > 30) gaps.push_back(ms_since(last));
    last = Clock::now();
    if (ticking) tk::after(2, tick);
  };
  tk::after(2, tick);
  auto started = Clock::now();
  screen->run_ids(ids);
  while (screens::queue::runs_going() > 0) Tcl_DoOneEvent(TCL_ALL_EVENTS);
  auto settle = Clock::now();
  while (ms_since(settle) < 300) Tcl_DoOneEvent(TCL_ALL_EVENTS | TCL_DONT_WAIT);
  ticking = false;
  std::printf("run of %d pins over %d: %.0f ms, longest GUI stall %.1f ms (target <= 100)\n", kRunPins, kPins,
              ms_since(started), longest);
  if (std::getenv("QUEUE_BENCH_DETAIL")) {
    std::printf("  gaps over 30 ms:");
    for (double g : gaps) std::printf(" %.0f", g);
    std::printf("\n");
  }

  // Quick Post ALL Ready runs on the GUI thread from the press to the refreshed list: the
  // ticker's longest gap around one press is the stall the user sees.
  NoBrowser no_browser;
  browser::install(&no_browser);
  local_server::use_server_for_testing(0);
  dialogs.ok = true;
  fill_ready_pins(kQuickPostPins);
  screen->refresh();
  tk::update();
  // The longest stall of one press of action, over a few presses, each over all pins ready.
  auto stall_of_presses = [&](const char* name, const std::function<void()>& action) {
    std::vector<double> stalls;
    for (int press = 0; press < kQuickPostPresses; ++press) {
      all_back_to_ready();
      screen->refresh();
      tk::call({screen->tree->path(), "selection", "set", tk::Arg(tk::call_list({screen->tree->path(), "children", ""}))});
      tk::update();
      longest = 0;
      ticking = true;
      last = Clock::now();
      tk::after(2, tick);
      bool done = false;
      tk::after(20, [&] {
        action();
        done = true;
      });
      while (!done) Tcl_DoOneEvent(TCL_ALL_EVENTS);
      settle = Clock::now();
      while (ms_since(settle) < 200) Tcl_DoOneEvent(TCL_ALL_EVENTS | TCL_DONT_WAIT);
      ticking = false;
      while (ms_since(settle) < 220) Tcl_DoOneEvent(TCL_ALL_EVENTS | TCL_DONT_WAIT);
      if (local_server::queue_size() != static_cast<std::size_t>(kQuickPostPins) ||
          db::count_pins_by_status() != std::vector<std::pair<std::string, int>>{{"quick_post_sent", kQuickPostPins}}) {
        std::fprintf(stderr, "%s did not send the %d pins\n", name, kQuickPostPins);
        tk::exit_program(1);
      }
      stalls.push_back(longest);
    }
    std::printf("%s of %d pins: longest GUI stall %.1f ms (median of %d presses, worst %.1f; target <= 100)\n", name,
                kQuickPostPins, median(stalls), kQuickPostPresses, *std::max_element(stalls.begin(), stalls.end()));
  };
  stall_of_presses("Quick Post ALL Ready", [&] { screens::queue::quick_post_all(*screen); });
  stall_of_presses("Quick Post Selected", [&] { screens::queue::quick_post_selected(*screen); });
  if (std::getenv("QUEUE_BENCH_DETAIL")) {
    all_back_to_ready();
    auto t = Clock::now();
    auto all = db::get_all_pins();
    std::printf("  reading the pins: %.1f ms\n", ms_since(t));
    t = Clock::now();
    auto ready = screens::queue::split_ready(all, quick_post::image_exists, quick_post::image_problem);
    std::printf("  looking for the image files and checking them: %.1f ms\n", ms_since(t));
    t = Clock::now();
    quick_post::push_quick_post_batch(ready.usable);
    std::printf("  building the payloads and filling the queue: %.1f ms\n", ms_since(t));
    t = Clock::now();
    std::vector<std::int64_t> ids;
    for (const auto& pin : ready.usable) ids.push_back(pin.id);
    db::set_statuses(ids, "quick_post_sent");
    std::printf("  status writes in one transaction: %.1f ms\n", ms_since(t));
    t = Clock::now();
    screen->refresh();
    tk::update();
    std::printf("  refreshing the list until drawn: %.1f ms\n", ms_since(t));
    t = Clock::now();
    db::get_pins(ids);
    std::printf("  reading them by id, as Quick Post Selected does: %.1f ms\n", ms_since(t));
  }
  std::fflush(stdout);
  std::error_code ec;
  std::filesystem::remove_all(home.path(), ec);  // exit_program skips destructors
  tk::exit_program(0);
}
