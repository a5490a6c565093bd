/*
 * Hands pins to the browser for posting and moves their status along. Both Quick Post commands
 * sort the pins into usable and unusable ones, ask the user, push the usable ones to the handoff,
 * check its queue size, open the browser and only then mark the pins as sent. The message texts
 * are separate plain functions that work from the sorted results. Marking as posted and resetting
 * to ready don't touch the handoff: they share move_selected, which changes those selected pins
 * that pass a test on their row.
 */
#include "screens/queue/posting.h"

#include "app/vestaloom_app.h"
#include "publish/quick_post.h"
#include "screens/queue/queue_screen.h"
#include "support/errors.h"
#include "support/pystr.h"

namespace vestaloom::screens::queue {

namespace {

// The handoff backed by the quick_post functions. It holds no state of its own, so every instance
// works on the same queue.
class QuickPostHandoff : public Handoff {
 public:
  void push_one(const db::PinRow& pin) override { quick_post::push_quick_post(pin); }
  void push_batch(const std::vector<db::PinRow>& pins) override { quick_post::push_quick_post_batch(pins); }
  std::size_t queue_size() override { return quick_post::pending_queue_size(); }
  void clear_queue() override { quick_post::clear_pending_queue(); }
  void open_pin_builder() override { quick_post::open_pin_builder(); }
};

std::string n(std::size_t v) { return std::to_string(v); }

// Names a pin in a message by its id and the first 50 characters of its title, so a long title
// can't fill the dialog.
std::string pin_name(const db::PinRow& pin) { return "#" + std::to_string(pin.id) + " " + pystr::cut(pin.title, 50); }

// The first ten of `count` pins, one bulleted line each, then how many more there are.
std::string pin_lines(std::size_t count, const std::function<std::string(std::size_t)>& line) {
  // With 12 pins this gives ten bulleted lines and then "…and 2 more"; with exactly ten there is
  // no last line.
  std::vector<std::string> lines;
  for (std::size_t i = 0; i < count && i < 10; ++i) lines.push_back("  \u2022 " + line(i));
  std::string more = count > 10 ? "\n  \u2026and " + n(count - 10) + " more" : "";
  return pystr::join(lines, "\n") + more;
}

// The sent pins' new status, written pin by pin in one transaction; false when that stopped part
// way. The pins are in the browser's queue all the same, so the user hears how many still look
// unsent: another Quick Post would hand those over again.
bool mark_sent(QueueSection& screen, const std::vector<db::PinRow>& pins) {
  std::vector<std::int64_t> ids;
  ids.reserve(pins.size());
  for (const auto& pin : pins) ids.push_back(pin.id);
  // Filled in through the pointer and declared outside the try, so the progress can still be read
  // after an exception. With 5 pins and 2 marked, the messages speak of 3 that are not.
  std::size_t marked = 0;
  try {
    db::set_statuses(ids, "quick_post_sent", &marked);
    return true;
  } catch (const std::exception& e) {
    const std::size_t unmarked = pins.size() - marked;
    const std::string why = error_text(e);
    screen.log(marking_failed_line(pins.size(), unmarked, why));
    screen.app.dialogs().show_error("Vestaloom \u2014 marking failed", marking_failed_text(pins.size(), unmarked, why));
    return false;
  }
}

}  // namespace

std::shared_ptr<Handoff> quick_post_handoff() { return std::make_shared<QuickPostHandoff>(); }

// Gives the reason after each pin's name. The ten-line limit of pin_lines applies here too, so the
// count in the surrounding message can be higher than the number of lines.
std::string unusable_lines(const std::vector<UnusableImage>& pins) {
  return pin_lines(pins.size(), [&](std::size_t i) { return pin_name(pins[i].pin) + ": " + pins[i].why; });
}

// Puts each row in exactly one group, and the first matching test wins. An empty row or one
// without an image path is not ready; a posted pin whose file is gone counts as a missing image
// and not as posted. The image itself is examined last, only for pins that could otherwise be
// sent. Statuses other than posted aren't tested, so a pin already marked sent can be sent again
// when the user selects it.
SelectedPins sort_selected(const std::vector<std::optional<db::PinRow>>& rows, const ImageExists& exists,
                           const ImageProblem& problem) {
  SelectedPins s;
  for (const auto& row : rows) {
    if (!row || !row->image_path || row->image_path->empty()) {
      ++s.not_ready;
    } else if (!exists(row->image_path)) {
      ++s.missing_image;
    } else if (row->status == "posted") {
      ++s.skipped_posted;
    } else if (auto why = problem(row->image_path)) {
      s.unusable_image.push_back({*row, *why});
    } else {
      s.sendable.push_back(*row);
    }
  }
  return s;
}

// Meant for a selection with nothing to send. Each group adds its paragraph only when it has pins,
// so the user sees just the reasons that apply.
std::string nothing_sendable_text(const SelectedPins& s) {
  std::string text = "None of the selected pins can be posted.";
  if (s.skipped_posted)
    text += "\n\n" + n(s.skipped_posted) + " are already marked Posted \u2014 Reset them to Ready first.";
  if (s.not_ready) text += "\n\n" + n(s.not_ready) + " aren't generated yet.";
  if (s.missing_image)
    text += "\n\n" + n(s.missing_image) + " have no image file on disk (moved/deleted) \u2014 regenerate them.";
  if (!s.unusable_image.empty())
    text += "\n\n" + n(s.unusable_image.size()) + " have an image file that can't be sent:\n" +
            unusable_lines(s.unusable_image);
  return text;
}

// The skipped groups go between the question and the instructions, so the user sees what is left
// out before agreeing.
std::string send_selected_question(const SelectedPins& s) {
  std::string extra;
  if (s.skipped_posted) extra += "\n(" + n(s.skipped_posted) + " already-Posted pin(s) skipped.)";
  if (s.missing_image) extra += "\n(" + n(s.missing_image) + " pin(s) skipped \u2014 missing image file.)";
  if (!s.unusable_image.empty())
    extra += "\n(" + n(s.unusable_image.size()) + " pin(s) skipped \u2014 image file can't be sent:\n" +
             unusable_lines(s.unusable_image) + ")";
  return "Send " + n(s.sendable.size()) + " selected pin(s) to Pinterest?" + extra +
         "\n\nThe browser opens and auto-fills the first. Use 'Next pin' in the banner to step through. "
         "Keep Vestaloom open.";
}

std::string sent_selected_line(std::size_t count, std::size_t queued) {
  return "Quick Post: sent " + n(count) + " selected pin(s) (server confirmed " + n(queued) +
         " queued). After they're live, select them and 'Mark as Posted'.";
}

std::string zero_queued_text() {
  return "The local handoff server reports 0 pins queued. It may not have started (port 8722 blocked, or another "
         "Vestaloom window is already running and holding it).";
}

// Considers only pins that are ready and name an image file; a ready pin without a path goes in
// none of the three lists. Each list keeps the order of all_pins, so the usable pins are handed
// over in that order.
ReadyPins split_ready(const std::vector<db::PinRow>& all_pins, const ImageExists& exists, const ImageProblem& problem) {
  std::vector<db::PinRow> ready;
  for (const auto& pin : all_pins) {
    if (pin.status == "ready" && pin.image_path && !pin.image_path->empty()) ready.push_back(pin);
  }
  ReadyPins r;
  for (const auto& pin : ready) {
    if (!exists(pin.image_path)) r.missing.push_back(pin);
  }
  for (const auto& pin : ready) {
    if (!exists(pin.image_path)) continue;
    // A result here is the reason the file can't be sent, and no result means the pin is usable.
    // The reason is kept with the pin for the warning.
    if (auto why = problem(pin.image_path)) {
      r.unusable.push_back({pin, *why});
    } else {
      r.usable.push_back(pin);
    }
  }
  return r;
}

// Also states how many pins will still be sent, so the user can judge the batch before the
// question comes. That number may be 0, in which case the caller stops after the warnings.
std::string missing_files_warning(const ReadyPins& r) {
  return n(r.missing.size()) +
         " 'ready' pin(s) have no image file on disk (moved/deleted?) and will be SKIPPED:\n\n" +
         pin_lines(r.missing.size(), [&](std::size_t i) { return pin_name(r.missing[i]); }) + "\n\n" +
         n(r.usable.size()) + " pin(s) will still be sent. Regenerate the skipped ones to fix them.";
}

std::string unusable_files_warning(const ReadyPins& r) {
  return n(r.unusable.size()) + " 'ready' pin(s) have an image file that can't be sent and will be SKIPPED:\n\n" +
         unusable_lines(r.unusable) + "\n\n" + n(r.usable.size()) + " pin(s) will still be sent.";
}

std::string batch_question(std::size_t usable) {
  return "Send " + n(usable) +
         " READY pin(s) to Pinterest for batch posting?\n\nOnly pins currently 'Ready to post' are included \u2014 "
         "anything already Sent or Posted is left alone.\n\nYour browser opens Pinterest's Create Pin page and "
         "auto-fills the first pin. After each one publishes, click 'Next pin' in the Vestaloom banner. When "
         "they're live, select them and 'Mark as Posted'.\n\nKeep Vestaloom open the whole time.";
}

// Used when the queue size differs from the number pushed. It gives both numbers, for example 5
// expected and 0 reported.
std::string batch_count_mismatch_text(std::size_t expected, std::size_t queued) {
  return "Expected " + n(expected) + " pins queued but the local server reports " + n(queued) +
         ". The handoff server may not have started (port 8722 blocked or already in use by another Vestaloom "
         "window).";
}

std::string sent_batch_line(std::size_t count, std::size_t queued) {
  return "Quick Post batch: sent " + n(count) + " READY pin(s) (server confirmed " + n(queued) +
         " queued). After they're live, select them and 'Mark as Posted'.";
}

// The version for the log, kept in one paragraph. marking_failed_text says the same for the
// dialog, with the error set apart.
std::string marking_failed_line(std::size_t handed, std::size_t unmarked, const std::string& error) {
  return "Quick Post: handed " + n(handed) + " pin(s) to the browser, but " + n(unmarked) +
         " of them could not be marked as sent (" + error +
         "). They're already in the browser's queue \u2014 don't send them again.";
}

std::string marking_failed_text(std::size_t handed, std::size_t unmarked, const std::string& error) {
  return n(handed) + " pin(s) were handed to the browser, but " + n(unmarked) + " of them could not be marked as "
         "sent:\n\n" + error + "\n\nAll " + n(handed) + " are already in the browser's queue \u2014 don't send them "
         "again. The ones not marked keep their old status in the list.";
}

// Pins still waiting, being generated or in error are left alone when the selection is mixed. An
// already posted pin passes as well.
bool marks_as_posted(const db::PinRow& pin) {
  return pin.status == "ready" || pin.status == "quick_post_sent" || pin.status == "posted";
}

// The image path is required because a pin with none would be ready in name but passed over by
// split_ready. Only the path is tested here, not whether the file exists; sending checks that.
bool resets_to_ready(const db::PinRow& pin) {
  return pin.image_path && !pin.image_path->empty() &&
         (pin.status == "quick_post_sent" || pin.status == "posted");
}

// Sends the selected pins after a confirmation. The order matters: the pins are marked as sent
// only once the handoff has taken them and the browser was opened, so a failure before that leaves
// their status as it was.
void quick_post_selected(QueueSection& screen) {
  auto& dialogs = screen.app.dialogs();
  auto pids = screen._sel_multi();
  if (pids.empty()) {
    dialogs.show_info("Vestaloom", "Select one or more rows first.");
    return;
  }
  // The rows are read from the store again by id, so the choice rests on their stored state and
  // not on what the list shows.
  SelectedPins s = sort_selected(db::get_pins(pids), quick_post::image_exists, quick_post::image_problem);
  if (s.sendable.empty()) {
    dialogs.show_info("Vestaloom", nothing_sendable_text(s));
    return;
  }
  if (!dialogs.ask_ok_cancel("Quick Post Selected", send_selected_question(s))) return;
  std::size_t queued = 0;
  try {
    Handoff& handoff = screen.handoff();
    if (s.sendable.size() == 1) {
      handoff.push_one(s.sendable.front());
    } else {
      handoff.push_batch(s.sendable);
    }
    queued = handoff.queue_size();
    // Throwing here sends an empty queue down the same path as a failed push: one log line, one
    // error dialog, and no status change. One queued pin is enough to go on, whereas
    // quick_post_all wants the exact number.
    if (queued < 1) throw RuntimeError(zero_queued_text());
    handoff.open_pin_builder();
  } catch (const std::exception& e) {
    screen.log(std::string("Quick Post FAILED: ") + e.what());
    dialogs.show_error("Vestaloom \u2014 Quick Post failed", std::string("Sending pin(s) to the browser failed:\n\n") +
                                                               e.what() + "\n\nNothing was sent.");
    return;
  }
  // The success line is logged only when the marking worked, since mark_sent reports its own
  // failure. The refresh runs in both cases, because some of the pins may have been marked before
  // it stopped.
  if (mark_sent(screen, s.sendable)) screen.log(sent_selected_line(s.sendable.size(), queued));
  screen.refresh();
}

// Sends all usable ready pins, whatever is selected. Pins with a missing or unusable file are
// reported first and skipped, and the question then counts only those that remain.
void quick_post_all(QueueSection& screen) {
  auto& dialogs = screen.app.dialogs();
  ReadyPins r = split_ready(db::get_all_pins(), quick_post::image_exists, quick_post::image_problem);
  // All three lists have to be empty for this message. If there are ready pins but none is usable,
  // the warnings and the error below explain it.
  if (r.missing.empty() && r.usable.empty() && r.unusable.empty()) {
    dialogs.show_info("Vestaloom",
                      "No pins are in 'Ready to post' state.\n\nOnly Ready pins are batched here. If you want to "
                      "re-send pins that show 'Sent' or '\u2713 Posted', select them and click 'Reset to Ready' first.");
    return;
  }
  if (!r.missing.empty()) dialogs.show_warning("Vestaloom \u2014 missing image files", missing_files_warning(r));
  if (!r.unusable.empty()) dialogs.show_warning("Vestaloom \u2014 unusable image files", unusable_files_warning(r));
  // Checked after the warnings, so the user has already seen which files are at fault.
  if (r.usable.empty()) {
    dialogs.show_error("Vestaloom", "None of the ready pins have a usable image file. Nothing to send.");
    return;
  }
  const std::size_t u = r.usable.size();
  if (!dialogs.ask_ok_cancel("Batch Quick Post", batch_question(u))) return;
  std::size_t queued = 0;
  try {
    Handoff& handoff = screen.handoff();
    handoff.push_batch(r.usable);
    queued = handoff.queue_size();
    // The server must report exactly the pushed number. With 5 usable pins, a count of 0 or of 4
    // stops the batch before the browser opens, and no pin is marked as sent.
    if (queued != u) throw RuntimeError(batch_count_mismatch_text(u, queued));
    handoff.open_pin_builder();
  } catch (const std::exception& e) {
    screen.log(std::string("Quick Post batch FAILED: ") + e.what());
    // A picture that could not be read after all (changed since it was checked) names its file;
    // the handoff server is not to blame then.
    const bool file_fault = dynamic_cast<const OSError*>(&e) != nullptr;
    dialogs.show_error("Vestaloom \u2014 Quick Post failed",
                       std::string("Sending pins to the browser failed:\n\n") + e.what() +
                           (file_fault ? "\n\nNothing was sent."
                                       : "\n\nNothing was sent. Common causes: another Vestaloom window is already "
                                         "running (only one can hold the handoff server), or a firewall/antivirus is "
                                         "blocking port 8722."));
    return;
  }
  if (mark_sent(screen, r.usable)) screen.log(sent_batch_line(u, queued));
  screen.refresh();
}

void stop_browser_queue(QueueSection& screen) {
  Handoff& handoff = screen.handoff();
  // Read before the clearing, because afterwards the number of removed pins could no longer be
  // found out.
  std::size_t count = handoff.queue_size();
  handoff.clear_queue();
  screen.log("Cleared the browser queue (" + n(count) +
             " pin(s) removed). The extension will stop receiving pins until you Quick Post again.");
  screen.app.dialogs().show_info("Vestaloom", "Browser queue cleared (" + n(count) +
                                                  " pin(s) removed).\n\nThe extension won't receive any more pins "
                                                  "until you Quick Post again.");
}

namespace {

// Mark as Posted and Reset to Ready: one read and at most one write per selected pin, in order,
// all in one transaction.
void move_selected(QueueSection& screen, bool (*applies)(const db::PinRow&), const std::string& to,
                   std::string (*line)(std::size_t)) {
  auto pids = screen._sel_multi();
  if (pids.empty()) {
    screen.app.dialogs().show_info("Vestaloom", "Select one or more rows first.");
    return;
  }
  // The test is applied to the rows as stored and not as listed, so a pin whose status changed
  // since the last refresh is judged by its new status. Selected pins that fail the test are left
  // as they are.
  std::size_t count = db::move_statuses(pids, applies, to);
  // The line is logged even when the count is 0, which tells the user that none of the selected
  // pins qualified.
  screen.log(line(count));
  screen.refresh();
}

}  // namespace

void mark_posted(QueueSection& screen) {
  // The lambda captures nothing, so it converts to the plain function pointer that move_selected
  // takes. A capture would stop it from compiling.
  move_selected(screen, marks_as_posted, "posted", [](std::size_t c) {
    return "Marked " + n(c) + " pin(s) as Posted. These are now locked from re-posting.";
  });
}

// After the reset the pins are ready again, so the next batch picks them up along with the other
// ready pins.
void reset_to_ready(QueueSection& screen) {
  move_selected(screen, resets_to_ready, "ready", [](std::size_t c) {
    return "Reset " + n(c) + " pin(s) to Ready. They can be Quick Posted again.";
  });
}

}  // namespace vestaloom::screens::queue
