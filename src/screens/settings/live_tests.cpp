/*
 * Makes one real service call per test button and turns the outcome, success or exception, into
 * one message box. A button handler reads its fields on the GUI thread, stops at a failed
 * precondition, and hands copies of the values to run_in_background. The test function then runs
 * on its own thread, passes its text through finished to strip the secrets, and returns a Box that
 * is queued back to the GUI thread for show. The test functions touch no widgets, so they can also
 * be called directly.
 */
#include "screens/settings/live_tests.h"

#include <cstdio>
#include <thread>
#include <utility>

#include "app/vestaloom_app.h"
#include "image/image_gen.h"
#include "screens/settings/settings_screen.h"
#include "support/errors.h"
#include "support/pyjson.h"
#include "support/pystr.h"
#include "support/redact.h"
#include "text/gemini_request.h"
#include "text/llm_providers.h"
#include "tk/interp.h"

namespace vestaloom::screens::settings {

namespace {

constexpr std::size_t kDetailLimit = 400;

// Every box text passes through here: whatever a service echoed, no key or secret is shown.
Box finished(std::string kind, std::string title, std::string text, const std::vector<std::string>& secrets) {
  return {std::move(kind), std::move(title), redact::remove_secrets(std::move(text), secrets)};
}

// Puts the exception's kind above its message, as in "ImageGenError:", a blank line, then "Worker
// returned HTTP 401: ...".
std::string failure_text(const std::exception& e) { return kind_of(e) + ":\n\n" + e.what(); }

// Three decimals, because some prices are below a cent: with two, $0.005 and $0.006 would both
// read $0.01.
std::string price_text(double usd) {
  char out[32];
  std::snprintf(out, sizeof out, "%.3f", usd);
  return out;
}

}  // namespace

void show(main::VestaloomApp& app, const Box& box) {
  if (box.kind == "info") {
    app.dialogs().show_info(box.title, box.text);
  } else if (box.kind == "warning") {
    app.dialogs().show_warning(box.title, box.text);
  } else {
    // Every kind other than the two above lands here, so an unexpected kind is still shown.
    app.dialogs().show_error(box.title, box.text);
  }
}

void run_in_background(main::VestaloomApp& app, std::function<Box()> work) {
  // The thread is detached and holds app by reference, so the app has to outlive the call; work is
  // moved in and belongs to the thread.
  std::thread([&app, work = std::move(work)] {
    Box box;
    try {
      box = work();
    } catch (const std::exception& e) {
      // An exception that left the thread function would end the whole process, so work that
      // throws becomes an error box instead.
      box = {"error", "Vestaloom", error_text(e)};
    }
    // Dialogs belong to the GUI thread, so the box is queued there rather than shown from this
    // one.
    app.after(0, [&app, box = std::move(box)] { show(app, box); });
  }).detach();
}

std::optional<Box> gemini_precondition(const std::string& key) {
  if (key.empty()) return Box{"warning", "Gemini", "Enter a Gemini API key first."};
  return std::nullopt;
}

// Shared by the image and the text test, since both routes need the URL and the secret.
std::optional<Box> worker_precondition(const std::string& url, const std::string& secret) {
  if (url.empty() || secret.empty()) {
    return Box{"warning", "Cloudflare", "Set up the Worker first (URL + secret must be filled in)."};
  }
  return std::nullopt;
}

std::optional<Box> gpt_precondition(const std::string& key) {
  if (key.empty()) {
    return Box{"warning", "GPT Image 2", "Add your OpenAI API key first (AI writing providers section above)."};
  }
  return std::nullopt;
}

std::string gemini_failure_detail(std::string_view body, std::string_view key) {
  // The key goes before the text is cut: a cut through the middle of a key would leave a piece
  // that no longer matches it.
  std::string clean = gemini_request::remove_key(std::string(body), key);
  try {
    pyjson::Json answer = pyjson::loads(clean);
    if (answer.is_object()) {
      auto error = answer.find("error");
      // A JSON object without an error, or an error without a message, gives an empty detail
      // rather than the raw body.
      if (error == answer.end()) return "";
      if (error->is_object()) {
        auto message = error->find("message");
        if (message == error->end()) return "";
        // A message that is not a string is shown as its JSON text.
        std::string text = message->is_string() ? message->get<std::string>() : pyjson::dumps(*message);
        return pystr::cut(text, kDetailLimit);
      }
    }
  } catch (const std::exception&) {
  }
  // Reached when the body is not JSON, is JSON but not an object, or has an error that is not an
  // object. For example, the array ["error"] comes back unchanged.
  return pystr::cut(clean, kDetailLimit);
}

Box gemini_key_test(const std::string& key, const std::string& model, double timeout) {
  const std::string title = "Gemini key test";
  // The length is shown in place of the key, which is enough to notice a paste that was cut short.
  const std::string length = std::to_string(pystr::length(key));
  try {
    auto body = gemini_request::body(std::nullopt, "Say OK", false);
    // Sent here, not through the provider, so the request counter is left alone.
    net::Response r = gemini_request::send(gemini_request::request(model, key, body, timeout), key);
    // The status alone decides; the body of a 200 is not examined, so an answer without any
    // candidates still proves the key.
    if (r.status == 200) {
      return finished("info", title, "✓ Key works with " + model + ".\n(key length: " + length + " chars)", {key});
    }
    return finished("error", title,
                    "✗ HTTP " + std::to_string(r.status) + "\n\n" + gemini_failure_detail(r.body, key) +
                        "\n\nModel tried: " + model + "\nKey length: " + length +
                        " chars\n\nIf this key works in Quillmarrow, try selecting a different Gemini model above — "
                        "the model name may not be valid for this key's project.",
                    {key});
  } catch (const std::exception& e) {
    return finished("error", title, "Request failed: " + gemini_request::remove_key(e.what(), key), {key});
  }
}

Box worker_test(const std::string& url, const std::string& secret, const std::string& model) {
  const std::string title = "Worker test";
  try {
    // The final 1 limits the call to a single attempt, so a failing Worker is reported after one
    // request.
    std::string bytes = image_gen::generate_pin_image(IMAGE_TEST_PROMPT, url, secret, 1000, 1504, model, 1);
    return finished("info", title,
                    "✓ Worker works — generated " + std::to_string(bytes.size()) + " bytes with model '" + model + "'.",
                    {secret});
  } catch (const image_gen::QuotaExhaustedError& e) {
    // This handler stands before the general one, which would otherwise show the used-up allowance
    // under its exception kind.
    return finished("error", title, std::string("Daily image allowance used up:\n\n") + e.what(), {secret});
  } catch (const std::exception& e) {
    return finished("error", title, failure_text(e), {secret});
  }
}

std::string gpt_confirmation(const std::string& size, const std::string& quality) {
  auto cost = image_gen::estimate_gpt_image_cost(size, quality);
  // A size and quality without a known price leave the cost out. "1024x1536" at "low" gives "
  // (~$0.005)", while "4096x4096" gives nothing and the question still reads as a sentence.
  std::string cost_text = cost ? " (~$" + price_text(*cost) + ")" : "";
  return "This sends ONE real request to GPT Image 2 at " + quality + " quality, " + size + cost_text +
         ", billed to your OpenAI account. Continue?";
}

Box gpt_image_test(const std::string& key, const std::string& model, const std::string& size,
                   const std::string& quality) {
  const std::string title = "GPT Image 2 test";
  try {
    // One attempt only, so a single confirmation does not lead to repeated paid requests.
    std::string bytes = image_gen::generate_pin_image_gpt(IMAGE_TEST_PROMPT, key, size, quality, model, 1);
    return finished("info", title,
                    "✓ GPT Image 2 works — generated " + std::to_string(bytes.size()) + " bytes at " + quality +
                        " quality, " + size + " (model '" + model + "').",
                    {key});
  } catch (const std::exception& e) {
    return finished("error", title, failure_text(e), {key});
  }
}

Box cloudflare_text_test(const std::string& url, const std::string& secret, const std::string& model) {
  const std::string title = "Cloudflare text test";
  try {
    llm_providers::CloudflareTextProvider provider(url, secret, model);
    // A reply that lacks required keys makes generate throw, which is why reaching the success
    // text means a full response.
    llm_providers::PinMetadata meta = provider.generate(TEXT_TEST_TITLE);
    auto pin_title = meta.find("pin_title");
    // A title that is absent shows as empty, and one that is not a string is converted, so neither
    // turns a working call into a failure.
    std::string shown = pin_title == meta.end()  ? ""
                        : pin_title->is_string() ? pin_title->get<std::string>()
                                                 : pystr::str(*pin_title);
    return finished("info", title,
                    "✓ Cloudflare text works — got a full response with model '" + model + "'.\n\nPin title: " + shown,
                    {secret});
  } catch (const std::exception& e) {
    return finished("error", title, failure_text(e), {secret});
  }
}

// The screen's four test buttons: read the fields on the GUI thread, warn or confirm, then
// hand the call to its own thread.

void SettingsSection::_test_gemini_key() {
  const std::string key = pystr::strip(field_text("gemini_api_key"));
  const std::string model = pystr::strip(tk::get_var(var_gemini_model));
  if (auto warning = gemini_precondition(key)) return show(app, *warning);
  // The values are captured by copy, so the thread needs nothing from this section, which may be
  // gone before the answer arrives.
  run_in_background(app, [key, model] { return gemini_key_test(key, model); });
}

void SettingsSection::_test_worker() {
  const std::string url = pystr::strip(field_text("cloudflare_worker_url"));
  const std::string secret = pystr::strip(field_text("cloudflare_worker_secret"));
  const std::string model = pystr::strip(tk::get_var(var_image_model));
  if (auto warning = worker_precondition(url, secret)) return show(app, *warning);
  run_in_background(app, [url, secret, model] { return worker_test(url, secret, model); });
}

void SettingsSection::_test_gpt_image() {
  const std::string key = pystr::strip(field_text("openai_api_key"));
  const std::string model = pystr::strip(tk::get_var(var_gpt_image_model));
  // Size and quality come from read-only lists, so they are not trimmed as the typed fields are.
  const std::string size = tk::get_var(var_gpt_size);
  const std::string quality = tk::get_var(var_gpt_quality);
  // The key is checked before the cost question, so nobody is asked to accept a charge for a
  // request that cannot be sent. Declining the question ends the handler with nothing sent.
  if (auto warning = gpt_precondition(key)) return show(app, *warning);
  if (!app.dialogs().ask_ok_cancel_costly(GPT_CONFIRM_TITLE, gpt_confirmation(size, quality))) return;
  run_in_background(app, [key, model, size, quality] { return gpt_image_test(key, model, size, quality); });
}

void SettingsSection::_test_cloudflare_text() {
  const std::string url = pystr::strip(field_text("cloudflare_worker_url"));
  const std::string secret = pystr::strip(field_text("cloudflare_worker_secret"));
  const std::string model = pystr::strip(tk::get_var(var_cloudflare_text_model));
  if (auto warning = worker_precondition(url, secret)) return show(app, *warning);
  run_in_background(app, [url, secret, model] { return cloudflare_text_test(url, secret, model); });
}

}  // namespace vestaloom::screens::settings
