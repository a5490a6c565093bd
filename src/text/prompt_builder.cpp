#include "text/prompt_builder.h"

#include "net/http_client.h"
#include "support/errors.h"
#include "support/pyjson.h"
#include "support/pystr.h"
#include "text/gemini_quota.h"
#include "text/gemini_request.h"
#include "text/redacted_errors.h"

namespace vestaloom::prompt_builder {

const Table TOGGLE_LABELS = {
    {"bright_lighting", "Bright, natural lighting"},
    {"minimal_clutter", "Minimal background clutter"},
    {"space_for_text", "Leave clear space at top for text overlay (helps stop overlays cutting into the photo)"},
    {"close_up", "Close-up / macro shot"},
    {"flat_lay", "Top-down flat lay"},
    {"lifestyle_scene", "Lifestyle scene (features a person)"},
    {"no_text_in_image", "No text/logos baked into the image"},
    {"professional_photo", "Professional photography look"},
};

const Table _TOGGLE_PHRASES = {
    {"bright_lighting", "bright, natural lighting"},
    {"minimal_clutter", "minimal background clutter, clean simple composition"},
    {"space_for_text", "plenty of open, uncluttered space in the upper third of the frame reserved for a text overlay"},
    {"close_up", "close-up macro shot with fine detail"},
    {"flat_lay", "top-down flat lay composition"},
    {"lifestyle_scene", "lifestyle scene featuring a person naturally using or enjoying the subject"},
    {"no_text_in_image", "no text, no logos, no watermarks anywhere in the image"},
    {"professional_photo", "professional product photography, studio quality"},
};

const Table _NICHE_FLAVOR = {
    {"general", ""},
    {"food", "appetizing food photography style"},
    {"home_lifestyle", "warm, cozy home interior styling"},
    {"beauty", "soft, flattering beauty and skincare photography lighting"},
    {"diy_crafts", "hands-on craft and maker photography style"},
    {"fashion", "editorial fashion photography style"},
};

const std::string _BASELINE_SUFFIX = "vertical Pinterest pin composition, mobile-thumbnail-legible, high contrast";

const std::string _AI_SYSTEM_PROMPT =
    "You are an expert AI image-prompt writer for Pinterest pin images (used with image models like Flux and "
    "GPT-Image). You'll be given a general design direction the user wants across a whole batch of pins, plus "
    "the specific topic of ONE pin. Write exactly ONE vivid, detailed image-generation prompt for THAT pin's "
    "photo \u2014 follow the general design direction faithfully, but make the actual subject matter relevant "
    "to this pin's specific topic. Return ONLY the prompt text itself. No quotes, no markdown, no labels, no "
    "explanation \u2014 just the prompt, ready to hand directly to an image generator.";

namespace {

std::string lookup(const Table& table, const std::string& key) {
  for (const auto& [k, v] : table) {
    if (k == key) return v;
  }
  return "";
}

bool known(const Table& table, const std::string& key) {
  for (const auto& row : table) {
    if (row.first == key) return true;
  }
  return false;
}

std::vector<std::string> toggle_phrases(const std::vector<std::string>& toggles) {
  std::vector<std::string> out;
  for (const auto& key : toggles) {
    if (known(_TOGGLE_PHRASES, key)) out.push_back(lookup(_TOGGLE_PHRASES, key));
  }
  return out;
}

constexpr double kTimeout = 60.0;
constexpr std::size_t kDetailLimit = 200;

std::string user_message(const std::string& user_text, const std::string& pin_title, const std::string& niche,
                         const std::vector<std::string>& toggles) {
  std::string direction = pystr::strip(user_text);
  std::string notes = pystr::join(toggle_phrases(toggles), ", ");
  std::string niche_label = lookup(_NICHE_FLAVOR, niche);
  return "General design direction: " + (direction.empty() ? "(none given \u2014 use your judgment)" : direction) +
         "\nNiche: " + (niche_label.empty() ? niche : niche_label) +
         "\nStyle notes to weave in: " + (notes.empty() ? "(none selected)" : notes) +
         "\nWrite the image prompt for a pin about: \"" + pin_title + "\"";
}

// The configured key trimmed; empty for any false-y value. A non-text value is a broken
// settings file and fails the call.
std::string gemini_key(const Json& cfg) {
  if (!cfg.contains("gemini_api_key") || !pystr::truthy(cfg["gemini_api_key"])) return "";
  const Json& v = cfg["gemini_api_key"];
  if (!v.is_string()) throw TypeError("gemini_api_key must be text, not " + std::string(v.type_name()));
  return pystr::strip(v.get<std::string>());
}

std::string gemini_model(const Json& cfg) {
  if (!cfg.contains("gemini_model") || !pystr::truthy(cfg["gemini_model"])) return "gemini-2.0-flash";
  const Json& v = cfg["gemini_model"];
  if (!v.is_string()) throw TypeError("gemini_model must be text, not " + std::string(v.type_name()));
  return pystr::strip(v.get<std::string>());
}

}  // namespace

std::string build_custom_image_prompt(const std::string& user_text, const std::string& niche,
                                      const std::vector<std::string>& toggles) {
  std::vector<std::string> pieces;
  std::string text = pystr::strip(user_text);
  if (!text.empty()) {
    while (!text.empty() && text.back() == ',') text.pop_back();
    pieces.push_back(text);
  }
  std::string flavor = lookup(_NICHE_FLAVOR, niche);
  if (!flavor.empty()) pieces.push_back(flavor);
  for (auto& phrase : toggle_phrases(toggles)) pieces.push_back(std::move(phrase));
  pieces.push_back(_BASELINE_SUFFIX);
  return pystr::join(pieces, ", ");
}

std::string build_ai_image_prompt(const std::string& user_text, const std::string& pin_title,
                                  const std::string& niche, const std::vector<std::string>& toggles, const Json& cfg,
                                  const LogFn& log) {
  std::string fallback = build_custom_image_prompt(user_text, niche, toggles);
  std::string key = gemini_key(cfg);
  if (key.empty()) {
    text_log::emit(log,
                   "Custom prompt: no Gemini key configured \u2014 using your prompt as-is (with selected toggles).");
    return fallback;
  }
  try {
    std::string model = gemini_model(cfg);
    auto req = gemini_request::request(
        model, key,
        gemini_request::body(_AI_SYSTEM_PROMPT, user_message(user_text, pin_title, niche, toggles), false),
        kTimeout);
    gemini_quota::record_request(model);
    auto resp = gemini_request::send(req, key);
    if (resp.status != 200) {
      text_log::emit(log, "Custom prompt: Gemini expansion failed (" + std::to_string(resp.status) + ": " +
                              gemini_request::failure_detail(resp.body, kDetailLimit, key) +
                              ") \u2014 using your prompt as-is.");
      return fallback;
    }
    Json answer = redacted_errors::read_answer(resp.body, {key});
    const Json* text = gemini_request::answer_text(answer);
    if (text == nullptr) throw ValueError("Gemini answer has no candidates[0].content.parts[0].text");
    if (!text->is_string()) throw TypeError("Gemini answer text is not text");
    std::string prompt = pystr::strip(text->get<std::string>());
    if (prompt.empty()) {
      text_log::emit(log, "Custom prompt: Gemini returned nothing \u2014 using your prompt as-is.");
      return fallback;
    }
    text_log::emit(log, "Custom prompt: expanded via Gemini for this pin's specific topic.");
    return prompt;
  } catch (const std::exception& e) {
    // Errors that quote the service (the client's, the reader's) have lost the key already.
    text_log::emit(log, "Custom prompt: Gemini expansion errored (" + std::string(e.what()) +
                            ") \u2014 using your prompt as-is.");
    return fallback;
  }
}

}  // namespace vestaloom::prompt_builder
