// The pin store: the queue of pins as rows of the SQLite table `pins`, one short-lived
// connection per operation, so threads and a second copy of the program never share one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/errors.h"

namespace vestaloom {
// The engine's refusals, under the kind names users already see in stored errors.
VESTALOOM_ERROR_KIND(OperationalError, DatabaseError);
VESTALOOM_ERROR_KIND(IntegrityError, DatabaseError);
}  // namespace vestaloom

namespace vestaloom::db {

std::filesystem::path DB_PATH();  // APP_DIR()/vestaloom.db

// The 21 columns of `pins`, in the order of a freshly created table.
const std::vector<std::string>& COLUMNS();

struct PinRow {
  std::int64_t id = 0;
  std::string title, status;
  std::optional<std::string> provider_used, image_prompt, pin_title, pin_description, alt_text,
      overlay_text, badge_text, cta_text, style, niche, custom_prompt, custom_prompt_toggles,
      image_path, link, board, error;
  std::optional<double> created_at, updated_at;

  // A column by name as text; nullopt when it holds no value. id and the time stamps come
  // back in their decimal form. KeyError for a name that is not a column.
  std::optional<std::string> text(std::string_view column) const;
};

using Fields = std::vector<std::pair<std::string, std::string>>;  // column -> new value, in order

// Creates the data folder, the table, and adds the later columns an older table lacks.
void init_db();

// One "pending" row per non-blank title, links and boards taken by the title's position;
// all rows or none. Returns the new ids in input order.
std::vector<std::int64_t> add_titles(const std::vector<std::string>& titles,
    const std::optional<std::vector<std::optional<std::string>>>& links = std::nullopt,
    const std::optional<std::vector<std::optional<std::string>>>& boards = std::nullopt,
    const std::string& style = "", const std::string& niche = "",
    const std::string& custom_prompt = "", const std::string& custom_prompt_toggles = "");

// Sets the given columns and updated_at. KeyError for a name that is not a column,
// ValueError for `id`; either way nothing is written.
void update_pin(std::int64_t pin_id, const Fields& fields);

// Many pins' status writes as one transaction, pin by pin in the order given, each renewing
// updated_at: one commit for the lot, where one per pin makes a long batch take seconds. When a
// write fails, the pins before it keep their new status, the others keep theirs, and the error
// passes on, as with a commit per pin: should the engine roll the whole transaction back (a full
// disk, RAISE(ROLLBACK)) or refuse its commit, the batch is written again with a commit per pin.
// `written`, when given, counts the pins written, also when an error passes on.
void set_statuses(const std::vector<std::int64_t>& pin_ids, const std::string& status,
                  std::size_t* written = nullptr);
// The same for a status move that depends on each pin: reads each pin in turn and sets status
// when it exists and `moves` says so (asked again for a pin when the batch is written again).
// Returns the number of pins set.
std::size_t move_statuses(const std::vector<std::int64_t>& pin_ids, const std::function<bool(const PinRow&)>& moves,
                          const std::string& status);

std::optional<PinRow> get_pin(std::int64_t pin_id);
// get_pin for each id in turn, through one connection: a connection per pin costs more than the
// read itself. nullopt where a pin is gone.
std::vector<std::optional<PinRow>> get_pins(const std::vector<std::int64_t>& pin_ids);
std::vector<PinRow> get_all_pins();        // newest id first
std::vector<PinRow> get_pending_pins();    // "pending" or "error", oldest first
int delete_pins_by_status(const std::vector<std::string>& statuses);
std::vector<std::pair<std::string, int>> count_pins_by_status();  // ascending status
std::string export_ready_pins_json();      // ready pins by id, indented JSON array

}  // namespace vestaloom::db
