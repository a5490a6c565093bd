// The Titles panel (the box of title lines and the five buttons under it), the Link & Board
// panel with its options, and the help panel's text.
#pragma once

#include <string>
#include <vector>

namespace vestaloom::main {
class VestaloomApp;
}

namespace vestaloom::screens::generate {

// The two-line format hint above the titles box.
std::string titles_help_text();

// Appends title lines to the end of the titles box `titles_box`, each on a line of its own, in
// one insertion, and scrolls the box to its end.
void append_title_lines(const std::string& titles_box, const std::vector<std::string>& lines);

// Appends title lines for a screen that has gone: to the titles box of the Generate screen
// shown now, or, with none shown, to the draft the next one starts from.
void append_title_lines_to_next_screen(main::VestaloomApp& app, const std::vector<std::string>& lines);

inline const std::string ADD_TO_QUEUE_BUTTON = "Add to Queue";
inline const std::string ADD_AND_GENERATE_BUTTON = "Add & Generate All Now";

inline const std::string HOW_IT_WORKS_TEXT =
    "For each title Vestaloom asks your chosen AI (free Gemini first, then Anthropic, then OpenAI) to write an "
    "image prompt, Pin title, description, alt text and overlay text, then generates the image via your "
    "Cloudflare Worker.\n\nCSV columns supported (header row): title, link, board. Only 'title' is required.\n"
    "Board mode 'Auto' names the board after each pin's title; 'Fixed' uses one board for all.";

}  // namespace vestaloom::screens::generate
