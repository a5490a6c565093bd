// The Settings screen's live tests: one real call to Gemini, the Worker's image and text routes
// or OpenAI's image model, each composed into the one message box the user sees.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace vestaloom::main {
class VestaloomApp;
}

namespace vestaloom::screens::settings {

// One finished message box: kind "info", "warning" or "error".
struct Box {
  std::string kind, title, text;
};
void show(main::VestaloomApp& app, const Box& box);
// Runs work on its own detached thread and shows the box it returns over the main window,
// also when the screen that started it is gone.
void run_in_background(main::VestaloomApp& app, std::function<Box()> work);

inline constexpr const char* IMAGE_TEST_PROMPT = "a simple red apple on a white background";
inline constexpr const char* TEXT_TEST_TITLE = "10 Best Sunscreens for Oily Skin";

// The warnings given before anything is sent, or nullopt when the fields are filled.
std::optional<Box> gemini_precondition(const std::string& key);
std::optional<Box> worker_precondition(const std::string& url, const std::string& secret);
std::optional<Box> gpt_precondition(const std::string& key);

// The detail of a refused Gemini call: error.message cut to 400 characters, else the body's
// first 400; the key deleted either way.
std::string gemini_failure_detail(std::string_view body, std::string_view key);

// Each test makes its one call and returns the box for it; they never throw. Keys and secrets
// are trimmed by the caller, and no box text carries them.
Box gemini_key_test(const std::string& key, const std::string& model, double timeout = 30);
Box worker_test(const std::string& url, const std::string& secret, const std::string& model);
Box gpt_image_test(const std::string& key, const std::string& model, const std::string& size,
                   const std::string& quality);
Box cloudflare_text_test(const std::string& url, const std::string& secret, const std::string& model);

// The paid-cost question before the GPT Image 2 test.
inline const std::string GPT_CONFIRM_TITLE = "GPT Image 2 — this costs money";
std::string gpt_confirmation(const std::string& size, const std::string& quality);

}  // namespace vestaloom::screens::settings
