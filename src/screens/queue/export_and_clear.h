// Upkeep of the queue: the ready-pins JSON export to a file the user picks, and the Clear Old
// Pins dialog that deletes the pins of the ticked statuses.
#pragma once

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace vestaloom::screens::queue {

class QueueSection;

// The export text as written to disk: the system's line ends (CR LF on Windows).
std::string with_system_line_ends(const std::string& text);
// Reads the store first, then replaces `path` in one step, so a failure leaves it as it was.
void write_ready_export(const std::filesystem::path& path);

// One check box of the dialog: "{label} ({count})", ticked for the statuses usually cleared.
struct ClearChoice {
  std::string status;
  std::string text;
  int count = 0;
  bool ticked = false;
};
// In ascending status order.
std::vector<ClearChoice> clear_choices(const std::vector<std::pair<std::string, int>>& counts);
std::string clear_question(int total);
std::string cleared_text(int deleted);

// The button commands.
void export_json(QueueSection& screen);
void clear_old_pins(QueueSection& screen);

}  // namespace vestaloom::screens::queue
