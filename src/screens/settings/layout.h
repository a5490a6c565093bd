// Small layout helpers the Settings panels share: spacing pairs, rows, help texts and the fonts
// the screen names, so each panel reads as the list of what it shows.
#pragma once

#include <string>
#include <vector>

#include "tk/interp.h"

namespace vestaloom::screens::settings::layout {

inline const std::string BODY_BG = "#f0f0f0";  // every panel body and its tint
inline const std::string GREY = "#666666";
inline const std::string HINT_GREY = "#888888";

// A (before, after) spacing pair.
tk::Arg pad(int before, int after);
tk::Arg bold_font();
tk::Arg font(const std::string& family, int size);
// Consolas, or the system's fixed-width family where it is missing.
tk::Arg mono_font(int size);

// A themed frame stacked in `parent` across its width.
std::string row(const std::string& parent, const tk::Arg& pady = 0);
// A themed label packed to the left inside a row.
std::string side_label(const std::string& row, const std::string& text, const tk::Args& options = {});
// A grey themed help text stacked in `parent`, anchored west; wrap 0 means no wrap length.
std::string help(const std::string& parent, const std::string& text, int wrap, const tk::Arg& pady,
                 const std::string& colour = GREY, const tk::Args& options = {});
// A read-only themed combobox over `values` on `var`.
std::string readonly_combobox(const std::string& parent, const std::string& var, const std::vector<std::string>& values,
                              int width);
// Binds `event` of `widget` to fn, ignoring the event's fields.
void on_event(const std::string& widget, const std::string& event, tk::Handler fn);

}  // namespace vestaloom::screens::settings::layout
