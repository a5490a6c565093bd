/*
 * Keeps the list of extra Worker rows and the widgets on screen in step. Adding a row checks the
 * limit, builds the widgets and appends a record; removing one finds the record by its frame path,
 * destroys the widgets and renumbers the rest. Both end by refreshing the count label and the add
 * button, which must exist by then. A row's number is never stored: it follows from its position
 * in cf_extra_rows.
 */
#include "screens/settings/worker_rows.h"

#include <algorithm>

#include "app/vestaloom_app.h"
#include "image/cf_worker_pool.h"
#include "screens/settings/layout.h"
#include "screens/settings/settings_screen.h"
#include "tk/interp.h"

namespace vestaloom::screens::settings {

namespace {
// Worker 1 has its own fields and is no row, so a maximum of 10 leaves room for 9 rows.
constexpr std::size_t kMaxRows = cf_worker_pool::MAX_WORKERS - 1;
}

// Positions count from 0 and the first row is Worker 2, hence the 2 added: position 0 gives
// "Worker 2:" and position 8 gives "Worker 10:".
std::string worker_caption(std::size_t position) { return "Worker " + std::to_string(position + 2) + ":"; }

std::string slot_count_text(std::size_t rows) {
  return std::to_string(rows + 1) + "/" + std::to_string(cf_worker_pool::MAX_WORKERS) + " worker slots used";
}

// Takes the count before the new row is added: with 9 rows allowed, 8 still passes and 9 does not.
bool can_add_row(std::size_t rows) { return rows < kMaxRows; }

std::string limit_text() {
  return "Vestaloom supports up to " + std::to_string(cf_worker_pool::MAX_WORKERS) +
         " Cloudflare Workers total (this one plus 9 more). Remove one below to add a different one.";
}

void SettingsSection::_add_cf_worker_row(const std::string& label, const std::string& url, const std::string& secret) {
  // The add button is disabled at the limit, but the panel also calls this directly for saved
  // rows, so the check is made here too.
  if (!can_add_row(cf_extra_rows.size())) {
    app.dialogs().show_info(LIMIT_TITLE, limit_text());
    return;
  }
  WorkerRow row;
  row.frame = tk::make("ttk::frame", cf_extra_rows_frame);
  tk::pack(row.frame, {"-side", "top", "-fill", "x", "-pady", 2});
  // The row is not in the list yet, so the current size is the position it is about to take.
  row.index_label = tk::make("ttk::label", row.frame, {"-text", worker_caption(cf_extra_rows.size()), "-width", 10});
  tk::pack(row.index_label, {"-side", "left"});
  row.label_var = tk::new_var(parent, label);
  row.url_var = tk::new_var(parent, url);
  row.secret_var = tk::new_var(parent, secret);
  tk::pack(tk::make("ttk::entry", row.frame, {"-textvariable", row.label_var, "-width", 12}),
           {"-side", "left", "-padx", layout::pad(0, 4)});
  tk::pack(tk::make("ttk::entry", row.frame, {"-textvariable", row.url_var, "-width", 40}),
           {"-side", "left", "-padx", layout::pad(0, 4)});
  tk::pack(tk::make("ttk::entry", row.frame, {"-textvariable", row.secret_var, "-width", 18, "-show", "*"}),
           {"-side", "left", "-padx", layout::pad(0, 4)});
  // The callback keeps its own copy of the path, since row is local and a list position would
  // change when an earlier row is removed.
  const std::string frame = row.frame;
  std::string remove = tk::make("ttk::button", row.frame, {"-text", "Remove"});
  // Set in a second step because tk::command needs the path of a button that already exists.
  tk::configure(remove, {"-command", tk::command(remove, [this, frame] { _remove_cf_worker_row(frame); })});
  tk::pack(remove, {"-side", "left"});
  cf_extra_rows.push_back(row);
  _refresh_cf_worker_count();
}

void SettingsSection::_remove_cf_worker_row(const std::string& frame) {
  auto it =
      std::find_if(cf_extra_rows.begin(), cf_extra_rows.end(), [&](const WorkerRow& r) { return r.frame == frame; });
  if (it == cf_extra_rows.end()) return;
  // Copied out first, as erasing ends the life of the record that the iterator points to while its
  // frame path is still needed.
  WorkerRow gone = *it;
  cf_extra_rows.erase(it);
  // Tk destroys a frame's children with it, so the entries and the Remove button go too.
  tk::destroy(gone.frame);
  // Closes the gap in the numbers: when Worker 3 of 2, 3 and 4 goes, the old Worker 4 becomes
  // Worker 3.
  for (std::size_t i = 0; i < cf_extra_rows.size(); ++i) {
    tk::configure(cf_extra_rows[i].index_label, {"-text", worker_caption(i)});
  }
  _refresh_cf_worker_count();
}

void SettingsSection::_refresh_cf_worker_count() {
  tk::configure(cf_worker_count_label, {"-text", slot_count_text(cf_extra_rows.size())});
  // Sets the state both ways, so removing a row from a full list makes the button usable again.
  tk::configure(cf_add_worker_btn, {"-state", can_add_row(cf_extra_rows.size()) ? "normal" : "disabled"});
}

}  // namespace vestaloom::screens::settings
