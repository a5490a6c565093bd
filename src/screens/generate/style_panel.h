// The Pin Style panel: niche and style lists, six clickable style thumbnails with the highlight
// of the style in effect, the line naming it, and the watermark option; the rules as functions.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "overlay/overlay.h"

namespace vestaloom::screens::generate {

inline constexpr overlay::Size THUMB_SIZE{110, 165};
inline const std::string HIGHLIGHT_ON = "#5b4b9e";
inline const std::string HIGHLIGHT_OFF = "#cccccc";
inline const std::string PLACEHOLDER_BG = "#dcdcdc";  // a thumbnail that could not be drawn
inline const std::string STYLE_SAVED_MESSAGE = "Pin Style options saved.";

// The styles that have a thumbnail: every key of STYLE_LABELS but "auto", in table order.
std::vector<std::string> thumbnail_styles();

// The label a table gives `key`, or its first label when the key is not in it (what a
// read-only list shows for an unknown stored value).
std::string shown_label(const overlay::Labels& table, const std::string& key);
// The label of `key`, or "" when the table lacks it.
std::string label_of(const overlay::Labels& table, const std::string& key);

// "Auto will use: <label>" for "auto", else "Using: <label or key>".
std::string style_preview_text(const std::string& style, const std::string& niche);
// The thumbnail to highlight: the niche's own style for "auto", else the key as it stands.
std::string style_in_effect(const std::string& style, const std::string& niche);

}  // namespace vestaloom::screens::generate
