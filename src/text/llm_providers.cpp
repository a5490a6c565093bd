#include "text/llm_providers.h"

#include <algorithm>
#include <cctype>

#include "net/http_client.h"
#include "support/errors.h"
#include "support/pyjson.h"
#include "support/pystr.h"
#include "text/gemini_quota.h"
#include "text/gemini_request.h"
#include "support/redact.h"
#include "text/redacted_errors.h"
#include "text/worker_protocol.h"

namespace vestaloom::llm_providers {

const NicheTable NICHE_LABELS = {
    {"general", ""},
    {"food", "food & recipes"},
    {"home_lifestyle", "home & lifestyle"},
    {"beauty", "beauty & skincare"},
    {"diy_crafts", "DIY & crafts"},
};

const NicheTable NICHE_TONE_HINTS = {
    {"general", ""},
    {"food", " Write with a warm, foodie-friendly voice \u2014 like someone who actually cooks this."},
    {"home_lifestyle", " Write with a cozy, aspirational home-and-lifestyle voice."},
    {"beauty", " Write with a gentle, knowledgeable skincare/beauty-lover voice."},
    {"diy_crafts", " Write with an encouraging, hands-on maker voice."},
};

namespace {

const std::string* lookup(const NicheTable& table, const std::string& key) {
  for (const auto& [k, v] : table) {
    if (k == key) return &v;
  }
  return nullptr;
}

std::vector<std::pair<std::string, std::string>> key_instructions(const std::string& tone_hint) {
  return {
      {"image_prompt",
       "detailed prompt for an AI image generator, vertical Pinterest-style composition, bright lighting, "
       "minimal clutter, no baked-in text unless specified"},
      {"pin_title", "<=100 chars, keyword-rich, curiosity-driven pin title"},
      {"pin_description",
       "Write a Pinterest pin description for this title. STRICT rules: 50 to 75 words. Weave in the main "
       "keyword (from the title) plus 4-6 related search terms naturally inside real, flowing sentences "
       "\u2014 never a stuffed list. No hashtags. Warm and helpful tone, like a friend recommending something "
       "they genuinely like." +
           tone_hint + " End with a soft, low-pressure reason to click through (not a hard sell)."},
      {"alt_text", "<=500 chars, literal accessible description of the image, keyword-aware"},
      {"overlay_text", "3-6 words of punchy headline text for the main pin image"},
      {"badge_text",
       "2-5 words, a short trust/appeal phrase for a small badge or subtitle on the pin image (examples: "
       "'Dermatologist Approved', 'Fluffy, Tender & Irresistible', 'Budget-Friendly Ideas'). Must read "
       "differently from overlay_text, not repeat it."},
      {"cta_text",
       "2-4 words, a short call-to-action for a button/banner on the pin image (examples: 'Get the Recipe', "
       "'See the Full Guide', 'Shop the Look')."},
  };
}

// Python's set form of key names: {'a', 'b'}.
std::string set_form(const std::vector<std::string>& names) {
  std::string out = "{";
  for (std::size_t i = 0; i < names.size(); ++i) out += (i ? ", '" : "'") + names[i] + "'";
  return out + "}";
}

std::string python_type(const Json& v) {
  switch (v.type()) {
    case Json::value_t::array: return "list";
    case Json::value_t::string: return "str";
    case Json::value_t::boolean: return "bool";
    case Json::value_t::null: return "NoneType";
    case Json::value_t::number_float: return "float";
    default: return "int";
  }
}

}  // namespace

std::string _build_system_prompt(const std::string& niche) {
  const std::string* hint = lookup(NICHE_TONE_HINTS, niche);
  std::string key = hint ? niche : "general";
  std::string niche_clause = key == "general" ? "" : " for a " + *lookup(NICHE_LABELS, key) + " Pinterest account";
  std::string tone_hint = hint ? *hint : "";

  std::string p = "You are a Pinterest SEO and image-prompt specialist" + niche_clause + ".\n";
  p += "For the given article/product title, return ONLY valid JSON with these exact keys:\n";
  p += "{\n";
  auto keys = key_instructions(tone_hint);
  for (std::size_t i = 0; i < keys.size(); ++i) {
    p += "  \"" + keys[i].first + "\": \"" + keys[i].second + "\"" + (i + 1 < keys.size() ? "," : "") + "\n";
  }
  p += "}\n";
  p += "Return ONLY the JSON object. No markdown fences, no commentary, no preamble.\n";
  return p;
}

const std::string SYSTEM_PROMPT = _build_system_prompt("general");

Json _extract_json(const Json& answer) {
  if (answer.is_object()) return answer;
  if (answer.is_string()) return _extract_json(std::string_view(answer.get_ref<const std::string&>()));
  return _extract_json(std::string_view(pystr::str(answer)));
}

Json _extract_json(std::string_view raw) {
  std::string text = pystr::strip(raw);
  if (pystr::starts_with(text, "```")) {
    text.erase(0, 3);
    if (pystr::starts_with(text, "json")) text.erase(0, 4);
    text = pystr::strip(text);
  }
  if (text.size() >= 3 && text.compare(text.size() - 3, 3, "```") == 0) {
    text.erase(text.size() - 3);
    text = pystr::strip(text);
  }
  if (!pystr::starts_with(text, "{")) {
    auto open = text.find('{');
    auto close = text.rfind('}');
    if (open != std::string::npos && close != std::string::npos && close > open) {
      text = text.substr(open, close - open + 1);
    }
  }
  return pyjson::loads(text);
}

Json _validate(Json data) {
  if (!data.is_object()) {
    throw ValueError("LLM response is not a JSON object (got " + python_type(data) + ")");
  }
  std::vector<std::string> missing, not_text;
  for (const auto& k : REQUIRED_KEYS) {
    if (!data.contains(k)) missing.push_back(k);
    else if (!data[k].is_string()) not_text.push_back(k);
  }
  if (!missing.empty()) throw ValueError("LLM response missing keys: " + set_form(missing));
  // A number or null here would only fail later, after this provider has been chosen.
  if (!not_text.empty()) throw ValueError("LLM response has non-text values for keys: " + set_form(not_text));
  if (pystr::strip(data["image_prompt"].get_ref<const std::string&>()).empty()) {
    throw ValueError("LLM response has an empty image_prompt");
  }
  return data;
}

namespace {

const std::string& system_text(const std::string& system_prompt) {
  return system_prompt.empty() ? SYSTEM_PROMPT : system_prompt;
}

using Secrets = std::vector<std::string>;

// The reader's error may quote the answer text; the checks' own messages name keys only.
PinMetadata parse_answer(const Json& answer, const Secrets& secrets) {
  Json data;
  try {
    data = _extract_json(answer);
  } catch (...) {
    redacted_errors::rethrow(secrets);
  }
  return _validate(std::move(data));
}

// The parsed answer as JSON text, cut for an error message.
std::string raw_of(const Json& answer, const Secrets& secrets) {
  return redact::cut_detail(pyjson::dumps(answer), secrets, 300);
}

// No service client of ours retries; these bound each wait for the answer.
constexpr double kOpenAITimeout = 120.0;
constexpr double kAnthropicTimeout = 120.0;
constexpr double kGeminiTimeout = 60.0;
constexpr double kWorkerTimeout = 90.0;

net::Request json_post(std::string url, net::Headers headers, const Json& body, double timeout) {
  net::Request req;
  req.method = "POST";
  req.url = std::move(url);
  req.headers = std::move(headers);
  req.body = pyjson::dumps(body);
  req.timeout = timeout;
  req.carries_secret = true;
  return req;
}

bool is_2xx(long status) { return status >= 200 && status < 300; }

// "4006" standing alone, not inside a longer number or id.
bool has_quota_code(const std::string& detail) {
  auto word = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_'; };
  for (auto pos = detail.find("4006"); pos != std::string::npos; pos = detail.find("4006", pos + 1)) {
    bool before = pos > 0 && word(detail[pos - 1]);
    bool after = pos + 4 < detail.size() && word(detail[pos + 4]);
    if (!before && !after) return true;
  }
  return false;
}

}  // namespace

OpenAIProvider::OpenAIProvider(std::string api_key_, std::string model_)
    : api_key(std::move(api_key_)), model(std::move(model_)) {}

net::Request OpenAIProvider::request_for(const std::string& title, const std::string& system_prompt) const {
  Json body = Json::object();
  body["model"] = model;
  body["response_format"] = Json{{"type", "json_object"}};
  body["temperature"] = 0.8;
  body["messages"] = Json::array({Json{{"role", "system"}, {"content", system_text(system_prompt)}},
                                  Json{{"role", "user"}, {"content", title}}});
  return json_post("https://" + std::string(OPENAI_HOST) + "/v1/chat/completions",
                   {{"Authorization", "Bearer " + api_key}, {"Content-Type", "application/json"}}, body,
                   kOpenAITimeout);
}

// The secrets leave only the service's own texts (its body, the client's and reader's errors);
// the messages below are the program's own wording and stay whole.
PinMetadata OpenAIProvider::generate(const std::string& title, const std::string& system_prompt) {
  const Secrets secrets{api_key};
  auto resp = redacted_errors::send(request_for(title, system_prompt), secrets);
  if (!is_2xx(resp.status)) {
    throw RuntimeError("OpenAI HTTP " + std::to_string(resp.status) + ": " +
                       gemini_request::failure_detail(resp.body, 300, api_key));
  }
  Json answer = redacted_errors::read_answer(resp.body, secrets);
  const Json* content = nullptr;
  if (answer.is_object() && answer.contains("choices") && answer["choices"].is_array() &&
      !answer["choices"].empty()) {
    const Json& choice = answer["choices"][0];
    if (choice.is_object() && choice.contains("message") && choice["message"].is_object() &&
        choice["message"].contains("content") && !choice["message"]["content"].is_null()) {
      content = &choice["message"]["content"];
    }
  }
  if (content == nullptr) throw RuntimeError("OpenAI returned no message content. Raw: " + raw_of(answer, secrets));
  return parse_answer(*content, secrets);
}

GeminiProvider::GeminiProvider(std::string api_key_, std::string model_)
    : api_key(std::move(api_key_)), model(std::move(model_)) {}

net::Request GeminiProvider::request_for(const std::string& title, const std::string& system_prompt) const {
  return gemini_request::request(model, api_key, gemini_request::body(system_text(system_prompt), title, true),
                                 kGeminiTimeout);
}

PinMetadata GeminiProvider::generate(const std::string& title, const std::string& system_prompt) {
  std::string key = pystr::strip(api_key);
  const Secrets secrets{api_key, key};
  auto req = request_for(title, system_prompt);
  gemini_quota::record_request(pystr::strip(model));
  auto resp = redacted_errors::send(req, secrets);
  if (resp.status != 200) {
    std::string detail = gemini_request::failure_detail(resp.body, 300, key);
    std::string hint;
    if (resp.status == 401 || resp.status == 403 || detail.find("API key not valid") != std::string::npos) {
      hint = " (check the Gemini API key in Settings \u2014 it looks invalid or unauthorized)";
    } else if (resp.status == 429) {
      hint = " (free-tier daily/per-minute limit hit \u2014 wait for reset or switch model)";
    } else if (resp.status == 404) {
      hint = " (model '" + model + "' not found for this key \u2014 pick a different Gemini model)";
    }
    throw RuntimeError("Gemini HTTP " + std::to_string(resp.status) + ": " + detail + hint);
  }
  Json answer = redacted_errors::read_answer(resp.body, secrets);
  const Json* text = gemini_request::answer_text(answer);
  if (text == nullptr) throw RuntimeError("Gemini returned no usable text. Raw: " + raw_of(answer, secrets));
  return parse_answer(*text, secrets);
}

AnthropicProvider::AnthropicProvider(std::string api_key_, std::string model_)
    : api_key(std::move(api_key_)), model(std::move(model_)) {}

net::Request AnthropicProvider::request_for(const std::string& title, const std::string& system_prompt) const {
  Json body = Json::object();
  body["model"] = model;
  body["max_tokens"] = 800;
  body["system"] = system_text(system_prompt);
  body["messages"] = Json::array({Json{{"role", "user"}, {"content", title}}});
  return json_post("https://" + std::string(ANTHROPIC_HOST) + "/v1/messages",
                   {{"x-api-key", api_key}, {"anthropic-version", "2023-06-01"}, {"Content-Type", "application/json"}},
                   body, kAnthropicTimeout);
}

PinMetadata AnthropicProvider::generate(const std::string& title, const std::string& system_prompt) {
  const Secrets secrets{api_key};
  auto resp = redacted_errors::send(request_for(title, system_prompt), secrets);
  if (!is_2xx(resp.status)) {
    throw RuntimeError("Anthropic HTTP " + std::to_string(resp.status) + ": " +
                       gemini_request::failure_detail(resp.body, 300, api_key));
  }
  Json answer = redacted_errors::read_answer(resp.body, secrets);
  std::string text;
  if (answer.is_object() && answer.contains("content") && answer["content"].is_array()) {
    for (const auto& block : answer["content"]) {
      if (block.is_object() && block.contains("text") && block["text"].is_string()) {
        text += block["text"].get<std::string>();
      }
    }
  }
  return parse_answer(Json(text), secrets);
}

CloudflareTextProvider::CloudflareTextProvider(const std::string& worker_url_, std::string worker_secret_,
                                               const std::string& model_)
    : worker_url(worker_protocol::base_address(worker_url_)),
      worker_secret(std::move(worker_secret_)),
      model(model_.empty() ? worker_protocol::DEFAULT_CLOUDFLARE_TEXT_MODEL : model_) {}

net::Request CloudflareTextProvider::request_for(const std::string& title, const std::string& system_prompt) const {
  Json body = Json::object();
  body["prompt"] = title;
  body["model"] = model;
  body["system_prompt"] = system_text(system_prompt);
  body["max_tokens"] = 2048;
  body["temperature"] = 0.8;
  return worker_protocol::request(worker_url + std::string(worker_protocol::TEXT_ROUTE), worker_secret, body,
                                  kWorkerTimeout);
}

PinMetadata CloudflareTextProvider::generate(const std::string& title, const std::string& system_prompt) {
  if (worker_url.empty()) {
    throw RuntimeError("No Cloudflare Worker URL configured (Settings > Set up Cloudflare Worker).");
  }
  if (worker_secret.empty()) throw RuntimeError("No Cloudflare Worker shared secret configured.");
  const Secrets secrets{worker_secret};
  auto resp = redacted_errors::send(request_for(title, system_prompt), secrets);
  if (resp.status != 200) {
    std::string detail = worker_protocol::failure_detail(resp.body, 300, false, secrets);
    std::string hint;
    if (resp.status == 401) {
      hint = " (check the Cloudflare Worker shared secret in Settings)";
    } else if (resp.status == 404) {
      hint =
          " (this Worker doesn't have the /text route yet \u2014 redeploy the latest worker.js from the "
          "cloudflare_worker folder)";
    } else if (has_quota_code(detail) || pystr::lower(detail).find("allowance") != std::string::npos) {
      hint =
          " (Cloudflare's daily Workers AI allowance is used up \u2014 shared with the free image models on "
          "this same worker; resets at 00:00 UTC)";
    }
    throw RuntimeError("Cloudflare Worker text HTTP " + std::to_string(resp.status) + ": " + detail + hint);
  }
  Json answer = redacted_errors::read_answer(resp.body, secrets);
  Json content = answer.is_object() && answer.contains("content") ? answer["content"] : Json("");
  if (!pystr::truthy(content)) {
    throw RuntimeError("Cloudflare Worker returned no text. Raw: " + raw_of(answer, secrets));
  }
  return parse_answer(content, secrets);
}

namespace {

bool is_set(const Json& cfg, const char* key) { return cfg.contains(key) && pystr::truthy(cfg[key]); }

// A stored setting as text, exactly as stored (null reads as empty).
std::string text_of(const Json& cfg, const char* key, const std::string& fallback = "") {
  if (!cfg.contains(key)) return fallback;
  const Json& v = cfg[key];
  if (v.is_null()) return "";
  return v.is_string() ? v.get<std::string>() : pystr::str(v);
}

bool contains_name(const std::vector<std::string>& names, const std::string& name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

}  // namespace

ProviderMap build_providers(const Json& cfg, bool allow_openai_text) {
  ProviderMap providers;
  if (allow_openai_text && is_set(cfg, "openai_api_key")) {
    providers.emplace_back(OpenAIProvider::NAME, std::make_unique<OpenAIProvider>(text_of(cfg, "openai_api_key")));
  }
  if (is_set(cfg, "gemini_api_key")) {
    providers.emplace_back(GeminiProvider::NAME,
                           std::make_unique<GeminiProvider>(text_of(cfg, "gemini_api_key"),
                                                            text_of(cfg, "gemini_model", "gemini-2.0-flash")));
  }
  if (is_set(cfg, "anthropic_api_key")) {
    providers.emplace_back(AnthropicProvider::NAME,
                           std::make_unique<AnthropicProvider>(text_of(cfg, "anthropic_api_key")));
  }
  if (is_set(cfg, "cloudflare_worker_url") && is_set(cfg, "cloudflare_worker_secret")) {
    std::string model = text_of(cfg, "cloudflare_text_model", worker_protocol::DEFAULT_CLOUDFLARE_TEXT_MODEL);
    if (!worker_protocol::has_model(worker_protocol::CLOUDFLARE_TEXT_MODELS, model)) {
      model = worker_protocol::DEFAULT_CLOUDFLARE_TEXT_MODEL;
    }
    providers.emplace_back(CloudflareTextProvider::NAME,
                           std::make_unique<CloudflareTextProvider>(text_of(cfg, "cloudflare_worker_url"),
                                                                    text_of(cfg, "cloudflare_worker_secret"), model));
  }
  return providers;
}

std::pair<PinMetadata, std::string> generate_with_fallback(const std::string& title, const Json& cfg,
                                                           const std::optional<std::string>& preferred,
                                                           const std::string& niche, const LogFn& log) {
  bool allow_openai = cfg.contains("openai_text_fallback") && pystr::truthy(cfg["openai_text_fallback"]);
  ProviderMap providers = build_providers(cfg, allow_openai);
  if (providers.empty()) {
    if (is_set(cfg, "openai_api_key") && !is_set(cfg, "gemini_api_key") && !is_set(cfg, "anthropic_api_key")) {
      throw RuntimeError(
          "No text-writing provider available. You have an OpenAI key configured, but it's reserved for images "
          "only (Settings > AI writing providers > 'Allow OpenAI as a text-writing fallback' is off). Add a "
          "Gemini or Anthropic key for text, or turn that toggle on if you're fine with OpenAI writing text too.");
    }
    throw RuntimeError("No LLM provider API keys configured. Add at least one in Settings.");
  }
  std::string system_prompt = _build_system_prompt(niche);

  std::vector<std::string> built, order;
  for (const auto& entry : providers) built.push_back(entry.first);
  auto add = [&](const std::string& name) {
    if (contains_name(built, name) && !contains_name(order, name)) order.push_back(name);
  };
  if (preferred && !preferred->empty()) add(*preferred);
  if (cfg.contains("provider_order") && cfg["provider_order"].is_array()) {
    for (const auto& entry : cfg["provider_order"]) {
      if (entry.is_string()) add(entry.get<std::string>());
    }
  }
  for (const auto& name : built) add(name);

  std::vector<std::string> errors;
  for (const auto& name : order) {
    auto& provider = std::find_if(providers.begin(), providers.end(), [&](const auto& e) { return e.first == name; })->second;
    try {
      text_log::emit(log, "Trying " + name + "\u2026");
      PinMetadata meta = provider->generate(title, system_prompt);
      text_log::emit(log, name + " succeeded.");
      return {std::move(meta), name};
    } catch (const std::exception& e) {
      errors.push_back(name + ": " + e.what());
      text_log::emit(log, name + " failed \u2192 " + e.what());
    }
  }
  throw RuntimeError("All providers failed for '" + title + "'. Reasons \u2014 " + pystr::join(errors, "  |  "));
}

}  // namespace vestaloom::llm_providers
