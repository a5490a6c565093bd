// Adding the titles box's lines to the queue ("Add to Queue", "Add & Generate All Now") and
// keeping the screen's unsent input across visits; the texts and rules as plain functions.
#pragma once

#include <cstddef>
#include <set>
#include <string>
#include <string_view>

#include "app/screen.h"

namespace vestaloom::screens::generate {

inline const std::string ENTER_TITLE_MESSAGE = "Enter at least one title first.";

// "Added {n} title(s) to the queue."
std::string added_message(std::size_t n);

// The draft snapshot_draft stores: both texts trimmed at their ends, the ticked keys as a sorted
// array (a set: order carries no meaning).
main::GenerateDraft make_draft(std::string_view titles_text, bool use_custom_prompt, bool skip_style_overlay,
                               std::string_view custom_prompt_text, const std::set<std::string>& toggles);

// What the titles box keeps after an add that parsed `parsed`, when it now holds `now`: the
// lines that arrived at its end meanwhile (a sitemap fetch may append while a box is open).
// When the box changed in any other way, it keeps everything, so nothing unqueued is lost.
std::string text_after_add(std::string_view parsed, std::string_view now);

}  // namespace vestaloom::screens::generate
