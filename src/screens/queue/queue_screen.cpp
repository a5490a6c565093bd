/*
 * Builds the Queue screen's widgets and keeps its list, status line and log pane in step with the
 * store and with runs on other threads. Buttons call the section's own methods or the posting and
 * upkeep functions, which receive the section. Status text and rows coming from a run are kept
 * under a mutex, and a step posted to the GUI thread applies the newest. Reads are numbered, so a
 * slow one cannot replace the rows of a later one. install has to run before the window builds the
 * screen, because it registers the factory and the clipboard.
 */
#include "screens/queue/queue_screen.h"

#include "app/ui_theme.h"
#include "app/vestaloom_app.h"
#include "pipeline/pipeline.h"
#include "publish/clipboard.h"
#include "screens/queue/export_and_clear.h"
#include "screens/queue/pin_details.h"
#include "screens/report_errors.h"
#include "store/db.h"
#include "support/clock.h"
#include "support/errors.h"
#include "tk/interp.h"

namespace vestaloom::screens::queue {

namespace {

const std::string kBody = "#f0f0f0";

tk::Arg font(const char* family, int size, const char* weight = nullptr) {
  return ui_theme::Font{family, size, weight ? weight : ""}.arg();
}

// Makes a two-element Tcl list, which -pady reads as top and bottom: pair(0, 4) leaves nothing
// above the widget and 4 pixels below.
tk::Arg pair(int a, int b) { return tk::Arg(std::vector<std::string>{std::to_string(a), std::to_string(b)}); }

// The window's clipboard for Quick Post's single-pin copy; GUI thread only.
class WindowClipboard : public clipboard::Clipboard {
 public:
  void set_text(const std::string& text) override {
    // app_ is null until install has run, and Tk may be used on the GUI thread alone, so either
    // case throws instead of touching the clipboard.
    if (!app_ || !tk::on_gui_thread()) throw RuntimeError("the clipboard is not available here");
    // Appending adds to what the clipboard already holds, so it has to be cleared first.
    app_->clipboard_clear();
    app_->clipboard_append(text);
  }
  main::VestaloomApp* app_ = nullptr;
};

// A function-local static lives until the program ends, so the pointer handed to
// clipboard::install stays valid whichever screen is open.
WindowClipboard& window_clipboard() {
  static WindowClipboard c;
  return c;
}

// One button of a row. The action is a plain function pointer, so a lambda in these tables cannot
// capture anything and gets the section as its argument; spaced puts 6 pixels on both sides.
struct ButtonSpec {
  const char* label;
  const char* kind;
  void (*action)(QueueSection&);
  bool spaced;
};

const ButtonSpec kFirstRow[] = {
    {"Refresh", "neutral", [](QueueSection& s) { s.refresh(); }, false},
    {"Generate Selected", "accent", [](QueueSection& s) { s.generate_selected(); }, true},
    {"Generate All Pending", "primary", [](QueueSection& s) { s.generate_all_pending(); }, false},
    {"Quick Post Selected", "accent", quick_post_selected, true},
    {"Quick Post ALL Ready (batch)", "primary", quick_post_all, false},
};
const ButtonSpec kSecondRow[] = {
    {"\u2713 Mark as Posted", "accent", mark_posted, false},
    {"\u21ba Reset to Ready", "neutral", reset_to_ready, true},
    {"\u25a0 Stop browser queue", "neutral", stop_browser_queue, false},
    {"Export Ready JSON", "neutral", export_json, true},
    {"\U0001f5d1 Clear Old Pins", "neutral", clear_old_pins, false},
};
const ButtonSpec kLogRow[] = {
    {"Clear log", "neutral", [](QueueSection& s) { s._clear_log(); }, false},
    {"Copy log", "neutral", [](QueueSection& s) { s._copy_log(); }, true},
};

}  // namespace

QueueSeams default_seams() {
  return QueueSeams{[](std::int64_t id, const config::Config& cfg, const pipeline::StageFn& on_stage,
                       const pipeline::LogFn& log) { pipeline::generate_single_pin(id, cfg, on_stage, log); },
                    quick_post_handoff()};
}

// Building happens here and not in the constructor because build calls shared_from_this, which
// needs a shared_ptr that already owns the object. The refresh comes last since it fills the tree
// and may write to the status label.
std::shared_ptr<QueueSection> QueueSection::create(const std::string& parent, main::VestaloomApp& app,
                                                   QueueSeams seams) {
  auto screen = std::make_shared<QueueSection>(app, std::move(seams));
  screen->build(parent);
  screen->refresh();
  return screen;
}

void QueueSection::build(const std::string& parent) {
  // The callbacks below hold this pointer, so the section still exists whenever a click or key
  // event reaches one of them.
  auto self = shared_from_this();
  auto buttons = [&](const std::string& row, const auto& specs) {
    for (const ButtonSpec& b : specs) {
      auto action = b.action;
      std::string button = ui_theme::accent_button(row, b.label, reporting(app, [self, action] { action(*self); }),
                                                   b.kind);
      if (b.spaced) {
        tk::pack(button, {"-side", "left", "-padx", 6});
      } else {
        tk::pack(button, {"-side", "left"});
      }
    }
  };

  ui_theme::Panel pins = ui_theme::group_panel(parent, "Pins", "green", "\u25a6", kBody);
  // Liveness follows the Pins panel. It is taken before the first refresh, because log,
  // _set_status and request_refresh hand their GUI steps over with this token.
  token_ = tk::liveness_of(pins.path);
  status_lbl = tk::make("label", pins.path,
                        {"-text", "", "-bg", pins.tint, "-fg", "#2f6fb0", "-font", font("Segoe UI", 9, "bold"),
                         "-anchor", "w"});
  tk::pack(status_lbl, {"-fill", "x", "-pady", pair(0, 4)});
  tree = std::make_unique<PinList>(pins.path);
  tk::pack(tree->path(), {"-fill", "both", "-expand", 1});
  tk::bind(tree->path(), "<Double-1>", [self](const std::vector<std::string>&) {
    // reporting returns a wrapped function, which is called at once, so a store failure while
    // opening the details is handled like one from a button.
    reporting(self->app, [self] { self->_show_detail(); })();
    return false;
  });
  std::string tip = tk::make("ttk::label", pins.path,
                             {"-text", "Tip: double-click any row to see the full error or details.",
                              "-foreground", "#888888"});
  tk::pack(tip, {"-side", "top", "-anchor", "w", "-pady", pair(2, 0)});
  std::string first = tk::make("frame", pins.path, {"-bg", pins.tint});
  tk::pack(first, {"-fill", "x", "-pady", pair(8, 0)});
  buttons(first, kFirstRow);
  std::string second = tk::make("frame", pins.path, {"-bg", pins.tint});
  tk::pack(second, {"-fill", "x", "-pady", pair(6, 0)});
  buttons(second, kSecondRow);

  ui_theme::Panel logs = ui_theme::group_panel(parent, "Log", "slate", "\u2263", kBody);
  std::string frame = tk::make("frame", logs.path, {"-bg", logs.tint});
  tk::pack(frame, {"-fill", "both", "-expand", 1});
  log_text = tk::make("text", frame,
                      {"-height", 10, "-font", font("Consolas", 9), "-wrap", "word", "-bg", "#1e1e1e", "-fg", "#e0e0e0",
                       "-insertbackground", "#e0e0e0"});
  ui_theme::bind_local_mousewheel(log_text);
  std::string bar = tk::make("ttk::scrollbar", frame, {"-orient", "vertical", "-command", tk::Arg(std::vector<std::string>{log_text, "yview"})});
  // The two widgets drive each other: the bar scrolls the text through yview, and the text reports
  // its visible part back through set.
  tk::configure(log_text, {"-yscrollcommand", tk::Arg(std::vector<std::string>{bar, "set"})});
  // The packer hands out space in packing order, so the bar goes first and keeps its width when
  // the window gets narrow.
  tk::pack(bar, {"-side", "right", "-fill", "y"});
  tk::pack(log_text, {"-side", "left", "-fill", "both", "-expand", 1});
  // A disabled text widget ignores inserts and deletes from code as well as typing, which is why
  // log and _clear_log switch it to normal around their change.
  tk::configure(log_text, {"-state", "disabled"});
  std::string log_row = tk::make("frame", logs.path, {"-bg", logs.tint});
  tk::pack(log_row, {"-fill", "x", "-pady", pair(6, 0)});
  buttons(log_row, kLogRow);
}

void QueueSection::refresh() {
  // The number is taken before the read, so it gives the order in which reads started, not the
  // order in which they finished.
  std::uint64_t ticket = ++read_ticket_;
  auto pins = read_pins();
  if (!pins) {
    // read_pins has only posted its message; applying it here shows it at once, and the posted
    // step later finds nothing new.
    apply_latest_status();
    return;
  }
  // Rows of an older read may still be waiting in the event queue. If a run's read took ticket 4
  // and this one 5, apply_rows later sees 4 < 5 and drops them.
  shown_ticket_ = ticket;
  tree->show(*pins);
}

std::optional<std::vector<db::PinRow>> QueueSection::read_pins() {
  try {
    return db::get_all_pins();
  } catch (const std::exception& e) {
    // Emptying the list here would look as if every pin were gone: the old rows stay, and the
    // status line says why.
    _set_status(list_unreadable_status(error_text(e)));
    return std::nullopt;
  }
}

void QueueSection::log(const std::string& msg) {
  // The line is put together on the calling thread, so its time is that of the event even if the
  // GUI thread gets to it later.
  std::string line = clock::format(clock::local_tm(clock::now()), "%H:%M:%S ") + msg + "\n";
  auto self = shared_from_this();
  tk::post(token_, [self, line] {
    tk::configure(self->log_text, {"-state", "normal"});
    tk::call({self->log_text, "insert", "end", line});
    tk::call({self->log_text, "see", "end"});
    tk::configure(self->log_text, {"-state", "disabled"});
  });
}

// Stores the text and posts a step that carries no text of its own. After two quick calls the
// first step shows the second text and sets status_shown_ to 2; the second step then finds both
// counters equal and does nothing.
void QueueSection::_set_status(const std::string& text) {
  {
    std::lock_guard<std::mutex> lock(status_mu_);
    status_text_ = text;
    ++status_seq_;
  }
  auto self = shared_from_this();
  tk::post(token_, [self] { self->apply_latest_status(); });
}

// GUI thread only. The lock is released before the label changes, so a run setting its status
// never waits for Tk.
void QueueSection::apply_latest_status() {
  std::string text;
  {
    std::lock_guard<std::mutex> lock(status_mu_);
    if (status_shown_ == status_seq_) return;
    status_shown_ = status_seq_;
    text = status_text_;
  }
  tk::configure(status_lbl, {"-text", text});
}

void QueueSection::request_refresh() {
  if (!alive()) return;  // nobody will see the rows
  // The first caller becomes the reader; one that finds a read going on leaves a note in
  // read_again_ and returns without touching the store.
  if (reading_.exchange(true)) {
    read_again_ = true;
    return;
  }
  do {
    // Cleared before the read starts, so a request arriving during the read is still noticed by
    // the loop's condition.
    read_again_ = false;
    std::uint64_t ticket = ++read_ticket_;
    auto pins = read_pins();
    // In a do-while, continue goes to the condition, so a request noted during a failed read still
    // gets its own read.
    if (!pins) continue;
    {
      std::lock_guard<std::mutex> lock(rows_mu_);
      // Rows not yet shown are overwritten here, so the GUI thread skips straight to the newest
      // list.
      latest_rows_ = list_rows(*pins);
      latest_ticket_ = ticket;
    }
    auto self = shared_from_this();
    tk::post(token_, [self] { self->apply_rows(); });
  } while (read_again_.exchange(false));
  reading_ = false;
  // A request that came in after the last check but before reading_ was cleared.
  if (read_again_.exchange(false)) request_refresh();
}

void QueueSection::apply_rows() {
  std::optional<std::vector<ListRow>> rows;
  std::uint64_t ticket = 0;
  {
    std::lock_guard<std::mutex> lock(rows_mu_);
    // The swap leaves latest_rows_ empty. When two reads finish before the GUI thread gets here,
    // the first step shows the newer rows and the second finds none.
    rows.swap(latest_rows_);
    ticket = latest_ticket_;
  }
  // The status of the stage that asked for this refresh shows before the list changes.
  apply_latest_status();
  if (!rows || ticket < shown_ticket_) return;
  shown_ticket_ = ticket;
  tree->show_rows(std::move(*rows));
}

void QueueSection::_show_detail() {
  auto id = _sel();
  if (!id) return;
  auto pin = db::get_pin(*id);
  // The pin may have been deleted from the store since the list was last filled.
  if (!pin) return;
  show_pin_details(*pin);
}

void QueueSection::_clear_log() {
  tk::configure(log_text, {"-state", "normal"});
  tk::call({log_text, "delete", "1.0", "end"});
  tk::configure(log_text, {"-state", "disabled"});
}

void QueueSection::_copy_log() {
  try {
    app.clipboard_clear();
    // Reading up to "end" includes the newline Tk keeps after the text, so an empty log copies as
    // a single newline.
    app.clipboard_append(tk::call({log_text, "get", "1.0", "end"}));
    app.dialogs().show_info("Vestaloom", "Log copied to clipboard.");
  } catch (...) {
    // Copying the log is a convenience; a clipboard that will not take it is not worth a box.
  }
}

void QueueSection::run_ids(const std::vector<std::int64_t>& ids) {
  main::VestaloomApp* window = &app;
  // The run is given a function that takes a settings snapshot, not a snapshot, and shares
  // ownership of the section, which therefore outlives its widgets if the user moves to another
  // screen.
  start_run(ids, shared_from_this(), [window] { return window->cfg.snapshot(); }, seams_.make_pin);
}

// The list allows several selected rows, but only the topmost is generated.
void QueueSection::generate_selected() {
  auto id = _sel();
  if (!id) {
    app.dialogs().show_info("Vestaloom", "Select a row first.");
    return;
  }
  run_ids({*id});
}

void QueueSection::generate_all_pending() {
  std::vector<std::int64_t> ids;
  for (const auto& pin : db::get_pending_pins()) ids.push_back(pin.id);
  if (ids.empty()) {
    app.dialogs().show_info("Vestaloom", "Nothing pending.");
    return;
  }
  run_ids(ids);
}

void install(main::VestaloomApp& app) { install(app, default_seams()); }

void install(main::VestaloomApp& app, QueueSeams seams) {
  // The window is set before the clipboard is installed, so a copy never reaches it with a null
  // app_. Installing again switches to the new window.
  window_clipboard().app_ = &app;
  clipboard::install(&window_clipboard());
  // The seams are captured by value: each screen built gets its own copy, while the handoff behind
  // the shared_ptr stays the same one.
  app.set_screen_factory("queue", [seams](const std::string& parent, main::VestaloomApp& window) {
    return std::static_pointer_cast<main::Screen>(QueueSection::create(parent, window, seams));
  });
}

}  // namespace vestaloom::screens::queue
