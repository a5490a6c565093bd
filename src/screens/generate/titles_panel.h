// The Titles panel (the box of title lines and the five buttons under it), the Link & Board
// panel with its options, and the help panel's text.
#pragma once

#include <string>

namespace vestaloom::screens::generate {

// The two-line format hint above the titles box.
std::string titles_help_text();

inline const std::string ADD_TO_QUEUE_BUTTON = "Add to Queue";
inline const std::string ADD_AND_GENERATE_BUTTON = "Add & Generate All Now";

inline const std::string HOW_IT_WORKS_TEXT =
    "For each title Vestaloom asks your chosen AI (free Gemini first, then Anthropic, then OpenAI) to write an "
    "image prompt, Pin title, description, alt text and overlay text, then generates the image via your "
    "Cloudflare Worker.\n\nCSV columns supported (header row): title, link, board. Only 'title' is required.\n"
    "Board mode 'Auto' names the board after each pin's title; 'Fixed' uses one board for all.";

}  // namespace vestaloom::screens::generate
