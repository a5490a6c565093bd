// The "Fetch URLs from Website" dialog: asks for a site or sitemap and a page limit, runs the
// sitemap fetch on its own thread and appends the pages' title lines to the titles box.
#pragma once

#include <string>

namespace vestaloom::main {
class VestaloomApp;
}

namespace vestaloom::screens::generate {

// Opens one more dialog (no grab; several may be open) that appends to the titles box
// `titles_box` of the screen whose page frame is `screen_frame`; when that screen has gone by the
// end of a run, to the Generate screen shown then, or to the draft the next one starts from.
// Returns the dialog's window.
std::string open_sitemap_dialog(main::VestaloomApp& app, const std::string& screen_frame,
                                const std::string& titles_box);

}  // namespace vestaloom::screens::generate
