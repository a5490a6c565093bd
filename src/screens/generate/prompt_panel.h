// The Custom Image Prompt panel: the custom-prompt switches, the description, the toggles, the
// local template preview and the Gemini preview; what they decide as plain functions.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace vestaloom::screens::generate {

inline const std::string PREVIEW_FG = "#333333";
inline const std::string TEMPLATE_FG = "#888888";
inline const std::string OFF_TEXT = "(Custom prompt is off — the AI will invent the image on its own.)";
inline const std::string TEMPLATE_MARKER =
    "[fallback template, not AI — click 'Build with AI' above for the real Gemini result]";
inline const std::string USE_CUSTOM_PROMPT_LABEL = "Use a custom image prompt for this batch";
inline const std::string SKIP_OVERLAY_LABEL =
    "Also skip the pin style overlay — use the raw AI image only, no template/band/badge at all";
inline const std::string BUILD_WITH_AI_BUTTON = "✨ Build with AI (Gemini) — preview now";
inline const std::string COPY_PROMPT_BUTTON = "📋 Copy prompt";
inline const std::string CALLING_GEMINI = "⏳ Calling Gemini…";
inline const std::string SAMPLE_PLACEHOLDER = "your pin topic (add a title above for a real preview)";
inline const std::string NOTHING_TO_EXPAND_MESSAGE = "Type a design direction or check at least one box first.";
inline const std::string NO_GEMINI_KEY_MESSAGE =
    "No Gemini API key is set in Settings. Add one there first — this button calls Gemini directly so you can "
    "see the real result, and there's nothing to call without a key.";
inline const std::string NOTHING_TO_COPY_MESSAGE = "Nothing to copy yet.";
inline const std::string COPIED_MESSAGE = "Prompt copied to clipboard.";

struct PromptPreview {
  std::string text;
  std::string fg;
};

// What the preview box shows for the panel's state: the off text, or the marker line above the
// template prompt for the trimmed description, the niche and the ticked toggles.
PromptPreview prompt_preview(bool use_custom, std::string_view description, const std::string& niche,
                             const std::vector<std::string>& ticked);

// (trimmed description, ticked keys joined by ","); both empty while the custom prompt is off.
std::pair<std::string, std::string> current_custom_prompt(bool use_custom, std::string_view description,
                                                          const std::vector<std::string>& ticked);

// "plain" when the custom prompt and its skip option are both on, else the picked style.
std::string effective_style(bool use_custom, bool skip_overlay, const std::string& style);

// Each toggle key in table order with whether it starts ticked: from the draft's
// custom_prompt_toggles when the draft has that entry (even empty), else only space_for_text.
std::vector<std::pair<std::string, bool>> initial_toggles(const nlohmann::ordered_json& draft);

// The first non-empty title part of the titles box, or the placeholder topic.
std::string sample_title(std::string_view titles_text);

// The Gemini key as the preview tests it: trimmed; "" when missing or not text.
std::string gemini_key(const nlohmann::ordered_json& cfg);

}  // namespace vestaloom::screens::generate
