#include "text/gemini_request.h"

#include "support/pyjson.h"
#include "support/pystr.h"
#include "support/redact.h"
#include "text/redacted_errors.h"

namespace vestaloom::gemini_request {

std::string encode(std::string_view text) { return net::quote(text, ""); }

std::string address(std::string_view model) {
  return "https://" + std::string(HOST) + "/v1beta/models/" + encode(pystr::strip(model)) + ":generateContent";
}

namespace {
Json parts_of(const std::string& text) {
  return Json::array({Json{{"text", text}}});
}
}  // namespace

Json body(const std::optional<std::string>& system_text, const std::string& user_text, bool json_mode) {
  Json b = Json::object();
  if (system_text) b["system_instruction"] = Json{{"parts", parts_of(*system_text)}};
  b["contents"] = Json::array({Json{{"parts", parts_of(user_text)}}});
  if (json_mode) b["generationConfig"] = Json{{"response_mime_type", "application/json"}};
  return b;
}

net::Request request(std::string_view model, std::string_view key, const Json& body, double timeout) {
  net::Request req;
  req.method = "POST";
  req.url = address(model);
  req.headers = {{"Content-Type", "application/json"}, {std::string(KEY_HEADER), pystr::strip(key)}};
  req.body = pyjson::dumps(body);
  req.timeout = timeout;
  req.carries_secret = true;
  return req;
}

std::string remove_key(std::string text, std::string_view key) {
  return redact::remove_secrets(std::move(text), {std::string(key)});
}

net::Response send(const net::Request& req, std::string_view key) {
  return redacted_errors::send(req, {std::string(key)});
}

std::string failure_detail(std::string_view body, std::size_t limit, std::string_view key) {
  try {
    Json parsed = pyjson::loads(body);
    if (parsed.is_object() && parsed.contains("error") && parsed["error"].is_object()) {
      const Json& err = parsed["error"];
      if (err.contains("message") && pystr::truthy(err["message"])) {
        const Json& msg = err["message"];
        return remove_key(msg.is_string() ? msg.get<std::string>() : pyjson::dumps(msg), key);
      }
    }
  } catch (const std::exception&) {
    // Not JSON: the body text is the detail.
  }
  return redact::cut_detail(std::string(body), {std::string(key)}, limit);
}

const Json* answer_text(const Json& answer) {
  auto first = [](const Json* v, const char* member) -> const Json* {
    if (v == nullptr || !v->is_object() || !v->contains(member)) return nullptr;
    const Json& list = (*v)[member];
    if (!list.is_array() || list.empty()) return nullptr;
    return &list[0];
  };
  const Json* cand = first(&answer, "candidates");
  if (cand == nullptr || !cand->is_object() || !cand->contains("content")) return nullptr;
  const Json* part = first(&(*cand)["content"], "parts");
  if (part == nullptr || !part->is_object() || !part->contains("text")) return nullptr;
  return &(*part)["text"];
}

}  // namespace vestaloom::gemini_request
