#include "image/image_gen.h"

#include <cmath>
#include <vector>

#include "net/http_client.h"
#include "support/base64.h"
#include "support/clock.h"
#include "support/pyjson.h"
#include "support/pystr.h"
#include "support/redact.h"

namespace vestaloom::image_gen {

namespace {

using pyjson::Json;

constexpr std::size_t kDetailLimit = 300;
constexpr const char* kOpenAIImagesUrl = "https://api.openai.com/v1/images/generations";

// A marker counts only as a whole token: "4006" is an error code, "14006" or an id holding
// those digits is not.
bool contains_token(std::string_view hay, std::string_view marker) {
  bool numeric = marker.find_first_not_of("0123456789") == std::string_view::npos;
  for (std::size_t at = hay.find(marker); at != std::string_view::npos; at = hay.find(marker, at + 1)) {
    if (!numeric) return true;
    auto is_word = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; };
    bool left_ok = at == 0 || !is_word(hay[at - 1]);
    std::size_t end = at + marker.size();
    bool right_ok = end >= hay.size() || !is_word(hay[end]);
    if (left_ok && right_ok) return true;
  }
  return false;
}

bool _is_quota_error(const std::string& detail) {
  std::string low = pystr::lower(detail);
  for (const char* m : {"4006", "daily free allocation", "used up your daily"}) {
    if (contains_token(low, m)) return true;
  }
  return false;
}

using Secrets = std::vector<std::string>;

// The secrets go before the cut: a secret cut in two could no longer be found.
std::string _worker_error(const net::Response& resp, const Secrets& secrets) {
  try {
    Json j = pyjson::loads(resp.body);
    if (j.is_object() && j.contains("error") && pystr::truthy(j["error"])) {
      return redact::cut_detail(pystr::str(j["error"]), secrets, kDetailLimit);
    }
  } catch (...) {
  }
  return redact::cut_detail(resp.body, secrets, kDetailLimit);
}

bool contains_image_type(const std::string& content_type) {
  // Content types are case-insensitive ("Image/PNG" is an image).
  return pystr::lower(content_type).find("image") != std::string::npos;
}

void wait_seconds(int attempt) { clock::sleep(clock::Seconds(std::pow(2.0, attempt))); }

}  // namespace

std::string prepare_prompt(std::string_view prompt) {
  return pystr::cut(std::string(prompt) + COMPOSITION_SUFFIX, PROMPT_LIMIT);
}

int _round8(double n) {
  double r = std::nearbyint(n / 8.0) * 8.0;  // default rounding mode: halves to even
  if (r > 1536) r = 1536;
  if (r < 256) r = 256;
  return static_cast<int>(r);
}

std::string generate_pin_image(const std::string& prompt, const std::string& worker_url,
                               const std::string& worker_secret, double width, double height,
                               const std::string& model, int max_retries, int timeout) {
  if (worker_url.empty())
    throw ImageGenError("No Cloudflare Worker URL configured. Use Settings > Set up Cloudflare Worker.");
  if (worker_secret.empty()) throw ImageGenError("No Cloudflare Worker shared secret configured.");
  if (pystr::strip(prompt).empty()) throw ImageGenError("Empty image prompt.");

  Json body = {{"prompt", prepare_prompt(prompt)},
               {"width", _round8(width)},
               {"height", _round8(height)},
               {"negative_prompt", NEGATIVE_PROMPT}};
  if (!model.empty()) body["model"] = model;
  net::Request req{.method = "POST",
                   .url = worker_url,
                   .headers = {{"X-Auth-Token", worker_secret}, {"Content-Type", "application/json"}},
                   .body = pyjson::dumps(body),
                   .timeout = static_cast<double>(timeout),
                   .max_body = MAX_IMAGE_BYTES,
                   .carries_secret = true};
  const Secrets secrets{worker_secret};

  std::string last_error;
  for (int attempt = 1; attempt <= max_retries; ++attempt) {
    net::Response resp;
    try {
      resp = net::send(req);
    } catch (const OSError& e) {  // ConnectionError, Timeout: no answer at all
      last_error = redact::remove_secrets(e.what(), secrets);
      wait_seconds(attempt);
      continue;
    }
    if (resp.status == 200) {
      if (contains_image_type(resp.content_type)) {
        // An empty body is no image: the pin would fail later with a confusing decode error.
        if (resp.body.empty()) throw ImageGenError("Worker returned an empty image (" + resp.content_type + ").");
        return resp.body;
      }
      throw ImageGenError("Worker did not return an image (" + resp.content_type + "): " +
                          redact::cut_detail(resp.body, secrets, kDetailLimit));
    }
    std::string detail = _worker_error(resp, secrets);
    if (_is_quota_error(detail)) {
      throw QuotaExhaustedError(
          "Cloudflare's daily Workers AI allowance is used up. It resets at 00:00 UTC. Switching models won't "
          "help (the allowance is account-wide).");
    }
    if (resp.status == 429 || resp.status == 500 || resp.status == 502 || resp.status == 503 || resp.status == 504) {
      last_error = "HTTP " + std::to_string(resp.status) + ": " + detail;
      wait_seconds(attempt);
      continue;
    }
    throw ImageGenError("Worker returned HTTP " + std::to_string(resp.status) + ": " + detail);
  }
  throw ImageGenError(
      "Image generation kept failing after " + std::to_string(max_retries) + " attempts. Last response: " +
      last_error +
      ". A persistent 502 usually means the Worker reached Cloudflare Workers AI but the model call failed — most "
      "often the daily free image allowance is exhausted, or the selected image model isn't available. Try again "
      "after 00:00 UTC, or run 'wrangler tail' on your Worker to see the exact upstream error.");
}

std::optional<double> estimate_gpt_image_cost(std::string_view size, std::string_view quality) {
  for (const auto& p : GPT_IMAGE_PRICES) {
    if (size == p.size && quality == p.quality) return p.usd;
  }
  return std::nullopt;
}

namespace {

template <std::size_t N>
std::string member_or(const std::array<const char*, N>& table, const std::string& v, const char* fallback) {
  for (const char* t : table) if (v == t) return v;
  return fallback;
}

// A failure that a new attempt cannot mend: the request, the key or the permission is wrong.
struct FinalFailure : ImageGenError {
  using ImageGenError::ImageGenError;
};

// Runs a step that handles the service's own text (the HTTP client, the JSON reader, the
// image decoder); its error's text loses the secrets. The program's own messages stay whole.
template <class Step>
auto outside(const Step& step, const Secrets& secrets) -> decltype(step()) {
  try {
    return step();
  } catch (const std::exception& e) {
    throw ImageGenError(redact::remove_secrets(e.what(), secrets));
  }
}

std::string openai_error_text(const net::Response& resp, const Secrets& secrets) {
  std::string detail = resp.body;
  try {
    Json j = pyjson::loads(resp.body);
    if (j.is_object() && j.contains("error") && j["error"].is_object() && j["error"].contains("message"))
      detail = pystr::str(j["error"]["message"]);
  } catch (...) {
  }
  return "Error code: " + std::to_string(resp.status) + " - " + redact::remove_secrets(detail, secrets);
}

std::string fetch_image_url(const std::string& url, const Secrets& secrets) {
  // The address comes from the service's answer: fetch it only over https, send nothing with it.
  if (net::url_scheme(url) != "https") throw ImageGenError("GPT Image 2 returned an image address that is not https.");
  net::Response r = outside([&] { return net::send({.url = url, .timeout = 60, .max_body = MAX_IMAGE_BYTES}); }, secrets);
  if (r.status >= 400 && r.status <= 599)
    throw ImageGenError("Fetching the image failed: HTTP " + std::to_string(r.status) + " " +
                        redact::remove_secrets(r.reason, secrets));
  return r.body;
}

std::string one_gpt_attempt(const net::Request& req, const Secrets& secrets) {
  net::Response resp = outside([&] { return net::send(req); }, secrets);
  if (resp.status == 400 || resp.status == 401 || resp.status == 403 || resp.status == 404)
    throw FinalFailure(openai_error_text(resp, secrets));
  if (resp.status < 200 || resp.status >= 300) throw ImageGenError(openai_error_text(resp, secrets));
  Json j = outside([&] { return pyjson::loads(resp.body); }, secrets);
  if (!j.is_object() || !j.contains("data") || !j["data"].is_array() || j["data"].empty())
    throw ImageGenError("GPT Image 2 response had no image entries.");
  const Json& first = j["data"][0];
  if (first.is_object() && first.contains("b64_json") && pystr::truthy(first["b64_json"]))
    return outside([&] { return base64::decode(pystr::str(first["b64_json"])); }, secrets);
  if (first.is_object() && first.contains("url") && pystr::truthy(first["url"]))
    return fetch_image_url(pystr::str(first["url"]), secrets);
  throw ImageGenError("GPT Image 2 response had neither b64_json nor url.");
}

}  // namespace

std::string generate_pin_image_gpt(const std::string& prompt, const std::string& api_key, const std::string& size,
                                   const std::string& quality, const std::string& model, int max_retries) {
  if (api_key.empty()) throw ImageGenError("No OpenAI API key configured. Add one in Settings to use GPT Image 2.");
  if (pystr::strip(prompt).empty()) throw ImageGenError("Empty image prompt.");
  Json body = {{"model", model},
               {"prompt", prepare_prompt(prompt)},
               {"size", member_or(GPT_IMAGE_SIZES, size, "1024x1536")},
               {"quality", member_or(GPT_IMAGE_QUALITIES, quality, "low")},
               {"n", 1}};
  net::Request req{.method = "POST",
                   .url = kOpenAIImagesUrl,
                   .headers = {{"Authorization", "Bearer " + api_key}, {"Content-Type", "application/json"}},
                   .body = pyjson::dumps(body),
                   .timeout = 300,
                   .max_body = MAX_IMAGE_BYTES * 2,
                   .carries_secret = true};
  const Secrets secrets{api_key};
  auto final_error = [&](const std::string& last, int attempts) {
    return ImageGenError("GPT Image 2 generation failed after " + std::to_string(attempts) + " attempts: " + last);
  };
  std::string last_error;
  for (int attempt = 1; attempt <= max_retries; ++attempt) {
    try {
      return one_gpt_attempt(req, secrets);
    } catch (const FinalFailure& e) {
      throw final_error(e.what(), attempt);
    } catch (const std::exception& e) {
      last_error = e.what();
    }
    if (attempt < max_retries) wait_seconds(attempt);
  }
  throw final_error(last_error, max_retries);
}

}  // namespace vestaloom::image_gen
