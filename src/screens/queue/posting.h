// The posting actions of the Queue screen: Quick Post of the selection or of every ready pin
// through the local handoff server, Stop browser queue, Mark as Posted and Reset to Ready.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "store/db.h"

namespace vestaloom::screens::queue {

class QueueSection;

// The handoff to the browser extension as the actions use it; publish/quick_post in the
// program, a fake where a test needs the server to misreport.
class Handoff {
 public:
  virtual ~Handoff() = default;
  // One pin on its own; its texts also go to the clipboard.
  virtual void push_one(const db::PinRow& pin) = 0;
  virtual void push_batch(const std::vector<db::PinRow>& pins) = 0;
  virtual std::size_t queue_size() = 0;
  virtual void clear_queue() = 0;
  virtual void open_pin_builder() = 0;
};
std::shared_ptr<Handoff> quick_post_handoff();

using ImageExists = std::function<bool(const std::optional<std::string>&)>;
// Why a picture that exists cannot be sent (too large, unreadable); nullopt when it can be.
using ImageProblem = std::function<std::optional<std::string>(const std::optional<std::string>&)>;

// A pin skipped for its picture, and why: one line of the boxes that name such pins.
struct UnusableImage {
  db::PinRow pin;
  std::string why;
};
// "  • #{id} {title}: {why}", ten at most, then "  …and {n} more".
std::string unusable_lines(const std::vector<UnusableImage>& pins);

// The selected rows sorted by the Quick Post tests, first match deciding.
struct SelectedPins {
  std::vector<db::PinRow> sendable;
  int not_ready = 0, missing_image = 0, skipped_posted = 0;
  std::vector<UnusableImage> unusable_image;
};
SelectedPins sort_selected(const std::vector<std::optional<db::PinRow>>& rows, const ImageExists& exists,
                           const ImageProblem& problem);
std::string nothing_sendable_text(const SelectedPins& s);
std::string send_selected_question(const SelectedPins& s);
std::string sent_selected_line(std::size_t n, std::size_t queued);
std::string zero_queued_text();

// The ready pins with an image path, split by whether the file is there and can be sent (order
// kept).
struct ReadyPins {
  std::vector<db::PinRow> missing, usable;
  std::vector<UnusableImage> unusable;
};
ReadyPins split_ready(const std::vector<db::PinRow>& all_pins, const ImageExists& exists, const ImageProblem& problem);
std::string missing_files_warning(const ReadyPins& r);
std::string unusable_files_warning(const ReadyPins& r);
std::string batch_question(std::size_t usable);
std::string batch_count_mismatch_text(std::size_t expected, std::size_t queued);
std::string sent_batch_line(std::size_t n, std::size_t queued);
// When the pins handed to the browser could not all be marked as sent.
std::string marking_failed_line(std::size_t handed, std::size_t unmarked, const std::string& error);
std::string marking_failed_text(std::size_t handed, std::size_t unmarked, const std::string& error);

// Which selected pins Mark as Posted and Reset to Ready change.
bool marks_as_posted(const db::PinRow& pin);
bool resets_to_ready(const db::PinRow& pin);

// The button commands.
void quick_post_selected(QueueSection& screen);
void quick_post_all(QueueSection& screen);
void stop_browser_queue(QueueSection& screen);
void mark_posted(QueueSection& screen);
void reset_to_ready(QueueSection& screen);

}  // namespace vestaloom::screens::queue
