// The extra Cloudflare Worker rows (Workers 2 to 10): their captions, the slot count and the
// limit, as plain rules beside the screen's add and remove actions.
#pragma once

#include <cstddef>
#include <string>

namespace vestaloom::screens::settings {

inline const std::string LIMIT_TITLE = "Limit reached";

// "Worker {n}:" for the row at list position `position` (Worker 1 is the pair of fields above).
std::string worker_caption(std::size_t position);
// "{used}/10 worker slots used": Worker 1 and every row count, filled or not.
std::string slot_count_text(std::size_t rows);
// Whether another row fits.
bool can_add_row(std::size_t rows);
// The "Limit reached" box's text.
std::string limit_text();

}  // namespace vestaloom::screens::settings
