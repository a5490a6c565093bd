#include <functional>

#include <gtest/gtest.h>

#include "net/http_client.h"
#include "support/errors.h"
#include "support/pyjson.h"
#include "testing/fake_service.h"
#include "testing/temp_home.h"
#include "text/gemini_quota.h"
#include "text/llm_providers.h"

namespace vestaloom::llm_providers {
namespace {

using testing::Answer;
using testing::FakeService;
using testing::RecordedRequest;

const char* kMeta =
    R"({"image_prompt": "a bowl", "pin_title": "T", "pin_description": "D", "alt_text": "A", )"
    R"("overlay_text": "O", "badge_text": "B", "cta_text": "C"})";

std::string gemini_answer(const std::string& text) {
  return pyjson::dumps(Json{{"candidates", {{{"content", {{"parts", {{{"text", text}}}}}}}}}});
}

std::string lower_ascii(std::string s) {
  for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// The named headers in the order they were sent.
net::Headers picked(const RecordedRequest& r, std::vector<std::string> names) {
  net::Headers out;
  for (const auto& [k, v] : r.headers) {
    for (const auto& n : names) {
      if (lower_ascii(k) == lower_ascii(n)) out.emplace_back(k, v);
    }
  }
  return out;
}

class TextProviders : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* host : {"generativelanguage.googleapis.com", "api.openai.com", "api.anthropic.com"}) {
      net::set_host_override(host, svc.url());
    }
  }
  void TearDown() override { net::clear_host_overrides(); }

  // The error message generate raises (empty when it succeeded).
  template <class P>
  std::string failure(P& p, const std::string& title = "t") {
    try {
      p.generate(title);
    } catch (const std::exception& e) {
      return e.what();
    }
    return "";
  }

  testing::TempHome home;
  FakeService svc;
};

TEST_F(TextProviders, OpenAIRequestShape) {
  svc.enqueue(Answer::json(200, pyjson::dumps(Json{{"choices", {{{"message", {{"content", kMeta}}}}}}})));
  OpenAIProvider p("sk-test");
  Json meta = p.generate("Easy Soup", "SYS");
  EXPECT_EQ(meta["image_prompt"], "a bowl");
  auto r = svc.requests().at(0);
  EXPECT_EQ(r.method, "POST");
  EXPECT_EQ(r.path, "/v1/chat/completions");
  EXPECT_EQ(picked(r, {"Authorization", "Content-Type"}),
            (net::Headers{{"Authorization", "Bearer sk-test"}, {"Content-Type", "application/json"}}));
  EXPECT_EQ(r.body, R"({"model": "gpt-4o-mini", "response_format": {"type": "json_object"}, "temperature": 0.8, )"
                    R"("messages": [{"role": "system", "content": "SYS"}, {"role": "user", "content": "Easy Soup"}]})");
  EXPECT_EQ(p.request_for("x", "").timeout, 120);
}

TEST_F(TextProviders, AnthropicRequestShapeAndTextBlocksJoined) {
  std::string half = std::string(kMeta).substr(0, 20);
  std::string rest = std::string(kMeta).substr(20);
  svc.enqueue(Answer::json(200, pyjson::dumps(Json{{"content",
                                                    {{{"type", "text"}, {"text", half}},
                                                     {{"type", "tool_use"}, {"id", "x"}},
                                                     {{"type", "text"}, {"text", rest}}}}})));
  AnthropicProvider p("ak");
  EXPECT_EQ(p.generate("Title")["cta_text"], "C");
  auto r = svc.requests().at(0);
  EXPECT_EQ(r.path, "/v1/messages");
  EXPECT_EQ(picked(r, {"x-api-key", "anthropic-version", "Content-Type"}),
            (net::Headers{{"x-api-key", "ak"}, {"anthropic-version", "2023-06-01"}, {"Content-Type", "application/json"}}));
  Json body = pyjson::loads(r.body);
  std::vector<std::string> members;
  for (auto& [k, v] : body.items()) members.push_back(k);
  EXPECT_EQ(members, (std::vector<std::string>{"model", "max_tokens", "system", "messages"}));
  EXPECT_EQ(body["model"], "claude-sonnet-5");
  EXPECT_EQ(body["max_tokens"], 800);
  EXPECT_EQ(body["system"], SYSTEM_PROMPT);
  EXPECT_EQ(body["messages"], Json::parse(R"([{"role": "user", "content": "Title"}])"));
}

TEST_F(TextProviders, GeminiRequestShapeCountsFirst) {
  svc.enqueue(Answer::json(200, gemini_answer(std::string("```json\n") + kMeta + "\n```")));
  GeminiProvider p(" gk ", " gemini-2.5-flash ");
  EXPECT_EQ(p.generate("Soup")["pin_title"], "T");
  auto r = svc.requests().at(0);
  EXPECT_EQ(r.path, "/v1beta/models/gemini-2.5-flash:generateContent");
  EXPECT_EQ(r.query, "");
  EXPECT_EQ(picked(r, {"Content-Type", "x-goog-api-key"}),
            (net::Headers{{"Content-Type", "application/json"}, {"x-goog-api-key", "gk"}}));
  EXPECT_EQ(r.body, pyjson::dumps(Json{{"system_instruction", {{"parts", {{{"text", SYSTEM_PROMPT}}}}}},
                                       {"contents", {{{"parts", {{{"text", "Soup"}}}}}}},
                                       {"generationConfig", {{"response_mime_type", "application/json"}}}}));
  EXPECT_EQ(gemini_quota::requests_today("gemini-2.5-flash"), 1);
  EXPECT_EQ(p.request_for("x", "").timeout, 60);

  // A key of blanks goes out empty and still counts.
  svc.enqueue(Answer::json(400, "{}"));
  GeminiProvider blank("   ", "gemini-2.5-flash");
  EXPECT_NE(failure(blank), "");
  EXPECT_EQ(svc.requests().at(1).header("x-goog-api-key"), "");
  EXPECT_EQ(gemini_quota::requests_today("gemini-2.5-flash"), 2);
}

TEST_F(TextProviders, GeminiFailureMessages) {
  const std::string key_hint = " (check the Gemini API key in Settings \u2014 it looks invalid or unauthorized)";
  const std::string limit_hint = " (free-tier daily/per-minute limit hit \u2014 wait for reset or switch model)";
  std::string long_text(400, 'z');
  struct Case {
    int status;
    std::string body;
    std::string want;
  };
  const Case cases[] = {
      {403, R"({"error": {"message": "Denied"}})", "Gemini HTTP 403: Denied" + key_hint},
      {401, "", "Gemini HTTP 401: " + key_hint},
      {400, R"({"error": {"message": "API key not valid. Please pass a valid API key."}})",
       "Gemini HTTP 400: API key not valid. Please pass a valid API key." + key_hint},
      {429, R"({"error": {"message": "API key not valid"}})", "Gemini HTTP 429: API key not valid" + key_hint},
      {429, R"({"error": {"message": "Quota exceeded"}})", "Gemini HTTP 429: Quota exceeded" + limit_hint},
      {404, R"({"error": {"message": "no such model"}})",
       "Gemini HTTP 404: no such model (model ' gemini-x ' not found for this key \u2014 pick a different Gemini model)"},
      {500, long_text, "Gemini HTTP 500: " + long_text.substr(0, 300)},
      {201, gemini_answer(kMeta), "Gemini HTTP 201: " + gemini_answer(kMeta)},
      {200, R"({"candidates": []})", R"(Gemini returned no usable text. Raw: {"candidates": []})"},
      {200, R"({"promptFeedback": {"blockReason": ")" + long_text + R"("}})",
       "Gemini returned no usable text. Raw: " + (R"({"promptFeedback": {"blockReason": ")" + long_text).substr(0, 300)},
  };
  for (const auto& c : cases) {
    svc.enqueue(Answer::json(c.status, c.body));
    GeminiProvider p("AIza-test", " gemini-x ");
    EXPECT_EQ(failure(p), c.want) << c.status << " " << c.body;
  }
}

TEST_F(TextProviders, WorkerRequestShape) {
  svc.enqueue(Answer::json(200, pyjson::dumps(Json{{"content", kMeta}})));
  CloudflareTextProvider p(" " + svc.url() + "/// ", "sec", "");
  EXPECT_EQ(p.generate("Title", "SYS")["alt_text"], "A");
  auto r = svc.requests().at(0);
  EXPECT_EQ(r.path, "/text");
  EXPECT_EQ(picked(r, {"X-Auth-Token", "Content-Type"}),
            (net::Headers{{"X-Auth-Token", "sec"}, {"Content-Type", "application/json"}}));
  EXPECT_EQ(r.body, R"({"prompt": "Title", "model": "cf-free-llama-3.1-8b", "system_prompt": "SYS", )"
                    R"("max_tokens": 2048, "temperature": 0.8})");
  EXPECT_EQ(p.request_for("x", "").timeout, 90);

  // The Worker may hand back the object itself rather than its text.
  svc.enqueue(Answer::json(200, pyjson::dumps(Json{{"content", Json::parse(kMeta)}})));
  EXPECT_EQ(p.generate("Title")["badge_text"], "B");
}

TEST_F(TextProviders, WorkerConfigurationChecksSendNothing) {
  CloudflareTextProvider none("", "", "");
  EXPECT_EQ(failure(none), "No Cloudflare Worker URL configured (Settings > Set up Cloudflare Worker).");
  CloudflareTextProvider no_secret(svc.url(), "", "");
  EXPECT_EQ(failure(no_secret), "No Cloudflare Worker shared secret configured.");
  EXPECT_EQ(svc.request_count(), 0u);
}

TEST_F(TextProviders, WorkerFailureMessages) {
  const std::string allowance =
      " (Cloudflare's daily Workers AI allowance is used up \u2014 shared with the free image models on this same "
      "worker; resets at 00:00 UTC)";
  std::string long_text(400, 'w');
  struct Case {
    int status;
    std::string body;
    std::string want;
  };
  const Case cases[] = {
      {401, R"({"error": "Unauthorized"})",
       "Cloudflare Worker text HTTP 401: Unauthorized (check the Cloudflare Worker shared secret in Settings)"},
      {401, R"({"error": "allowance"})",
       "Cloudflare Worker text HTTP 401: allowance (check the Cloudflare Worker shared secret in Settings)"},
      {404, "Not Found",
       "Cloudflare Worker text HTTP 404: Not Found (this Worker doesn't have the /text route yet \u2014 redeploy the "
       "latest worker.js from the cloudflare_worker folder)"},
      {429, R"({"error": "AiError: 4006: daily free allocation"})",
       "Cloudflare Worker text HTTP 429: AiError: 4006: daily free allocation" + allowance},
      {500, R"({"error": "Daily ALLOWANCE spent"})", "Cloudflare Worker text HTTP 500: Daily ALLOWANCE spent" + allowance},
      {500, R"({"error": "request 14006 failed, id a4006b"})",
       "Cloudflare Worker text HTTP 500: request 14006 failed, id a4006b"},
      {500, R"({"error": ")" + long_text + R"("})", "Cloudflare Worker text HTTP 500: " + long_text},
      {502, long_text, "Cloudflare Worker text HTTP 502: " + long_text.substr(0, 300)},
      {201, R"({"content": "x"})", R"(Cloudflare Worker text HTTP 201: {"content": "x"})"},
      {200, R"({"content": ""})", R"(Cloudflare Worker returned no text. Raw: {"content": ""})"},
      {200, R"({"result": 1})", R"(Cloudflare Worker returned no text. Raw: {"result": 1})"},
  };
  for (const auto& c : cases) {
    svc.enqueue(Answer::json(c.status, c.body));
    CloudflareTextProvider p(svc.url(), "worker-secret", "m");
    EXPECT_EQ(failure(p), c.want) << c.status << " " << c.body;
  }
}

// An answer nested deeper than any reader allows fails only its own request: an error body is
// shown as the text it is, an answer without text is a JSONDecodeError of that pin.
TEST_F(TextProviders, DeeplyNestedAnswersFailOnlyTheirRequest) {
  const std::string deep = R"({"error": )" + std::string(100000, '[') + std::string(100000, ']') + "}";
  const std::string too_deep = "Nesting deeper than 1000 levels while decoding a JSON array: line 1 column 1010 (char 1009)";
  struct Case {
    int status;
    std::string want;
  } cases[] = {
      {500, "Cloudflare Worker text HTTP 500: " + deep.substr(0, 300)},
      {200, too_deep},
  };
  for (const auto& c : cases) {
    svc.enqueue(Answer::json(c.status, deep));
    CloudflareTextProvider worker(svc.url(), "worker-secret", "m");
    EXPECT_EQ(failure(worker), c.want) << c.status;
  }
  svc.enqueue(Answer::json(500, deep));
  GeminiProvider gemini("AIza-test", "gemini-2.5-flash");
  EXPECT_EQ(failure(gemini), "Gemini HTTP 500: " + deep.substr(0, 300));
  svc.enqueue(Answer::json(200, deep));
  OpenAIProvider openai("sk-test");
  EXPECT_EQ(failure(openai), too_deep);
}

TEST_F(TextProviders, EchoedKeysNeverReachTheMessage) {
  const std::string key = "AIzaSECRET/+1";
  const std::string encoded = "AIzaSECRET%2F%2B1";
  svc.enqueue(Answer::json(400, R"({"error": {"message": "bad key )" + key + " " + encoded + R"("}})"));
  svc.enqueue(Answer::text(500, "url ?key=" + encoded + " " + std::string(300, 'x')));
  svc.enqueue(Answer::json(200, gemini_answer("not json " + key)));
  for (int i = 0; i < 3; ++i) {
    GeminiProvider p(key, "m");
    std::string msg = failure(p);
    EXPECT_NE(msg, "");
    EXPECT_EQ(msg.find("SECRET"), std::string::npos) << msg;
  }
  svc.enqueue(Answer::json(401, R"({"error": {"message": "Incorrect API key provided: sk-SECRET"}})"));
  OpenAIProvider openai("sk-SECRET");
  EXPECT_EQ(failure(openai), "OpenAI HTTP 401: Incorrect API key provided: ");
  svc.enqueue(Answer::json(401, R"({"error": "token wSECRET rejected"})"));
  CloudflareTextProvider worker(svc.url(), "wSECRET", "m");
  EXPECT_EQ(failure(worker).find("SECRET"), std::string::npos);
}

TEST_F(TextProviders, SecretThatIsAWordLeavesTheOwnWordingWhole) {
  struct Case {
    std::function<std::string()> fail;
    Answer answer;
    std::string want;
  };
  const std::string missing =
      "{'pin_title', 'pin_description', 'alt_text', 'overlay_text', 'badge_text', 'cta_text'}";
  const Case cases[] = {
      {[&] { CloudflareTextProvider p(svc.url(), "Worker", "m"); return failure(p); },
       Answer::json(401, R"({"error": "bad Worker"})"),
       "Cloudflare Worker text HTTP 401: bad  (check the Cloudflare Worker shared secret in Settings)"},
      {[&] { CloudflareTextProvider p(svc.url(), "Worker", "m"); return failure(p); },
       Answer::json(200, R"({"content": "", "by": "Worker"})"),
       R"(Cloudflare Worker returned no text. Raw: {"content": "", "by": ""})"},
      {[&] { CloudflareTextProvider p(svc.url(), "keys", "m"); return failure(p); },
       Answer::json(200, R"({"content": {"image_prompt": "a"}})"), "LLM response missing keys: " + missing},
      {[&] { GeminiProvider p("Gemini", "m"); return failure(p); }, Answer::text(404, "no Gemini here"),
       "Gemini HTTP 404: no  here (model 'm' not found for this key \u2014 pick a different Gemini model)"},
      {[&] { GeminiProvider p("usable", "m"); return failure(p); }, Answer::json(200, R"({"candidates": []})"),
       R"(Gemini returned no usable text. Raw: {"candidates": []})"},
      {[&] { OpenAIProvider p("OpenAI"); return failure(p); }, Answer::text(500, "x"), "OpenAI HTTP 500: x"},
      {[&] { AnthropicProvider p("Anthropic"); return failure(p); }, Answer::text(500, "x"), "Anthropic HTTP 500: x"},
  };
  for (const auto& c : cases) {
    svc.enqueue(c.answer);
    EXPECT_EQ(c.fail(), c.want);
  }
}

TEST_F(TextProviders, WorkerSecretStaysOnSafeTransport) {
  // Plain http to another machine is refused before anything leaves.
  CloudflareTextProvider remote("http://203.0.113.7", "sec", "m");
  EXPECT_THROW(remote.generate("t"), ConnectionError);
  // A redirect to another host is not followed with the secret.
  Answer redirect;
  redirect.status = 307;
  redirect.headers = {{"Location", "http://localhost:" + std::to_string(svc.port()) + "/elsewhere"}};
  svc.enqueue(redirect);
  CloudflareTextProvider worker(svc.url(), "sec", "m");
  EXPECT_THROW(worker.generate("t"), ConnectionError);
  EXPECT_EQ(svc.request_count(), 1u);
}

TEST_F(TextProviders, ConnectionFailuresPassWithTheirKind) {
  Answer drop;
  drop.drop = true;
  svc.enqueue(drop);
  CloudflareTextProvider worker(svc.url(), "s", "m");
  EXPECT_THROW(worker.generate("t"), ConnectionError);

  // Nothing listens on port 1; the key is the refused host itself, so it must vanish.
  net::set_host_override("generativelanguage.googleapis.com", "http://127.0.0.1:1");
  GeminiProvider gemini("127.0.0.1", "m");
  try {
    gemini.generate("t");
    FAIL() << "no error";
  } catch (const ConnectionError& e) {
    EXPECT_EQ(std::string(e.what()).find("127.0.0.1"), std::string::npos) << e.what();
  }
  EXPECT_EQ(gemini_quota::requests_today("m"), 1);  // counted, failed or not
}

}  // namespace
}  // namespace vestaloom::llm_providers
