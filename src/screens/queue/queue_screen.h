// The Queue screen: the pin list with its status line, buttons and log pane, built by the main
// window each time its card is chosen; runs, posting and upkeep act through it.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/screen.h"
#include "screens/queue/pin_list.h"
#include "screens/queue/posting.h"
#include "screens/queue/runs.h"
#include "store/db.h"
#include "tk/post.h"

namespace vestaloom::main {
class VestaloomApp;
}

namespace vestaloom::screens::queue {

// What the screen works with besides the store: how a pin is made and how pins reach the
// browser extension. The defaults are the real pipeline and Quick Post.
struct QueueSeams {
  MakePin make_pin;
  std::shared_ptr<Handoff> handoff;
};
QueueSeams default_seams();

class QueueSection : public main::QueueScreen, public RunReport, public std::enable_shared_from_this<QueueSection> {
 public:
  // Builds the screen into `parent` and fills the list.
  static std::shared_ptr<QueueSection> create(const std::string& parent, main::VestaloomApp& app, QueueSeams seams);

  main::VestaloomApp& app;
  std::string status_lbl;
  std::unique_ptr<PinList> tree;
  std::string log_text;

  // Rebuilds the list from the store; GUI thread. When the store cannot be read the rows stay
  // and the status line says why.
  void refresh();
  // Every pin in the store, or nullopt when the store cannot be read (the status line then says so).
  std::optional<std::vector<db::PinRow>> read_pins();
  // A time-stamped line in the log pane; any thread, the stamp taken at the call.
  void log(const std::string& msg) override;
  // The status line's text; any thread.
  void _set_status(const std::string& text);
  void set_status(const std::string& text) override { _set_status(text); }
  // A refresh asked for by a run, from its own thread: the store is read there, so the window
  // never waits on the store while a run writes to it, and the GUI thread only applies the rows.
  // Requests made while another thread reads are merged into one more read after it.
  void request_refresh() override;

  std::optional<std::int64_t> _sel() const { return tree->first_selected(); }
  std::vector<std::int64_t> _sel_multi() const { return tree->selected(); }
  void _show_detail();
  void _clear_log();
  void _copy_log();

  void run_ids(const std::vector<std::int64_t>& ids) override;
  void generate_selected();
  void generate_all_pending();

  // False once the screen's widgets are gone.
  bool alive() const { return token_.alive(); }
  Handoff& handoff() { return *seams_.handoff; }

  QueueSection(main::VestaloomApp& app, QueueSeams seams) : app(app), seams_(std::move(seams)) {}

 private:
  void build(const std::string& parent);
  void apply_latest_status();

  QueueSeams seams_;
  tk::Liveness token_;
  // The newest status text; handed-over steps apply it, so no older text overwrites it.
  std::mutex status_mu_;
  std::string status_text_;
  std::uint64_t status_seq_ = 0, status_shown_ = 0;
  void apply_rows();
  std::atomic<bool> reading_{false}, read_again_{false};
  std::mutex rows_mu_;
  // Reads are numbered as they start, so rows read earlier never replace rows read later.
  std::atomic<std::uint64_t> read_ticket_{0};
  std::uint64_t shown_ticket_ = 0;  // GUI thread
  std::optional<std::vector<ListRow>> latest_rows_;  // read, not yet shown
  std::uint64_t latest_ticket_ = 0;
};

// Registers the Queue screen's factory with `app`, with the given seams (tests) or the real ones.
void install(main::VestaloomApp& app);
void install(main::VestaloomApp& app, QueueSeams seams);

}  // namespace vestaloom::screens::queue
