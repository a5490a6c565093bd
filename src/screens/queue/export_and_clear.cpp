/*
 * Exports the ready pins to a JSON file and deletes pins by status through a dialog.
 * clear_old_pins turns the counts per status into check boxes and keeps their state in a shared
 * ClearDialog, which the Clear button's command holds. do_clear then reads the boxes, asks for
 * confirmation, deletes and refreshes the list. The wording and the choices come from plain
 * functions that need no window.
 */
#include "screens/queue/export_and_clear.h"

#include <algorithm>
#include <memory>

#include "app/ui_theme.h"
#include "app/vestaloom_app.h"
#include "screens/queue/pin_list.h"
#include "screens/queue/queue_screen.h"
#include "screens/report_errors.h"
#include "store/db.h"
#include "support/files.h"
#include "support/pystr.h"
#include "tk/interp.h"

namespace vestaloom::screens::queue {

namespace {

// Pins with these statuses are offered for deletion with their box already ticked; any other
// status has to be ticked by the user.
const char* const kTickedAtOpening[] = {"quick_post_sent", "error", "posted"};

tk::Arg pair(int a, int b) { return tk::Arg(std::vector<std::string>{std::to_string(a), std::to_string(b)}); }

// One open "Clear Old Pins" dialog: its opening counts and its check boxes' variables.
struct ClearDialog {
  // Keeps the screen object in memory for as long as the dialog's command exists. Its widgets may
  // still go first, which is why do_clear asks alive() before refreshing.
  std::shared_ptr<QueueSection> screen;
  std::vector<ClearChoice> choices;
  // vars[i] belongs to choices[i]; do_clear walks both by one index, so they must keep the same
  // order and length.
  std::vector<std::string> vars;
  std::string win;
};

void do_clear(const std::shared_ptr<ClearDialog>& d) {
  auto& dialogs = d->screen->app.dialogs();
  std::vector<std::string> selected;
  int total = 0;
  for (std::size_t i = 0; i < d->choices.size(); ++i) {
    if (tk::get_var(d->vars[i]) == "1") {
      selected.push_back(d->choices[i].status);
      // Adds up the counts taken when the dialog opened: with 3 "error" and 5 "posted" pins
      // ticked, the question says 8.
      total += d->choices[i].count;
    }
  }
  if (selected.empty()) {
    dialogs.show_info("Vestaloom", "Nothing selected.");
    // The dialog stays open here, and also after a "no" below, so the user can change the ticks
    // and try again.
    return;
  }
  if (!dialogs.ask_yes_no("Vestaloom", clear_question(total))) return;
  // Deletes by status, not by the pins counted at opening. The number may therefore differ from
  // the one in the question, and the closing message uses the count returned here.
  int deleted = db::delete_pins_by_status(selected);
  // The dialog or the screen may have been closed while the question was open, so each is checked
  // before it is touched.
  if (tk::exists(d->win)) tk::destroy(d->win);
  if (d->screen->alive()) d->screen->refresh();
  dialogs.show_info("Vestaloom", cleared_text(deleted));
}

}  // namespace

// Expects bare "\n" line ends: on Windows a text that already had "\r\n" would get a second "\r".
std::string with_system_line_ends(const std::string& text) {
#ifdef _WIN32
  return pystr::replace_all(text, "\n", "\r\n");
#else
  return text;
#endif
}

void write_ready_export(const std::filesystem::path& path) {
  // The text is complete before the file is touched, so a failure while building it leaves an
  // existing export as it was.
  std::string text = with_system_line_ends(db::export_ready_pins_json());
  // The replacement keeps the access rights of the file it replaces; a new file gets what
  // creating it with an open would give it, 0666 less the umask.
  files::atomic_write(path, text, files::current_mode(path));
}

std::vector<ClearChoice> clear_choices(const std::vector<std::pair<std::string, int>>& counts) {
  std::vector<ClearChoice> out;
  for (const auto& [status, count] : counts) {
    bool ticked = std::any_of(std::begin(kTickedAtOpening), std::end(kTickedAtOpening),
                              [&](const char* s) { return status == s; });
    out.push_back({status, status_label(status) + " (" + std::to_string(count) + ")", count, ticked});
  }
  // Sorts by the stored status, not the label shown, so the boxes keep one order whatever order
  // the counts arrive in.
  std::sort(out.begin(), out.end(), [](const ClearChoice& a, const ClearChoice& b) { return a.status < b.status; });
  return out;
}

std::string clear_question(int total) {
  return "Permanently delete " + std::to_string(total) + " pin(s) from the list? This can't be undone.";
}

std::string cleared_text(int deleted) { return "Cleared " + std::to_string(deleted) + " pin(s)."; }

void export_json(QueueSection& screen) {
  auto& dialogs = screen.app.dialogs();
  auto path = dialogs.ask_save_filename("", {{"JSON", "*.json"}}, ".json", "");
  // No path, or an empty one, means there is nowhere to write, so it ends without a message.
  if (!path || path->empty()) return;
  write_ready_export(*path);
  dialogs.show_info("Vestaloom", "Exported to " + *path);
}

void clear_old_pins(QueueSection& screen) {
  auto counts = db::count_pins_by_status();
  if (counts.empty()) {
    screen.app.dialogs().show_info("Vestaloom", "The pins list is already empty.");
    return;
  }
  auto d = std::make_shared<ClearDialog>();
  d->screen = screen.shared_from_this();
  d->choices = clear_choices(counts);
  // The dialog takes the themed widgets' background, so the labels and boxes sit on one colour.
  std::string bg = tk::call({"ttk::style", "lookup", ".", "-background"});
  d->win = tk::make("toplevel", screen.app.window(), {"-background", bg});
  tk::call({"wm", "title", d->win, "Clear Old Pins"});
  tk::call({"wm", "geometry", d->win, "360x300"});
  tk::call({"wm", "transient", d->win, screen.app.window()});
  std::string label = tk::make("ttk::label", d->win, {"-text", "Select which pins to remove from the list:"});
  tk::pack(label, {"-anchor", "w", "-padx", 10, "-pady", pair(10, 6)});
  for (const auto& c : d->choices) {
    // Each variable starts at "1" or "0", the same values the box writes, because do_clear
    // compares with "1".
    std::string var = tk::new_var(d->win, c.ticked ? "1" : "0");
    d->vars.push_back(var);
    std::string box = tk::make("ttk::checkbutton", d->win,
                               {"-text", c.text, "-variable", var, "-onvalue", "1", "-offvalue", "0"});
    tk::pack(box, {"-anchor", "w", "-padx", 20});
  }
  std::string row = tk::make("frame", d->win, {"-background", bg});
  tk::pack(row, {"-fill", "x", "-padx", 10, "-pady", 12});
  main::VestaloomApp& app = screen.app;
  // The command holds its own share of d, which keeps the dialog's state alive after this function
  // returns.
  std::string clear = ui_theme::accent_button(row, "Clear Selected", reporting(app, [d] { do_clear(d); }), "primary");
  tk::pack(clear, {"-side", "left"});
  // Cancel needs only the window's path, so it copies that and takes no share in the dialog's
  // state.
  std::string win = d->win;
  std::string cancel = ui_theme::accent_button(row, "Cancel", [win] { tk::destroy(win); }, "neutral");
  tk::pack(cancel, {"-side", "left", "-padx", 8});
}

}  // namespace vestaloom::screens::queue
